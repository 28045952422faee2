#include "PKLStandard/Linux/archive/CArchiveHandles.h"

namespace veltomark_pkl {

namespace {

// Made once for the process and kept until it ends: building a locale reads the
// system's locale files, which would cost more than the small archives it serves.
// Only the character type matters to libarchive's name handling.
locale_t Utf8Locale() {
  static const locale_t s_Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return s_Locale;
}

}  // namespace

CThreadUtf8Locale::CThreadUtf8Locale() {
  m_Locale = Utf8Locale();
  if (m_Locale) m_Previous = uselocale(m_Locale);
}

CThreadUtf8Locale::~CThreadUtf8Locale() {
  if (m_Locale) uselocale(m_Previous);
}

}  // namespace veltomark_pkl
