#include "PKLPlatform/Places/PKLBootId.h"

#include <fcntl.h>
#include <unistd.h>

#include "PKLStandard/Linux/io/CUniqueFd.h"

namespace veltomark_pkl {

namespace {

std::string ReadBootId() {
  CUniqueFd fd(open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid()) return "";
  char text[64];
  ssize_t got = read(fd.Get(), text, sizeof text);
  if (got <= 0) return "";
  std::string id(text, static_cast<std::size_t>(got));
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  // The kernel's form: a UUID, 36 characters.
  return id.size() == 36 ? id : "";
}

}  // namespace

const std::string& PKLCurrentBootId() {
  static const std::string id = ReadBootId();
  return id;
}

}  // namespace veltomark_pkl
