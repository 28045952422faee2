// Reads a file through the read-once digest in the order the input gives (reads of any
// offset and length, some at once from a second thread): every read that succeeds gets
// the file's own bytes, and a digest that Finish gives is the file's SHA-256.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PKLStandard/Linux/crypto/CReadOnceDigest.h"
#include "PKLStandard/Linux/crypto/CSha256.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

namespace {

struct Read {
  std::uint64_t offset, length;
};

// Each 4 bytes of the head are one read: offset and length, 16 bits each, taken modulo
// the file's size (plus one); a zero byte ends the head. The rest is the file.
std::vector<Read> ReadsIn(const uint8_t*& ioData, size_t& ioSize) {
  std::vector<Read> reads;
  while (ioSize >= 5 && ioData[0] != 0) {
    reads.push_back({static_cast<std::uint64_t>(ioData[1] | (ioData[2] << 8)),
                     static_cast<std::uint64_t>(ioData[3] | (ioData[4] << 8))});
    ioData += 5;
    ioSize -= 5;
  }
  if (ioSize > 0) {
    ++ioData;
    --ioSize;
  }
  return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  std::vector<Read> reads = ReadsIn(inData, inSize);
  static const std::string path = pklfuzz::ScratchRoot() + "/file";
  pklfuzz::WriteBytes(path, inData, inSize);
  const std::string content(reinterpret_cast<const char*>(inData), inSize);
  CUniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid()) pklfuzz::Violation("cannot open the scratch file");
  const std::uint64_t keptFrom = inSize > 4096 ? inSize - 4096 : 0;
  CReadOnceDigest source(fd.Get(), 0, inSize, keptFrom);
  auto readSome = [&](std::size_t inFirst, std::size_t inStep) {
    for (std::size_t i = inFirst; i < reads.size(); i += inStep) {
      const std::uint64_t offset = reads[i].offset % (inSize + 1);
      const std::uint64_t length = reads[i].length % (inSize + 1);
      std::string piece(length, '\0');
      ssize_t got = source.ReadAt(piece.data(), piece.size(), offset);
      if (got < 0) continue;
      if (content.compare(offset, static_cast<std::size_t>(got), piece, 0,
                          static_cast<std::size_t>(got)) != 0)
        pklfuzz::Violation("a read got other bytes than the file's");
    }
  };
  // The odd reads from a second thread, beside the even ones.
  std::thread other(readSome, 1, 2);
  readSome(0, 2);
  other.join();
  auto digest = source.Finish();
  if (digest && *digest != CSha256::Of(content)) pklfuzz::Violation("the digest is not the file's");
  if (!digest && digest.failure().error == 0) pklfuzz::Violation("no digest and no reason");
  return 0;
}
