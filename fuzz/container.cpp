// Encodes arbitrary bytes into the container and decodes them again: the container
// has the size of the plain file, a file of at most one block is stored unchanged,
// a longer one has its first block at the back, and decoding gives back every byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "fuzz/support/FuzzSupport.h"

using namespace veltomark_pkl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  static const std::string plain = pklfuzz::ScratchRoot() + "/plain";
  static const std::string container = pklfuzz::ScratchRoot() + "/container";
  static const std::string decoded = pklfuzz::ScratchRoot() + "/decoded";
  pklfuzz::WriteBytes(plain, inData, inSize);
  unlink(container.c_str());
  unlink(decoded.c_str());

  CPKLUtil::Fake(plain, container);
  const std::string original(reinterpret_cast<const char*>(inData), inSize);
  const std::string encoded = pklfuzz::ReadBytes(container);
  const size_t block = CONTAINER_BLOCK_LENGTH;
  const std::string expected =
      inSize > block ? original.substr(block) + original.substr(0, block) : original;
  if (encoded != expected) pklfuzz::Violation("the container is not the rotated file");

  CPKLUtil::Unfake(container, decoded);
  if (pklfuzz::ReadBytes(decoded) != original) pklfuzz::Violation("decoding lost bytes");
  return 0;
}
