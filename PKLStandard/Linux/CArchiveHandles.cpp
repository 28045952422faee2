/*
 * Switches the calling thread to the C.UTF-8 locale for the object's lifetime, so it must be
 * destroyed on the same thread; if the locale cannot be made, nothing changes.
 */
#include "PKLStandard/Linux/CArchiveHandles.h"

namespace veltomark_pkl {

CThreadUtf8Locale::CThreadUtf8Locale() {
  m_Locale = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (m_Locale) m_Previous = uselocale(m_Locale);
}

CThreadUtf8Locale::~CThreadUtf8Locale() {
  if (!m_Locale) return;
  // The thread must leave m_Locale before it is freed, since freeing a locale in use is undefined.
  uselocale(m_Previous);
  freelocale(m_Locale);
}

}  // namespace veltomark_pkl
