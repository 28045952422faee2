#include "PKLStandard/Linux/CSecureExtractor.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace veltomark_pkl {

namespace {

struct CFreeDeleter {
  void operator()(char* inText) const { std::free(inText); }
};

// mkdir -p with mode 0777 less the umask; true when the folder exists afterwards.
bool MakeFolders(const std::string& inPath) {
  struct stat st;
  if (stat(inPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t at = 1; at <= inPath.size(); ++at) {
    if (at != inPath.size() && inPath[at] != '/') continue;
    std::string part = inPath.substr(0, at);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return stat(inPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void KeepUserXattrsOnly(archive_entry* inEntry) {
  struct CKept {
    std::string name;
    std::vector<char> value;
  };
  std::vector<CKept> kept;
  bool dropped = false;
  archive_entry_xattr_reset(inEntry);
  const char* name;
  const void* value;
  size_t size;
  while (archive_entry_xattr_next(inEntry, &name, &value, &size) == ARCHIVE_OK) {
    if (std::strncmp(name, "user.", 5) == 0) {
      const char* bytes = static_cast<const char*>(value);
      kept.push_back({name, std::vector<char>(bytes, bytes + size)});
    } else {
      dropped = true;
    }
  }
  if (!dropped) return;
  archive_entry_xattr_clear(inEntry);
  for (const CKept& xattr : kept)
    archive_entry_xattr_add_entry(inEntry, xattr.name.c_str(), xattr.value.data(),
                                  xattr.value.size());
}

// A warning that only says the file system does not hold some metadata (extended
// attributes, an owner) leaves the entry unpacked; any other warning is a failure.
bool MetadataRefused(archive* inWriter) {
  int error = archive_errno(inWriter);
  return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

}  // namespace

CSecureExtractor::CSecureExtractor(const std::string& inDestination,
                                   const std::atomic<bool>* inCancel)
    : m_Destination(inDestination), m_Cancel(inCancel) {}

bool CSecureExtractor::Cancelled() const {
  return m_Cancel && m_Cancel->load(std::memory_order_relaxed);
}

std::optional<std::string> CSecureExtractor::RelativeName(const char* inName) {
  if (!inName || inName[0] == '\0' || inName[0] == '/') return std::nullopt;
  std::string out;
  const char* at = inName;
  while (*at) {
    const char* end = std::strchr(at, '/');
    size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
    std::string_view part(at, length);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    at += length;
    if (*at == '/') ++at;
  }
  return out;
}

bool CSecureExtractor::PrepareDestination() {
  if (m_Destination.empty() || !MakeFolders(m_Destination)) return false;
  std::unique_ptr<char, CFreeDeleter> real(realpath(m_Destination.c_str(), nullptr));
  if (!real) return false;
  m_Root = real.get();
  if (m_Root == "/") m_Root.clear();
  return true;
}

bool CSecureExtractor::HardlinkTargetInside(const std::string& inRelative) const {
  // Every folder on the way to the target must be a real folder inside the
  // destination, never a link that leads out of it; the target must exist there.
  std::string path = m_Root;
  size_t at = 0;
  while (true) {
    size_t end = inRelative.find('/', at);
    path += '/';
    path.append(inRelative, at, end == std::string::npos ? std::string::npos : end - at);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (end == std::string::npos) return !S_ISDIR(st.st_mode);
    if (!S_ISDIR(st.st_mode)) return false;
    at = end + 1;
  }
}

bool CSecureExtractor::Admit(archive_entry* inEntry, bool& outSkip) {
  outSkip = false;
  std::optional<std::string> name = RelativeName(archive_entry_pathname(inEntry));
  if (!name) return false;
  const char* hardlink = archive_entry_hardlink(inEntry);
  mode_t type = archive_entry_filetype(inEntry);
  if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return false;
  if (name->empty()) {
    // The archive's entry for its own top ("./"): the destination stays as it is.
    outSkip = true;
    return type == AE_IFDIR && !hardlink;
  }
  std::string path = m_Root + "/" + *name;
  // Longer names make libarchive change the current folder to reach them.
  if (path.size() >= PATH_MAX) return false;
  archive_entry_copy_pathname(inEntry, path.c_str());
  if (hardlink) {
    std::optional<std::string> target = RelativeName(hardlink);
    if (!target || target->empty() || *target == *name || !HardlinkTargetInside(*target))
      return false;
    archive_entry_copy_hardlink(inEntry, (m_Root + "/" + *target).c_str());
  }
  archive_entry_set_perm(inEntry, archive_entry_perm(inEntry) & ~(S_ISUID | S_ISGID));
  KeepUserXattrsOnly(inEntry);
  return true;
}

bool CSecureExtractor::CopyData(archive* inReader, archive* inWriter) {
  const void* block;
  size_t size;
  la_int64_t offset;
  while (true) {
    if (Cancelled()) return false;
    int rc = archive_read_data_block(inReader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return true;
    if (rc < ARCHIVE_WARN) return false;
    // libarchive reports a failed write (a full disk) as a warning.
    if (archive_write_data_block(inWriter, block, size, offset) != ARCHIVE_OK) return false;
  }
}

bool CSecureExtractor::Run(archive* inReader) {
  archive_entry* entry = nullptr;
  int rc = archive_read_next_header(inReader, &entry);
  // Nothing is made before the input proves to be an archive (an empty file is not).
  if (rc < ARCHIVE_WARN) return false;
  if (rc == ARCHIVE_EOF && archive_format(inReader) == ARCHIVE_FORMAT_EMPTY) return false;
  if (Cancelled() || !PrepareDestination()) return false;

  CArchiveWriter writer(archive_write_disk_new());
  if (!writer) return false;
  int flags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
              ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_XATTR |
              ARCHIVE_EXTRACT_SPARSE;
  // Every name handed over is absolute under the destination, checked above, so
  // libarchive's own refusal of absolute names cannot be used.
  if (geteuid() == 0) flags |= ARCHIVE_EXTRACT_OWNER;
  if (archive_write_disk_set_options(writer.get(), flags) != ARCHIVE_OK) return false;

  bool complete = true;
  for (; rc != ARCHIVE_EOF; rc = archive_read_next_header(inReader, &entry)) {
    if (rc < ARCHIVE_WARN || Cancelled()) return false;
    bool skip = false;
    if (!Admit(entry, skip)) {
      complete = false;
      continue;
    }
    if (skip) continue;
    int header = archive_write_header(writer.get(), entry);
    if (header == ARCHIVE_FATAL) return false;
    if (header < ARCHIVE_WARN) {
      complete = false;
      continue;
    }
    if (!CopyData(inReader, writer.get())) return false;
    int finish = archive_write_finish_entry(writer.get());
    if (finish == ARCHIVE_FATAL) return false;
    if (finish < ARCHIVE_WARN || (finish == ARCHIVE_WARN && !MetadataRefused(writer.get())))
      complete = false;
  }
  // Closing applies the folders' modes and times, deferred until their content is in.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return false;
  return complete;
}

}  // namespace veltomark_pkl
