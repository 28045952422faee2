/*
 * Builds tar archives from plain entry records. Small functions fill one record per kind of entry,
 * leaving unused fields empty, and MakeArchive turns each record into a libarchive header followed
 * by its content, in the order given. Empty link fields are how MakeArchive knows to set no link.
 */
#include "tests/support/HandMadeArchive.h"

#include <archive.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace pkltest {

Entry File(const std::string& inName, const std::string& inContent, mode_t inMode) {
  return {AE_IFREG, inName, inContent, "", "", inMode};
}
Entry Folder(const std::string& inName, mode_t inMode) {
  return {AE_IFDIR, inName, "", "", "", inMode};
}
Entry Symlink(const std::string& inName, const std::string& inTarget) {
  return {AE_IFLNK, inName, "", inTarget, "", 0777};
}
Entry Hardlink(const std::string& inName, const std::string& inTarget,
               const std::string& inContent) {
  // A hard link has no file type of its own: the record says regular file, and the filled hardlink
  // field makes it a link.
  return {AE_IFREG, inName, inContent, "", inTarget, 0644};
}
Entry Special(mode_t inType, const std::string& inName) {
  return {inType, inName, "", "", "", 0644};
}

void MakeArchive(const std::string& inPath, const std::vector<Entry>& inEntries, bool inGzip,
                 ArchiveFormat inFormat) {
  archive* a = archive_write_new();
  if (inFormat == ArchiveFormat::gnutar)
    archive_write_set_format_gnutar(a);
  else
    archive_write_set_format_pax(a);
  if (inGzip) archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename(a, inPath.c_str()), ARCHIVE_OK);
  for (const Entry& e : inEntries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    // A fixed time keeps the entry headers independent of when the test runs.
    archive_entry_set_mtime(entry, 1600000000, 0);
    if (!e.link.empty()) archive_entry_copy_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_copy_hardlink(entry, e.hardlink.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    // The size has to be in the header before any data follows, as the writer takes no more bytes
    // than it announced.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    // A refused header is reported with the entry's name, and the loop goes on to the remaining
    // entries.
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.name;
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace pkltest
