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
#include "PKLPlatform/Update/PKLBlockIndex.h"
#include "PKLPlatform/Update/PKLUpdateFeed.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CAtomicFile.h"
#include "PKLStandard/Linux/io/CFileRange.h"
#include "PKLStandard/Linux/io/CReadWholeFile.h"
#include "PKLStandard/Linux/io/CWriteAll.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackKeyFiles.h"
#include "tools/pklpack/PKLPackOpenBundle.h"
#include "tools/pklpack/PKLPackScratchFolder.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

using Option = PKLPackOptionName;

constexpr long DEFAULT_EXPIRY_DAYS = 30;

// Writes inBytes as inPath, replacing what is there only once all of it is written.
bool WriteReplacing(const std::string& inPath, std::string_view inBytes, std::string& outError) {
  CAtomicFile file(inPath, 0644);
  if (!file.IsOpen() || !WriteAll(file.Descriptor(), inBytes) || !file.Commit()) {
    outError = PKLPackErrnoMessage("cannot write " + inPath);
    return false;
  }
  return true;
}

// Copies the file inFrom as inPath, the same way.
bool CopyReplacing(const std::string& inFrom, const std::string& inPath, std::string& outError) {
  std::uint64_t size = 0;
  CUniqueFd from = OpenRegularFile(inFrom, size);
  if (!from.IsValid()) {
    outError = PKLPackErrnoMessage(inFrom);
    return false;
  }
  CAtomicFile file(inPath, 0755);
  std::vector<char> buffer(1 << 20);
  bool ok = file.IsOpen();
  for (std::uint64_t at = 0; ok && at < size;) {
    ssize_t got = pread(from.Get(), buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0 && WriteAll(file.Descriptor(), buffer.data(), static_cast<std::size_t>(got));
    at += got > 0 ? static_cast<std::uint64_t>(got) : 0;
  }
  if (!ok || !file.Commit()) {
    outError = PKLPackErrnoMessage("cannot write " + inPath);
    return false;
  }
  return true;
}

std::optional<long> Days(const std::string& inText) {
  if (inText.empty() || inText.size() > 5 ||
      inText.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  long days = std::stol(inText);
  if (days < 1 || days > 3650) return std::nullopt;
  return days;
}

// The feed already in the folder, when there is one; it must be this bundle's.
bool ReadPublished(const std::string& inFolder, const std::string& inIdentifier,
                   std::optional<PKLUpdateFeed>& outFeed, std::string& outError) {
  const std::string path = inFolder + "/" + PKLUpdateFeed::kFileName;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) {
    outError = PKLPackErrnoMessage(path);
    return false;
  }
  std::string reason;
  outFeed = PKLUpdateFeed::parse(*text, reason);
  if (!outFeed) {
    outError = path + ": " + reason;
    return false;
  }
  if (outFeed->identifier != inIdentifier) {
    outError = path + " is the feed of " + outFeed->identifier + ", not of " + inIdentifier;
    return false;
  }
  return true;
}

}  // namespace

bool PKLPackPublish(const PKLPackArguments& inArguments, std::ostream& outText,
                    std::string& outError) {
  const std::string& bundlePath = inArguments.operands.at(0);
  const std::string& folder = inArguments.operands.at(1);
  CResult<std::unique_ptr<CEd25519SecretKey>> signing =
      ReadPKLPackSecretKey(*inArguments.value(Option::kSign));
  if (!signing) {
    outError = signing.failure().Line();
    return false;
  }
  std::unique_ptr<CEd25519SecretKey> key = std::move(*signing);
  std::unique_ptr<CEd25519SecretKey> previous;
  if (auto path = inArguments.value(Option::kPreviousKey)) {
    CResult<std::unique_ptr<CEd25519SecretKey>> read = ReadPKLPackSecretKey(*path);
    if (!read) {
      outError = read.failure().Line();
      return false;
    }
    previous = std::move(*read);
  }
  long days = DEFAULT_EXPIRY_DAYS;
  if (auto text = inArguments.value(Option::kExpires)) {
    std::optional<long> given = Days(*text);
    if (!given) {
      outError = std::string(Option::kExpires) + " " + *text + ": not a number of days (1 to 3650)";
      return false;
    }
    days = *given;
  }

  // Only a whole bundle signed by this key, made for updates, is published.
  std::unique_ptr<PKLBundle> bundle = PKLPackOpenBundle(bundlePath, true, outError);
  if (!bundle) return false;
  PKLBundleVerification checked = PKLVerifyBundle(bundlePath);
  if (!checked.whole()) {
    outError = bundlePath + " is not whole" +
               (checked.problems.empty() ? std::string() : ": " + checked.problems.front());
    return false;
  }
  if (checked.signature != PKLBundleVerification::Signature::valid || !checked.signer ||
      *checked.signer != key->PublicKey()) {
    outError = bundlePath + " is not signed by " + CPublicKeyFingerprint(key->PublicKey());
    return false;
  }
  std::optional<std::string> url = checked.info.stringForKey(PKLBundleLayout::kUpdateURLKey);
  std::optional<std::string> releaseText =
      checked.info.stringForKey(PKLBundleLayout::kUpdateReleaseKey);
  std::optional<std::string> identifier =
      checked.info.stringForKey(PKLBundleLayout::kIdentifierKey);
  std::uint64_t release = 0;
  if (releaseText && !releaseText->empty() &&
      releaseText->find_first_not_of("0123456789") == std::string::npos && releaseText->size() < 20)
    release = std::stoull(*releaseText);
  if (!url || !identifier || release == 0) {
    outError = bundlePath + " was not made with " + Option::kUpdateUrl;
    return false;
  }
  const std::string name = bundle->bundleName();
  const std::string fileName = name + "-" + std::to_string(release) + ".pkl";
  if (!PKLIsFeedFileName(fileName)) {
    outError = "the bundle's name " + name + " makes no plain file name for the web";
    return false;
  }

  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    outError = PKLPackErrnoMessage(folder);
    return false;
  }
  std::optional<PKLUpdateFeed> published;
  if (!ReadPublished(folder, *identifier, published, outError)) return false;
  if (published && published->releases.front().release >= release) {
    outError = "release " + std::to_string(published->releases.front().release) +
               " is published in " + folder + " already; make the bundle with a greater " +
               Option::kRelease;
    return false;
  }
  if (published && published->key != key->PublicKey() &&
      (!previous || previous->PublicKey() != published->key)) {
    outError = folder + " holds a feed signed by " + CPublicKeyFingerprint(published->key) +
               "; publish with " + Option::kPreviousKey + " set to that key to hand over from it";
    return false;
  }

  // The release in its one-file form, then its index, then the feed that names them.
  const std::string file = folder + "/" + fileName;
  if (bundle->isOneFile()) {
    if (!CopyReplacing(bundlePath, file, outError)) return false;
  } else {
    std::optional<std::string> launcher = bundle->executablePath();
    if (!launcher) {
      outError = bundlePath + " has no launcher (Contents/MacOS)";
      return false;
    }
    PKLPackScratchFolder stage;
    if (!stage.Make(folder, ".pklpack-publish", outError)) return false;
    if (std::optional<CFailure> failure =
            PKLWriteOneFile(bundlePath, *launcher, stage / "one-file")) {
      outError = failure->Line();
      return false;
    }
    if (rename((stage / "one-file").c_str(), file.c_str()) != 0) {
      outError = PKLPackErrnoMessage("cannot write " + file);
      return false;
    }
  }
  std::uint64_t size = 0;
  CUniqueFd fd = OpenRegularFile(file, size);
  std::string reason;
  std::optional<std::vector<PKLPiece>> pieces =
      fd.IsValid() ? PKLCutPieces(fd.Get(), size, reason) : std::nullopt;
  if (!pieces) {
    outError = fd.IsValid() ? file + ": " + reason : PKLPackErrnoMessage(file);
    return false;
  }
  CSha256 sha;
  std::vector<unsigned char> buffer(1 << 20);
  for (std::uint64_t at = 0; at < size;) {
    ssize_t got = pread(fd.Get(), buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      outError = PKLPackErrnoMessage(file);
      return false;
    }
    sha.Update(buffer.data(), static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
  const std::string index = PKLEncodeBlockIndex(*pieces, size);
  std::string reasonHead;
  std::optional<PKLBlockIndexHead> head = PKLDecodeIndexHead(index, reasonHead);
  if (!head) {
    outError = "the block index made does not read back: " + reasonHead;
    return false;
  }
  if (!WriteReplacing(file + ".index", index, outError)) return false;

  PKLUpdateFeed feed;
  if (published) feed = *published;
  feed.identifier = *identifier;
  feed.expires = time(nullptr) + days * 86400;
  if (previous) {
    feed.previousKey = previous->PublicKey();
    feed.keyChangeSignature = previous->Sign(PKLUpdateFeed::keyChangeMessage(key->PublicKey()));
  } else if (published && published->key != key->PublicKey()) {
    feed.previousKey.reset();
    feed.keyChangeSignature.reset();
  }
  feed.key = key->PublicKey();
  PKLFeedRelease entry;
  entry.release = release;
  entry.version = checked.info.stringForKey(PKLBundleLayout::kShortVersionKey).value_or("");
  if (entry.version.find('\n') != std::string::npos) entry.version.clear();
  entry.file = fileName;
  entry.size = size;
  entry.sha256 = sha.Finish();
  entry.index = fileName + ".index";
  entry.indexHeadLength = head->length();
  entry.indexHeadSha256 = CSha256::Of(std::string_view(index).substr(0, head->length()));
  feed.releases.insert(feed.releases.begin(), entry);
  const std::string text = feed.text();
  std::string check;
  if (!PKLUpdateFeed::parse(text, check)) {
    outError = "the feed made does not read back: " + check;
    return false;
  }
  // The signature first: a reader that meets the new feed with the old signature only
  // fails and tries again.
  if (!WriteReplacing(folder + "/" + PKLUpdateFeed::kSignatureFileName,
                      CSignatureText(key->Sign(text)) + "\n", outError) ||
      !WriteReplacing(folder + "/" + PKLUpdateFeed::kFileName, text, outError))
    return false;
  outText << "published release " << release << " of " << *identifier << ": " << fileName << " ("
          << size << " bytes), " << entry.index << ", " << PKLUpdateFeed::kFileName << '\n';
  return true;
}

}  // namespace veltomark_pkl
