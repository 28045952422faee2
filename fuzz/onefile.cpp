// Reads arbitrary bytes as a one-file bundle: the trailer and the index of its tar.
// Whatever the bytes, the reader ends, and every member it indexes lies inside the
// tar the trailer names, which lies inside the file before the trailer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

namespace {

class MemorySource : public CByteSource {
 public:
  MemorySource(const uint8_t* inData, size_t inSize) : m_Data(inData), m_Size(inSize) {}
  std::uint64_t Length() const override { return m_Size; }
  ssize_t ReadAt(void* outData, std::size_t inLength, std::uint64_t inOffset) const override {
    if (inOffset >= m_Size) return 0;
    std::size_t count = std::min<std::uint64_t>(inLength, m_Size - inOffset);
    std::memcpy(outData, m_Data + inOffset, count);
    return static_cast<ssize_t>(count);
  }

 private:
  const uint8_t* m_Data;
  size_t m_Size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  MemorySource source(inData, inSize);
  auto index = PKLOneFileIndex::read(source);
  if (!index) {
    if (index.failure().detail.empty()) pklfuzz::Violation("a refusal without a reason");
    return 0;
  }
  const PKLOneFileTrailer& trailer = index->trailer();
  if (trailer.tarOffset + trailer.tarLength + PKLOneFileTrailer::kLength > inSize)
    pklfuzz::Violation("the tar runs into the trailer");
  for (const auto& [name, member] : index->members()) {
    if (member.offset < trailer.tarOffset ||
        member.offset + member.length > trailer.tarOffset + trailer.tarLength)
      pklfuzz::Violation("a member outside the tar: " + name);
  }
  return 0;
}
