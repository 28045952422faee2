// Edits of a packed bundle's digests for the tests.
#pragma once

#include <string>

namespace pkltest {

// Takes the digest list out of a bundle's Info.plist, so that the bundle stands for
// one made before digests were recorded (or by an author who would leave none).
void ForgetDigests(const std::string& inBundle);

}  // namespace pkltest
