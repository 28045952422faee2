// The feed `pklpack publish` writes beside the releases (pkl-feed.txt, signed in
// pkl-feed.txt.sig) and `pklpack update` reads: one line per field, "name value", UTF-8.
//   pkl-feed 1
//   identifier org.example.hello
//   expires 2027-01-31T00:00:00Z
//   key ed25519 <base64>                      the key that signs this feed
//   key-change ed25519 <base64> <signature>   optional: the key before, and its signature
//                                             of "pkl-key-change " + the key line
//   (a blank line, then per release, newest first)
//   release 7
//   version 1.2
//   file Hello-7.pkl
//   size 123456
//   sha256 <64 hex digits>
//   index Hello-7.pkl.index
//   index-head 1044
//   index-head-sha256 <64 hex digits>
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PKLStandard/Common/CResult.h"
#include "PKLStandard/Linux/crypto/CEd25519.h"
#include "PKLStandard/Linux/crypto/CSha256.h"

namespace veltomark_pkl {

struct PKLFeedRelease {
  std::uint64_t release = 0;
  std::string version;  // may be empty
  std::string file;     // a plain file name in the feed's folder
  std::uint64_t size = 0;
  CSha256Digest sha256{};
  std::string index;
  std::uint64_t indexHeadLength = 0;
  CSha256Digest indexHeadSha256{};
  bool operator==(const PKLFeedRelease&) const = default;
};

struct PKLUpdateFeed {
  static constexpr const char* kFileName = "pkl-feed.txt";
  static constexpr const char* kSignatureFileName = "pkl-feed.txt.sig";

  std::string identifier;
  time_t expires = 0;
  CEd25519PublicKey key{};
  std::optional<CEd25519PublicKey> previousKey;
  std::optional<CEd25519Signature> keyChangeSignature;  // by previousKey
  std::vector<PKLFeedRelease> releases;                 // newest first

  // The text written to pkl-feed.txt.
  std::string text() const;
  // The feed of inText; the failure (context inName, no errno) when it is not one.
  static CResult<PKLUpdateFeed> parse(std::string_view inText, const std::string& inName);

  // What the key before signs to hand over to key.
  static std::string keyChangeMessage(const CEd25519PublicKey& inNewKey);
  // Whether previousKey signed the change to key.
  bool keyChangeValid() const;
};

// "2027-01-31T00:00:00Z" for a time, and back (nothing for any other text).
std::string PKLFeedTime(time_t inTime);
std::optional<time_t> PKLParseFeedTime(std::string_view inText);

// Whether a file name may stand in a feed: one component, printable ASCII without '/'.
bool PKLIsFeedFileName(std::string_view inName);

}  // namespace veltomark_pkl
