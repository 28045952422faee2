// Owning handles for libarchive objects, and the thread-local UTF-8 locale that
// keeps libarchive's name conversions byte-exact. Internal to the archive bridge.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <memory>

namespace veltomark_pkl {

struct CArchiveReadFree {
  void operator()(archive* inArchive) const { archive_read_free(inArchive); }
};
struct CArchiveWriteFree {
  void operator()(archive* inArchive) const { archive_write_free(inArchive); }
};
struct CArchiveEntryFree {
  void operator()(archive_entry* inEntry) const { archive_entry_free(inEntry); }
};

using CArchiveReader = std::unique_ptr<archive, CArchiveReadFree>;
using CArchiveWriter = std::unique_ptr<archive, CArchiveWriteFree>;
using CArchiveEntry = std::unique_ptr<archive_entry, CArchiveEntryFree>;

// While it lives, the calling thread (only that one) uses the C.UTF-8 locale, so that
// libarchive takes entry names for the UTF-8 byte strings they are and passes bytes
// that are not UTF-8 through unchanged, whatever locale the process chose.
class CThreadUtf8Locale {
 public:
  CThreadUtf8Locale();
  ~CThreadUtf8Locale();
  CThreadUtf8Locale(const CThreadUtf8Locale&) = delete;
  CThreadUtf8Locale& operator=(const CThreadUtf8Locale&) = delete;

 private:
  locale_t m_Locale = static_cast<locale_t>(0);
  locale_t m_Previous = static_cast<locale_t>(0);
};

}  // namespace veltomark_pkl
