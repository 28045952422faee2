// Changing one value of a packed bundle's Info.plist, as a test does to make a bundle
// record something else (another machine, no size) than pklpack found.
#pragma once

#include <optional>
#include <string>

namespace pkltest {

// Sets inKey to inValue in inBundle's Contents/Info.plist, or removes it with nothing;
// fails the test when the file cannot be read or written.
void SetInfoValue(const std::string& inBundle, const std::string& inKey,
                  const std::optional<std::string>& inValue);

// Removes the recorded payload size, so that the launcher meets a full disk only while
// unpacking, as with a bundle made before the size was recorded.
void ForgetPayloadSize(const std::string& inBundle);

}  // namespace pkltest
