/*
 * Turns an identifier's bytes into a lock file name and asks PKLLockFile for that file without
 * waiting, wrapping the lock it gets.
 */
#include "PKLPlatform/Places/PKLInstanceLock.h"

namespace veltomark_pkl {

std::string PKLInstanceLock::fileNameForIdentifier(const std::string& inIdentifier) {
  static const char kDigits[] = "0123456789abcdef";
  std::string name;
  name.reserve(inIdentifier.size() * 2 + 5);
  // The unsigned type keeps bytes from 0x80 up from giving a negative index. "Az" is 0x41 0x7a and
  // gives "417a.lock".
  for (unsigned char c : inIdentifier) {
    name += kDigits[c >> 4];
    name += kDigits[c & 0xF];
  }
  return name + ".lock";
}

std::unique_ptr<PKLInstanceLock> PKLInstanceLock::tryAcquire(const PKLFolderPlace& inUserTemp,
                                                             const std::string& inIdentifier,
                                                             Outcome& outOutcome,
                                                             CFailure& outFailure) {
  std::unique_ptr<PKLLockFile> lock = PKLLockFile::acquire(
      inUserTemp, fileNameForIdentifier(inIdentifier), false, outOutcome, outFailure);
  // Outcome and failure were already filled in by acquire.
  if (!lock) return nullptr;
  return std::unique_ptr<PKLInstanceLock>(new PKLInstanceLock(std::move(lock)));
}

}  // namespace veltomark_pkl
