// pklpack update: the newest release of the bundle's feed, checked end to end and put in
// the installed bundle's place in one step.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLPlatform/Bundle/PKLOneFileWriter.h"
#include "PKLPlatform/Trust/PKLTrustPolicy.h"
#include "PKLPlatform/Update/PKLHttpClient.h"
#include "PKLPlatform/Update/PKLUpdateFeed.h"
#include "PKLPlatform/Update/PKLUpdateFetch.h"
#include "PKLStandard/Common/CStartThread.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CFolderEntries.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackOpenBundle.h"
#include "tools/pklpack/PKLPackSystemError.h"

namespace veltomark_pkl {

namespace {

constexpr std::size_t FEED_LIMIT = 1 << 20;
constexpr std::size_t SIGNATURE_LIMIT = 4096;

// The installed bundle, as its signed Info.plist describes it.
struct Installed {
  std::string path;  // without trailing slashes
  std::string parent;
  std::string name;  // its file or folder name
  bool folder = false;
  CEd25519PublicKey signer{};
  std::string identifier;
  std::string url;
  std::uint64_t release = 0;
};

std::optional<std::uint64_t> ReleaseNumber(const std::optional<std::string>& inText) {
  if (!inText || inText->empty() || inText->size() > 19 || (*inText)[0] == '0' ||
      inText->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(*inText);
}

bool ReadInstalled(const std::string& inPath, Installed& outBundle, std::string& outError) {
  outBundle.path = inPath;
  while (outBundle.path.size() > 1 && outBundle.path.back() == '/') outBundle.path.pop_back();
  const std::filesystem::path path(outBundle.path);
  outBundle.parent = path.parent_path().string();
  outBundle.name = path.filename().string();
  struct stat st;
  if (lstat(outBundle.path.c_str(), &st) != 0) {
    outError = PKLPackErrnoMessage(outBundle.path);
    return false;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    outError = outBundle.path + ": not a bundle (a link is not replaced; give its target)";
    return false;
  }
  outBundle.folder = S_ISDIR(st.st_mode);
  PKLBundleVerification checked = PKLVerifyBundle(outBundle.path);
  if (!checked.readable) {
    outError = outBundle.path + ": not a bundle";
    return false;
  }
  if (checked.signature != PKLBundleVerification::Signature::valid || !checked.signer) {
    outError = outBundle.path +
               " is not signed, or its signature does not verify: updates are "
               "checked against the bundle's signer";
    return false;
  }
  outBundle.signer = *checked.signer;
  outBundle.identifier = checked.info.stringForKey(PKLBundleLayout::kIdentifierKey).value_or("");
  outBundle.url = checked.info.stringForKey(PKLBundleLayout::kUpdateURLKey).value_or("");
  std::optional<std::uint64_t> release =
      ReleaseNumber(checked.info.stringForKey(PKLBundleLayout::kUpdateReleaseKey));
  if (outBundle.url.empty() || outBundle.identifier.empty() || !release) {
    outError = outBundle.path + " was not made with --update-url";
    return false;
  }
  outBundle.release = *release;
  return true;
}

std::string Address(const std::string& inFolderUrl, const std::string& inName) {
  return inFolderUrl + (inFolderUrl.ends_with("/") ? "" : "/") + inName;
}

// The feed, its signature checked and its key accepted: the installed bundle's signer, a
// key of the user's trusted-keys file, or a key the signer handed over to in the feed.
bool FetchFeed(PKLHttpClient& ioClient, const Installed& inBundle, PKLUpdateFeed& outFeed,
               std::string& outError) {
  const std::string feedUrl = Address(inBundle.url, PKLUpdateFeed::kFileName);
  std::string text, signatureText;
  if (!ioClient.Get(feedUrl, FEED_LIMIT, text, outError) ||
      !ioClient.Get(Address(inBundle.url, PKLUpdateFeed::kSignatureFileName), SIGNATURE_LIMIT,
                    signatureText, outError))
    return false;
  std::string reason;
  std::optional<PKLUpdateFeed> feed = PKLUpdateFeed::parse(text, reason);
  if (!feed) {
    outError = feedUrl + ": " + reason;
    return false;
  }
  while (!signatureText.empty() && (signatureText.back() == '\n' || signatureText.back() == '\r'))
    signatureText.pop_back();
  std::optional<CEd25519Signature> signature = CParseSignatureText(signatureText);
  if (!signature || !CEd25519Verify(feed->key, text, *signature)) {
    outError = feedUrl + ": the feed's signature does not verify";
    return false;
  }
  bool accepted = feed->key == inBundle.signer;
  if (!accepted) {
    PKLTrustPolicy policy = PKLCurrentTrustPolicy();
    accepted = policy.state == PKLTrustPolicy::State::enforced && policy.trusts(feed->key);
  }
  if (!accepted && feed->previousKey == inBundle.signer && feed->keyChangeValid()) accepted = true;
  if (!accepted) {
    outError = feedUrl + " is signed by " + CPublicKeyFingerprint(feed->key) +
               ", not by the bundle's signer " + CPublicKeyFingerprint(inBundle.signer) +
               ", and carries no key change signed by it";
    return false;
  }
  if (feed->identifier != inBundle.identifier) {
    outError = feedUrl + " is the feed of " + feed->identifier + ", not of " + inBundle.identifier;
    return false;
  }
  if (feed->expires <= time(nullptr)) {
    outError = feedUrl + " expired on " + PKLFeedTime(feed->expires) +
               ": the server may be serving an old copy";
    return false;
  }
  outFeed = std::move(*feed);
  return true;
}

// The installed bundle's regular files, whose pieces the new release may reuse; links
// are not followed.
void CollectFiles(const std::string& inPath, std::vector<std::string>& ioFiles) {
  struct stat st;
  if (lstat(inPath.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    ioFiles.push_back(inPath);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  CUniqueFd folder(open(inPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<std::vector<CFolderEntry>> entries =
      folder.IsValid() ? ReadFolderEntries(folder.Get()) : std::nullopt;
  if (!entries) return;
  for (const CFolderEntry& entry : *entries) CollectFiles(inPath + "/" + entry.name, ioFiles);
}

// The part folder beside the bundle: made when missing, this user's own folder, holding
// only the parts of the release being fetched.
bool PreparePartFolder(const std::string& inFolder, const std::string& inKeep,
                       std::string& outError) {
  if (mkdir(inFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    outError = PKLPackErrnoMessage("cannot make " + inFolder);
    return false;
  }
  struct stat st;
  if (lstat(inFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    outError = inFolder + " is not a folder of this user's";
    return false;
  }
  CUniqueFd folder(open(inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<std::vector<CFolderEntry>> entries =
      folder.IsValid() ? ReadFolderEntries(folder.Get()) : std::nullopt;
  if (!entries) {
    outError = PKLPackErrnoMessage(inFolder);
    return false;
  }
  for (const CFolderEntry& entry : *entries) {
    if (entry.name.rfind(inKeep, 0) != 0) CPKLUtil::DeleteFolder(inFolder + "/" + entry.name);
  }
  return true;
}

// Bytes the part files already hold on disk.
std::uint64_t Allocated(const std::string& inPath) {
  struct stat st;
  return lstat(inPath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

class ProgressBar {
 public:
  ProgressBar() : m_Shown(isatty(STDERR_FILENO) == 1) {}
  ~ProgressBar() {
    if (m_Drawn) std::cerr << '\n';
  }
  void Show(const PKLFetchProgress& inProgress) {
    if (!m_Shown || inProgress.total == 0) return;
    time_t now = time(nullptr);
    std::uint64_t done = inProgress.reused + inProgress.fetched;
    if (m_Drawn && now == m_Last && done < inProgress.total) return;
    m_Last = now;
    m_Drawn = true;
    constexpr int width = 30;
    int filled = static_cast<int>(std::min<std::uint64_t>(done, inProgress.total) * width /
                                  inProgress.total);
    std::cerr << "\rpklpack: [" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(width - filled), '.') << "] "
              << Mebibytes(inProgress.reused) << " reused, " << Mebibytes(inProgress.fetched)
              << " fetched of " << Mebibytes(inProgress.total) << "   " << std::flush;
  }

 private:
  static std::string Mebibytes(std::uint64_t inBytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(inBytes) / (1 << 20));
    return text;
  }
  bool m_Shown;
  bool m_Drawn = false;
  time_t m_Last = 0;
};

// The assembled release, checked as a bundle is under a policy: whole, signed by the
// feed's key, the same identifier, the release the feed names, and let through by the
// user's trusted keys when they are in force.
bool CheckNewBundle(const std::string& inFile, const Installed& inBundle,
                    const PKLUpdateFeed& inFeed, std::uint64_t inRelease, std::string& outError) {
  PKLBundleVerification checked = PKLVerifyBundle(inFile);
  if (!checked.whole()) {
    outError = "the new release is not whole" +
               (checked.problems.empty() ? std::string() : ": " + checked.problems.front());
    return false;
  }
  if (checked.signature != PKLBundleVerification::Signature::valid || !checked.signer ||
      *checked.signer != inFeed.key) {
    outError = "the new release is not signed by the feed's key";
    return false;
  }
  if (checked.info.stringForKey(PKLBundleLayout::kIdentifierKey) != inBundle.identifier ||
      ReleaseNumber(checked.info.stringForKey(PKLBundleLayout::kUpdateReleaseKey)) != inRelease) {
    outError = "the new release is not the one the feed names";
    return false;
  }
  if (std::optional<std::string> refusal = PKLTrustRefusal(PKLCurrentTrustPolicy(), checked)) {
    outError = "the trusted-keys policy refuses the new release: " + *refusal;
    return false;
  }
  return true;
}

// Puts the new release in the bundle's place: a file by a rename over it, a folder by
// exchanging the two folders and removing the old one.
bool Replace(const Installed& inBundle, const std::string& inFile, const std::string& inPartFolder,
             std::string& outError) {
  struct stat st;
  if (lstat(inBundle.path.c_str(), &st) != 0) {
    outError = PKLPackErrnoMessage(inBundle.path);
    return false;
  }
  if (!inBundle.folder) {
    if (chmod(inFile.c_str(), st.st_mode & 07777) != 0 ||
        rename(inFile.c_str(), inBundle.path.c_str()) != 0) {
      outError = PKLPackErrnoMessage("cannot replace " + inBundle.path);
      return false;
    }
    return true;
  }
  std::string ignored;
  std::unique_ptr<PKLBundle> opened = PKLPackOpenBundle(inFile, true, ignored);
  std::string executable =
      opened ? opened->objectForInfoDictionaryKey(PKLBundleLayout::kExecutableKey).value_or("")
             : "";
  if (!PKLBundleLayout::isPlainFileName(executable))
    executable = PKLBundleLayout::nameWithoutExtension(inBundle.name);
  const std::string staged = inPartFolder + "/new.app";
  CPKLUtil::DeleteFolder(staged);
  if (std::optional<CFailure> failure = PKLWriteFolderBundle(inFile, staged, executable)) {
    outError = failure->Line();
    CPKLUtil::DeleteFolder(staged);
    return false;
  }
  if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, inBundle.path.c_str(), RENAME_EXCHANGE) != 0) {
    outError = PKLPackErrnoMessage("cannot replace " + inBundle.path);
    CPKLUtil::DeleteFolder(staged);
    return false;
  }
  // The old folder now lies where the new one was made.
  CPKLUtil::DeleteFolder(staged);
  return true;
}

}  // namespace

int PKLPackUpdate(const PKLPackArguments& inArguments, std::ostream& outText,
                  std::string& outError) {
  Installed bundle;
  if (!ReadInstalled(inArguments.operands.at(0), bundle, outError)) return 1;
  PKLHttpClient client;
  PKLUpdateFeed feed;
  if (!FetchFeed(client, bundle, feed, outError)) return 1;
  const PKLFeedRelease& newest = feed.releases.front();
  const std::string shown =
      "release " + std::to_string(newest.release) +
      (newest.version.empty() ? std::string() : " (version " + newest.version + ")");
  if (newest.release < bundle.release) {
    outError = "the feed's newest release " + std::to_string(newest.release) +
               " is older than the installed " + std::to_string(bundle.release) +
               ": a release going back is refused";
    return 1;
  }
  if (newest.release == bundle.release) {
    outText << bundle.path << " is up to date (" << shown << ")\n";
    return 0;
  }
  if (inArguments.flag(PKLPackOptionName::kCheck)) {
    outText << shown << " is available for " << bundle.path << " (installed: release "
            << bundle.release << ", " << newest.size << " bytes at most to fetch)\n";
    return 10;
  }

  const std::string partFolder = bundle.parent + "/." + bundle.name + ".pklupdate";
  const std::string partName = "release-" + std::to_string(newest.release);
  const std::string partFile = partFolder + "/" + partName + ".pkl";
  const std::string partIndex = partFolder + "/" + partName + ".index";
  // Room for the new release (and for a folder, its unpacked copy), before anything is
  // fetched.
  struct statvfs fs;
  if (statvfs(bundle.parent.c_str(), &fs) != 0) {
    outError = PKLPackErrnoMessage(bundle.parent);
    return 1;
  }
  std::uint64_t needed = newest.size * (bundle.folder ? 2 : 1);
  std::uint64_t held = Allocated(partFile);
  needed = needed > held ? needed - held : 0;
  std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free < needed + (1 << 20)) {
    outError = "no room for the update in " + bundle.parent + ": it needs " +
               std::to_string(needed) + " bytes, " + std::to_string(free) + " are free";
    return 1;
  }
  if (!PreparePartFolder(partFolder, partName, outError)) return 1;

  PKLFetchPlan plan;
  plan.fileUrl = Address(bundle.url, newest.file);
  plan.indexUrl = Address(bundle.url, newest.index);
  plan.fileSize = newest.size;
  plan.sha256 = newest.sha256;
  plan.indexHeadLength = newest.indexHeadLength;
  plan.indexHeadSha256 = newest.indexHeadSha256;
  CollectFiles(bundle.path, plan.sources);
  plan.partFile = partFile;
  plan.partIndex = partIndex;
  ProgressBar bar;
  plan.progress = [&](const PKLFetchProgress& inProgress) { bar.Show(inProgress); };
  PKLFetchProgress progress;
  PKLFetchFailure failure;
  if (!PKLFetchRelease(plan, client, progress, failure)) {
    // What does not match what the feed promised is worth nothing to the next run.
    if (!failure.keepParts) CPKLUtil::DeleteFolder(partFolder);
    outError = failure.reason;
    return 1;
  }
  // The file's digest and the bundle's own check read it whole: side by side.
  bool digestOk = false;
  std::thread digest;
  if (!CTryStartThread(digest, [&] { digestOk = PKLCheckReleaseDigest(plan, failure); }))
    digestOk = PKLCheckReleaseDigest(plan, failure);
  std::string checkError;
  bool bundleOk = CheckNewBundle(partFile, bundle, feed, newest.release, checkError);
  if (digest.joinable()) digest.join();
  if (!digestOk || !bundleOk) {
    if (!digestOk && failure.keepParts) {
      outError = failure.reason;
      return 1;
    }
    CPKLUtil::DeleteFolder(partFolder);
    outError = digestOk ? checkError : failure.reason;
    return 1;
  }
  if (!Replace(bundle, partFile, partFolder, outError)) return 1;
  CPKLUtil::DeleteFolder(partFolder);
  std::string desktopError;
  if (!PKLPackDesktopRefresh(bundle.path, bundle.identifier, desktopError))
    std::cerr << "pklpack: warning: the menu entry was not rewritten: " << desktopError << '\n';
  outText << "updated " << bundle.path << " to " << shown << ": " << progress.fetched
          << " bytes fetched, " << progress.reused << " reused\n";
  return 0;
}

}  // namespace veltomark_pkl
