// Small helpers shared by the fuzz targets: a private scratch folder per process,
// writing a file, walking a tree without following links, and failing loudly.
// Everything here runs on the fuzzing thread only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pklfuzz {

// Stops the run so that libFuzzer records the input as a crash.
[[noreturn]] inline void Violation(const std::string& inWhat) {
  std::fprintf(stderr, "fuzz check failed: %s\n", inWhat.c_str());
  std::abort();
}

// A folder made once per process under $TMPDIR (or /tmp), never removed: libFuzzer
// ends the process with exit(), and the scripts that run it remove their $TMPDIR.
inline const std::string& ScratchRoot() {
  static const std::string root = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/pklfuzz.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) Violation("cannot make a scratch folder");
    return std::string(buffer.data());
  }();
  return root;
}

inline void WriteBytes(const std::string& inPath, const uint8_t* inData, size_t inSize) {
  int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Violation("cannot write " + inPath);
  size_t done = 0;
  while (done < inSize) {
    ssize_t n = write(fd, inData + done, inSize - done);
    if (n <= 0) Violation("cannot write " + inPath);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

inline std::string ReadBytes(const std::string& inPath) {
  std::string out;
  int fd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

struct Entry {
  std::string path;  // relative to the walked root
  struct stat st;
};

// Every entry below inRoot, depth first, never following a link.
inline void Walk(const std::string& inRoot, const std::string& inRel, std::vector<Entry>& out) {
  std::string dirPath = inRel.empty() ? inRoot : inRoot + "/" + inRel;
  DIR* dir = opendir(dirPath.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const auto& name : names) {
    Entry e;
    e.path = inRel.empty() ? name : inRel + "/" + name;
    if (lstat((inRoot + "/" + e.path).c_str(), &e.st) != 0) continue;
    out.push_back(e);
    if (S_ISDIR(e.st.st_mode)) Walk(inRoot, e.path, out);
  }
}

// Removes a tree without following links; folders are made writable first.
inline void RemoveTree(const std::string& inPath) {
  struct stat st;
  if (lstat(inPath.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(inPath.c_str(), 0700);
    std::vector<Entry> entries;
    Walk(inPath, "", entries);
    for (auto& e : entries)
      if (S_ISDIR(e.st.st_mode)) chmod((inPath + "/" + e.path).c_str(), 0700);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      std::string p = inPath + "/" + it->path;
      if (S_ISDIR(it->st.st_mode))
        rmdir(p.c_str());
      else
        unlink(p.c_str());
    }
    rmdir(inPath.c_str());
  } else {
    unlink(inPath.c_str());
  }
}

inline void IgnoreLibXMLMessage(void*, const char*, ...) {}

// libxml2 reports every malformed input on stderr; the fuzzers feed it millions.
inline void SilenceLibXML() {
  xmlSetGenericErrorFunc(nullptr, IgnoreLibXMLMessage);
  xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
}

}  // namespace pklfuzz
