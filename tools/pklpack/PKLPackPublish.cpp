// pklpack publish: a signed release, its block index and the signed feed, in a folder
// any static web server can serve.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLPlatform/Bundle/PKLOneFileWriter.h"
#include "PKLPlatform/Bundle/PKLOpenBundle.h"
#include "PKLPlatform/Update/PKLBlockIndex.h"
#include "PKLPlatform/Update/PKLUpdateFeed.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CAtomicFile.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CReadWholeFile.h"
#include "PKLStandard/Linux/io/CWriteAll.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackFailure.h"
#include "tools/pklpack/PKLPackKeyFiles.h"
#include "tools/pklpack/PKLPackScratchFolder.h"

namespace veltomark_pkl {

namespace {

using Option = PKLPackOptionName;

// Used when no expiry option is given, without passing through Days(). With this value the feed
// expires 30 * 86400 = 2,592,000 seconds after it is made.
constexpr long DEFAULT_EXPIRY_DAYS = 30;

// Writes inBytes as inPath, replacing what is there only once all of it is written.
std::optional<CFailure> WriteReplacing(const std::string& inPath, std::string_view inBytes) {
  CAtomicFile file(inPath, 0644);
  if (!file.IsOpen() || !WriteAll(file.Descriptor(), inBytes) || !file.Commit())
    return CSystemFailure("cannot write " + inPath);
  return std::nullopt;
}

// Copies the file inFrom as inPath, the same way.
std::optional<CFailure> CopyReplacing(const std::string& inFrom, const std::string& inPath) {
  // The size is taken once, when the file is opened, and sets where the loop ends. An empty file
  // skips the loop and is committed as an empty copy.
  std::uint64_t size = 0;
  CUniqueFd from = OpenRegularFile(inFrom, size);
  if (!from.IsValid()) return CSystemFailure(inFrom);
  // Mode 0755, where WriteReplacing uses 0644: what is copied here is a one-file bundle, which has
  // to stay executable.
  CAtomicFile file(inPath, 0755);
  std::vector<char> buffer(1 << 20);
  bool ok = file.IsOpen();
  for (std::uint64_t at = 0; ok && at < size;) {
    ssize_t got = pread(from.Get(), buffer.data(), buffer.size(), static_cast<off_t>(at));
    // An interrupted read is repeated at the same offset, since at has not moved yet.
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes before size is reached means the file has shrunk. It counts as a failure,
    // so a shortened copy is never committed and the loop cannot spin at one offset.
    ok = got > 0 && WriteAll(file.Descriptor(), buffer.data(), static_cast<std::size_t>(got));
    at += got > 0 ? static_cast<std::uint64_t>(got) : 0;
  }
  if (!ok || !file.Commit()) return CSystemFailure("cannot write " + inPath);
  return std::nullopt;
}

// Reads a whole number of days from 1 to 3650. The length limit comes before std::stol, so the
// number always fits a long and nothing is thrown. "30" and "00030" both give 30; "0", "3651",
// "+5" and "" give nothing.
std::optional<long> Days(const std::string& inText) {
  if (inText.empty() || inText.size() > 5 ||
      inText.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  long days = std::stol(inText);
  if (days < 1 || days > 3650) return std::nullopt;
  return days;
}

// The feed already in the folder, when there is one; it must be this bundle's.
std::optional<CFailure> ReadPublished(const std::string& inFolder, const std::string& inIdentifier,
                                      std::optional<PKLUpdateFeed>& outFeed) {
  const std::string path = inFolder + "/" + PKLUpdateFeed::kFileName;
  struct stat st;
  // No feed in the folder is not a failure: outFeed stays empty and the caller goes on as for a
  // first release. A feed that is there but cannot be read or parsed stops the command instead of
  // being replaced.
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return CSystemFailure(path);
  CResult<PKLUpdateFeed> feed = PKLUpdateFeed::parse(*text, path);
  if (!feed) return feed.failure();
  outFeed = std::move(*feed);
  if (outFeed->identifier != inIdentifier)
    return PKLPackBadInput(path + " is the feed of " + outFeed->identifier + ", not of " +
                           inIdentifier);
  return std::nullopt;
}

}  // namespace

// Runs in two halves. First come the checks, of the keys, the options, the bundle and the feed
// already published; up to there nothing is changed except that the folder may be created. Then
// the files are written in the order release, index, signature, feed, so the feed that names the
// others comes last. The caller must have made sure of two operands and a signing key option, as
// both are used here without a test.
std::optional<PKLPackFailure> PKLPackPublish(const PKLPackArguments& inArguments,
                                             std::ostream& outText) {
  const std::string& bundlePath = inArguments.operands.at(0);
  const std::string& folder = inArguments.operands.at(1);
  CResult<std::unique_ptr<CEd25519SecretKey>> signing =
      ReadPKLPackSecretKey(*inArguments.value(Option::kSign));
  if (!signing) return signing.failure();
  std::unique_ptr<CEd25519SecretKey> key = std::move(*signing);
  std::unique_ptr<CEd25519SecretKey> previous;
  if (auto path = inArguments.value(Option::kPreviousKey)) {
    CResult<std::unique_ptr<CEd25519SecretKey>> read = ReadPKLPackSecretKey(*path);
    if (!read) return read.failure();
    previous = std::move(*read);
  }
  long days = DEFAULT_EXPIRY_DAYS;
  if (auto text = inArguments.value(Option::kExpires)) {
    std::optional<long> given = Days(*text);
    if (!given)
      return PKLPackBadInput(std::string(Option::kExpires) + " " + *text +
                             ": not a number of days (1 to 3650)");
    days = *given;
  }

  // Only a whole bundle signed by this key, made for updates, is published.
  CResult<std::unique_ptr<PKLBundle>> opened = PKLOpenGivenBundle(bundlePath);
  if (!opened) return opened.failure();
  std::unique_ptr<PKLBundle> bundle = std::move(*opened);
  PKLBundleVerification checked = PKLVerifyBundle(bundlePath);
  if (!checked.whole())
    return PKLPackBadInput(
        bundlePath + " is not whole" +
        (checked.problems.empty() ? std::string() : ": " + checked.problems.front()));
  // A valid signature is not enough: its signer must be the key that will sign the feed, so the
  // bundle and its feed carry the same key.
  if (checked.signature != PKLBundleVerification::Signature::valid || !checked.signer ||
      *checked.signer != key->PublicKey())
    return PKLPackBadInput(bundlePath + " is not signed by " +
                           CPublicKeyFingerprint(key->PublicKey()));
  std::optional<std::string> url = checked.info.stringForKey(PKLBundleLayout::kUpdateURLKey);
  std::optional<std::string> releaseText =
      checked.info.stringForKey(PKLBundleLayout::kUpdateReleaseKey);
  std::optional<std::string> identifier =
      checked.info.stringForKey(PKLBundleLayout::kIdentifierKey);
  // 0 stands for "no usable release number" and is refused below, so a bundle that records release
  // 0 is refused too. At most 19 digits are accepted, and the largest such number,
  // 9999999999999999999, is below 2^64, so std::stoull cannot overflow.
  std::uint64_t release = 0;
  if (releaseText && !releaseText->empty() &&
      releaseText->find_first_not_of("0123456789") == std::string::npos && releaseText->size() < 20)
    release = std::stoull(*releaseText);
  if (!url || !identifier || release == 0)
    return PKLPackBadInput(bundlePath + " was not made with " + Option::kUpdateUrl);
  const std::string name = bundle->bundleName();
  // The release number is part of the name, so releases lie side by side in the folder: a bundle
  // named Notes at release 12 becomes Notes-12.pkl, with its index in Notes-12.pkl.index.
  const std::string fileName = name + "-" + std::to_string(release) + ".pkl";
  if (!PKLIsFeedFileName(fileName))
    return PKLPackBadInput("the bundle's name " + name + " makes no plain file name for the web");

  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return CSystemFailure(folder);
  std::optional<PKLUpdateFeed> published;
  if (std::optional<CFailure> failure = ReadPublished(folder, *identifier, published))
    return *failure;
  // The front entry is the newest, because each publish inserts its release at the front and must
  // pass this test. With release 7 in front, 7 and 6 are refused and 8 goes on.
  if (published && published->releases.front().release >= release)
    return PKLPackBadInput("release " + std::to_string(published->releases.front().release) +
                           " is published in " + folder +
                           " already; make the bundle with a greater " + Option::kRelease);
  // A change of key needs the old secret key as well. If the feed is signed by key A and this run
  // signs with key B, the previous key must be A; without it, or with some third key, the command
  // stops before any release file is written.
  if (published && published->key != key->PublicKey() &&
      (!previous || previous->PublicKey() != published->key))
    return PKLPackBadInput(folder + " holds a feed signed by " +
                           CPublicKeyFingerprint(published->key) + "; publish with " +
                           Option::kPreviousKey + " set to that key to hand over from it");

  // The release in its one-file form, then its index, then the feed that names them.
  const std::string file = folder + "/" + fileName;
  if (bundle->isOneFile()) {
    if (std::optional<CFailure> failure = CopyReplacing(bundlePath, file)) return *failure;
  } else {
    std::optional<std::string> launcher = bundle->executablePath();
    if (!launcher) return PKLPackBadInput(bundlePath + " has no launcher (Contents/MacOS)");
    // The stage is made inside the target folder so that the rename below stays on one file
    // system, where it replaces the name in one step. The object removes the stage on every way
    // out of this block, failures included.
    PKLPackScratchFolder stage;
    if (std::optional<CFailure> failure = stage.Make(folder, ".pklpack-publish")) return *failure;
    if (std::optional<CFailure> failure =
            PKLWriteOneFile(bundlePath, *launcher, stage / "one-file"))
      return *failure;
    if (rename((stage / "one-file").c_str(), file.c_str()) != 0)
      return CSystemFailure("cannot write " + file);
  }
  std::uint64_t size = 0;
  // The pieces, the size and the hash are all taken from the file as it now lies in the folder,
  // not from the bundle given, so the feed describes the very bytes that are served.
  CUniqueFd fd = OpenRegularFile(file, size);
  if (!fd.IsValid()) return CSystemFailure(file);
  CResult<std::vector<PKLPiece>> pieces = PKLCutPieces(fd.Get(), size, file);
  if (!pieces) return pieces.failure();
  CSha256 sha;
  std::vector<unsigned char> buffer(1 << 20);
  for (std::uint64_t at = 0; at < size;) {
    // pread names its own offset, so it does not matter where PKLCutPieces left the descriptor. An
    // early end of file fails below, as the hash would not cover the size recorded in the feed.
    ssize_t got = pread(fd.Get(), buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return CSystemFailure(file);
    sha.Update(buffer.data(), static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
  const std::string index = PKLEncodeBlockIndex(*pieces, size);
  // The index just made is decoded again because the feed entry needs the length of its head; an
  // index whose head does not decode is not written.
  CResult<PKLBlockIndexHead> head = PKLDecodeIndexHead(index, "the block index made");
  if (!head) return head.failure();
  if (std::optional<CFailure> failure = WriteReplacing(file + ".index", index)) return *failure;

  PKLUpdateFeed feed;
  // Starting from the published feed keeps its earlier releases, and also its key change fields
  // when the key stays the same and no previous key is given.
  if (published) feed = *published;
  feed.identifier = *identifier;
  feed.expires = time(nullptr) + days * 86400;
  if (previous) {
    feed.previousKey = previous->PublicKey();
    // The old key signs a message made from the new public key, which lets a reader that knows
    // only the old key check the new one.
    feed.keyChangeSignature = previous->Sign(PKLUpdateFeed::keyChangeMessage(key->PublicKey()));
  } else if (published && published->key != key->PublicKey()) {
    feed.previousKey.reset();
    feed.keyChangeSignature.reset();
  }
  feed.key = key->PublicKey();
  PKLFeedRelease entry;
  entry.release = release;
  entry.version = checked.info.stringForKey(PKLBundleLayout::kShortVersionKey).value_or("");
  // The version may be empty: a missing one, or one with a line break, is recorded as "". The
  // order of releases rests on the release number alone.
  if (entry.version.find('\n') != std::string::npos) entry.version.clear();
  entry.file = fileName;
  entry.size = size;
  entry.sha256 = sha.Finish();
  entry.index = fileName + ".index";
  entry.indexHeadLength = head->length();
  // Covers only the first head->length() bytes of the index, the same stretch that indexHeadLength
  // records, so the two must be changed together.
  entry.indexHeadSha256 = CSha256::Of(std::string_view(index).substr(0, head->length()));
  // Newest first: the next publish compares its release number with the front entry only.
  feed.releases.insert(feed.releases.begin(), entry);
  const std::string text = feed.text();
  // The feed is parsed back before the old signature or feed is touched, so a text that does not
  // parse leaves both in place. The same string is then signed and written, and must not change in
  // between, or the signature would not match.
  if (CResult<PKLUpdateFeed> check = PKLUpdateFeed::parse(text, "the feed made"); !check)
    return check.failure();
  // The signature first: a reader that meets the new feed with the old signature only
  // fails and tries again.
  if (std::optional<CFailure> failure = WriteReplacing(
          folder + "/" + PKLUpdateFeed::kSignatureFileName, CSignatureText(key->Sign(text)) + "\n"))
    return *failure;
  if (std::optional<CFailure> failure =
          WriteReplacing(folder + "/" + PKLUpdateFeed::kFileName, text))
    return *failure;
  outText << "published release " << release << " of " << *identifier << ": " << fileName << " ("
          << size << " bytes), " << entry.index << ", " << PKLUpdateFeed::kFileName << '\n';
  return std::nullopt;
}

}  // namespace veltomark_pkl
