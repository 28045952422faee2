/*
 * Turns an update feed into its line-based text and back, so that what text() writes is what
 * parse() reads. The small helpers in front fix the accepted spelling of numbers, times and file
 * names, and parse() leans on them for each such value. Parsing runs once through the lines: the
 * magic line, then the fields of the feed, then the releases, where the first release line ends
 * the feed's own fields for good. It judges form only: neither the expiry against the clock nor a
 * signature is checked there, and keyChangeValid() is a separate call.
 */
#include "PKLPlatform/Update/PKLUpdateFeed.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "PKLStandard/Linux/crypto/CKeyText.h"

namespace veltomark_pkl {

namespace {

constexpr const char* MAGIC = "pkl-feed 1";

// Takes one spelling per number: "0" and "12" pass, while "", "07", "+7", "12x" and a value beyond
// 64 bits give nothing. The end pointer is compared because from_chars stops without an error at
// the first non-digit.
std::optional<std::uint64_t> Number(std::string_view inText) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(inText.data(), inText.data() + inText.size(), value);
  if (error != std::errc() || end != inText.data() + inText.size() || inText.empty() ||
      (inText.size() > 1 && inText[0] == '0'))
    return std::nullopt;
  return value;
}

// Bytes from 0x80 up pass, so UTF-8 text is let through; a tab or the carriage return of a CRLF
// line end is not.
bool IsOneLine(std::string_view inText) {
  for (char c : inText)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string PKLFeedTime(time_t inTime) {
  struct tm parts;
  if (!gmtime_r(&inTime, &parts)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// strptime is laxer than the format, so the result is written out again and must equal the input.
// "2027-02-30T00:00:00Z", for instance, would come back as 2027-03-02 and is refused, as is a text
// with an embedded NUL.
std::optional<time_t> PKLParseFeedTime(std::string_view inText) {
  struct tm parts = {};
  std::string text(inText);
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (!end || *end != '\0') return std::nullopt;
  time_t value = timegm(&parts);
  if (PKLFeedTime(value) != text) return std::nullopt;
  return value;
}

bool PKLIsFeedFileName(std::string_view inName) {
  if (inName.empty() || inName == "." || inName == ".." || inName.size() > 255) return false;
  // Where char is signed, bytes from 0x80 up are negative and fall to the first test; where it is
  // unsigned, to the second. The characters '%', '?' and '#' have a meaning of their own in a URL.
  for (char c : inName)
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '\\' || c == '%' || c == '?' || c == '#')
      return false;
  return true;
}

// The fixed words in front tie the signature to this purpose: one made over the bare key line does
// not verify as a key change.
std::string PKLUpdateFeed::keyChangeMessage(const CEd25519PublicKey& inNewKey) {
  return "pkl-key-change " + CPublicKeyLine(inNewKey);
}

// False also when there is no key change at all. True says only that previousKey signed; whether
// that key is one to accept is for the caller to decide.
bool PKLUpdateFeed::keyChangeValid() const {
  return previousKey && keyChangeSignature &&
         CEd25519Verify(*previousKey, keyChangeMessage(key), *keyChangeSignature);
}

std::string PKLUpdateFeed::text() const {
  std::string text = std::string(MAGIC) + "\n";
  text += "identifier " + identifier + "\n";
  text += "expires " + PKLFeedTime(expires) + "\n";
  text += "key " + CPublicKeyLine(key) + "\n";
  if (previousKey && keyChangeSignature)
    text += "key-change " + CPublicKeyLine(*previousKey) + " " +
            CSignatureText(*keyChangeSignature) + "\n";
  // Written in the order held, without sorting; parse() refuses releases that do not go strictly
  // down.
  for (const PKLFeedRelease& release : releases) {
    text += "\nrelease " + std::to_string(release.release) + "\n";
    if (!release.version.empty()) text += "version " + release.version + "\n";
    text += "file " + release.file + "\n";
    text += "size " + std::to_string(release.size) + "\n";
    text += "sha256 " + CSha256Hex(release.sha256) + "\n";
    text += "index " + release.index + "\n";
    text += "index-head " + std::to_string(release.indexHeadLength) + "\n";
    text += "index-head-sha256 " + CSha256Hex(release.indexHeadSha256) + "\n";
  }
  return text;
}

CResult<PKLUpdateFeed> PKLUpdateFeed::parse(std::string_view inText, const std::string& inName) {
  PKLUpdateFeed feed;
  std::size_t at = 0;
  int number = 0;
  auto refused = [&](const std::string& inWhy) {
    return CFailure(CFailureKind::system, 0, inName, inWhy);
  };
  auto fail = [&](const std::string& inWhy) {
    return refused("the feed's line " + std::to_string(number) + ": " + inWhy);
  };
  bool magic = false, haveExpiry = false, haveKey = false;
  PKLFeedRelease* release = nullptr;
  std::map<std::string, bool> seen;  // fields of the current release
  // Size, file and index show by their values that they were given, since zero and empty are
  // refused; the digests and index-head are looked up in seen. A version is not required.
  auto releaseWhole = [&]() {
    return !release ||
           (release->size > 0 && !release->file.empty() && !release->index.empty() &&
            seen.count("sha256") && seen.count("index-head") && seen.count("index-head-sha256"));
  };
  while (at < inText.size()) {
    std::size_t end = inText.find('\n', at);
    // A text cut off in the middle of its last line is refused here instead of being read with a
    // shortened value.
    if (end == std::string_view::npos) return refused("the feed does not end with a line end");
    std::string_view line = inText.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!IsOneLine(line)) return fail("control characters");
    if (!magic) {
      if (line != MAGIC) return fail("not a feed this version reads");
      magic = true;
      continue;
    }
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return fail("a field without a value");
    std::string name(line.substr(0, space));
    std::string_view value = line.substr(space + 1);
    if (name == "release") {
      if (!releaseWhole()) return fail("the release before lacks fields");
      std::optional<std::uint64_t> n = Number(value);
      if (!n || *n == 0) return fail("not a release number");
      // Strictly downward: after release 7, a 5 may follow, but another 7 may not.
      if (!feed.releases.empty() && *n >= feed.releases.back().release)
        return fail("releases must go from the newest down");
      feed.releases.push_back({});
      // Points into the vector, so it holds only until the next push_back, after which it is set
      // anew.
      release = &feed.releases.back();
      release->release = *n;
      seen.clear();
      continue;
    }
    if (!release) {
      if (name == "identifier" && feed.identifier.empty() && !value.empty()) {
        feed.identifier = value;
      } else if (name == "expires" && !haveExpiry) {
        std::optional<time_t> when = PKLParseFeedTime(value);
        if (!when) return fail("not a time (2027-01-31T00:00:00Z)");
        feed.expires = *when;
        haveExpiry = true;
      } else if (name == "key" && !haveKey) {
        std::optional<CEd25519PublicKey> key = CParsePublicKeyLine(value);
        if (!key) return fail("not a public key line");
        feed.key = *key;
        haveKey = true;
      } else if (name == "key-change" && !feed.previousKey) {
        // The key line has a space of its own, so the split is at the last one: "ed25519 AAA SSS"
        // gives the key line "ed25519 AAA" and the signature "SSS".
        std::size_t last = value.rfind(' ');
        std::optional<CEd25519PublicKey> key = last == std::string_view::npos
                                                   ? std::nullopt
                                                   : CParsePublicKeyLine(value.substr(0, last));
        std::optional<CEd25519Signature> signature =
            last == std::string_view::npos ? std::nullopt
                                           : CParseSignatureText(value.substr(last + 1));
        if (!key || !signature) return fail("not a key and its signature");
        feed.previousKey = *key;
        feed.keyChangeSignature = *signature;
      } else {
        return fail("unknown or repeated field " + name);
      }
      continue;
    }
    // The lookup itself enters the name as false, and the next line makes it true. A bad value
    // ends the parse, so a name left in seen stands for a value that was taken.
    if (seen[name]) return fail("repeated field " + name);
    seen[name] = true;
    if (name == "version") {
      release->version = value;
    } else if (name == "file" || name == "index") {
      if (!PKLIsFeedFileName(value)) return fail("not a plain file name");
      (name == "file" ? release->file : release->index) = value;
    } else if (name == "size" || name == "index-head") {
      std::optional<std::uint64_t> n = Number(value);
      if (!n || *n == 0) return fail("not a size");
      (name == "size" ? release->size : release->indexHeadLength) = *n;
    } else if (name == "sha256" || name == "index-head-sha256") {
      std::optional<CSha256Digest> digest = CSha256FromHex(value);
      if (!digest) return fail("not a SHA-256");
      (name == "sha256" ? release->sha256 : release->indexHeadSha256) = *digest;
    } else {
      return fail("unknown field " + name);
    }
  }
  // The last release has no release line after it to trigger the check, so it is checked here. An
  // empty text, for which the loop never runs, is refused here too.
  if (!magic || feed.identifier.empty() || !haveExpiry || !haveKey || feed.releases.empty() ||
      !releaseWhole())
    return refused("the feed lacks fields (identifier, expires, key, a whole release)");
  return feed;
}

}  // namespace veltomark_pkl
