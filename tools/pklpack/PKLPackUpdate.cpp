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
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLPlatform/Bundle/PKLOneFileIndex.h"
#include "PKLPlatform/Bundle/PKLOneFileWriter.h"
#include "PKLPlatform/Bundle/PKLOpenBundle.h"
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
#include "tools/pklpack/PKLPackFailure.h"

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

CFailure Refused(const std::string& inContext, const std::string& inWhy) {
  return CFailure(CFailureKind::system, 0, inContext, inWhy);
}

// Who signed the installed bundle and where its releases are: its Info.plist and the
// signature over it, which vouch for every key read here. Its other files are not read:
// what they hold now has no say in whether a release is trusted.
CResult<Installed> ReadInstalled(const std::string& inPath) {
  Installed bundle;
  bundle.path = inPath;
  while (bundle.path.size() > 1 && bundle.path.back() == '/') bundle.path.pop_back();
  const std::filesystem::path path(bundle.path);
  bundle.parent = path.parent_path().string();
  bundle.name = path.filename().string();
  struct stat st;
  if (lstat(bundle.path.c_str(), &st) != 0) return CSystemFailure(bundle.path);
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
    return Refused(bundle.path, "not a bundle (a link is not replaced; give its target)");
  bundle.folder = S_ISDIR(st.st_mode);
  PKLBundleVerification checked = PKLVerifyBundleSignature(bundle.path);
  if (!checked.readable) return Refused(bundle.path, "not a bundle");
  if (checked.signature != PKLBundleVerification::Signature::valid || !checked.signer)
    return Refused(bundle.path,
                   "not signed, or its signature does not verify: updates are checked against "
                   "the bundle's signer");
  bundle.signer = *checked.signer;
  bundle.identifier = checked.info.stringForKey(PKLBundleLayout::kIdentifierKey).value_or("");
  bundle.url = checked.info.stringForKey(PKLBundleLayout::kUpdateURLKey).value_or("");
  std::optional<std::uint64_t> release =
      ReleaseNumber(checked.info.stringForKey(PKLBundleLayout::kUpdateReleaseKey));
  if (bundle.url.empty() || bundle.identifier.empty() || !release)
    return Refused(bundle.path, "not made with --update-url");
  bundle.release = *release;
  return bundle;
}

std::string Address(const std::string& inFolderUrl, const std::string& inName) {
  return inFolderUrl + (inFolderUrl.ends_with("/") ? "" : "/") + inName;
}

// The feed, its signature checked and its key accepted: the installed bundle's signer, a
// key of the user's trusted-keys file, or a key the signer handed over to in the feed.
CResult<PKLUpdateFeed> FetchFeed(PKLHttpClient& ioClient, const Installed& inBundle) {
  const std::string feedUrl = Address(inBundle.url, PKLUpdateFeed::kFileName);
  CResult<std::string> text = ioClient.Get(feedUrl, FEED_LIMIT);
  if (!text) return text.failure();
  CResult<std::string> signatureText =
      ioClient.Get(Address(inBundle.url, PKLUpdateFeed::kSignatureFileName), SIGNATURE_LIMIT);
  if (!signatureText) return signatureText.failure();
  CResult<PKLUpdateFeed> feed = PKLUpdateFeed::parse(*text, feedUrl);
  if (!feed) return feed;
  while (!signatureText->empty() &&
         (signatureText->back() == '\n' || signatureText->back() == '\r'))
    signatureText->pop_back();
  std::optional<CEd25519Signature> signature = CParseSignatureText(*signatureText);
  if (!signature || !CEd25519Verify(feed->key, *text, *signature))
    return Refused(feedUrl, "the feed's signature does not verify");
  bool accepted = feed->key == inBundle.signer;
  if (!accepted) {
    PKLTrustPolicy policy = PKLCurrentTrustPolicy();
    accepted = policy.state == PKLTrustPolicy::State::enforced && policy.trusts(feed->key);
  }
  if (!accepted && feed->previousKey == inBundle.signer && feed->keyChangeValid()) accepted = true;
  if (!accepted)
    return Refused(feedUrl, "signed by " + CPublicKeyFingerprint(feed->key) +
                                ", not by the bundle's signer " +
                                CPublicKeyFingerprint(inBundle.signer) +
                                ", and it carries no key change signed by it");
  if (feed->identifier != inBundle.identifier)
    return Refused(feedUrl, "the feed of " + feed->identifier + ", not of " + inBundle.identifier);
  if (feed->expires <= time(nullptr))
    return Refused(feedUrl, "expired on " + PKLFeedTime(feed->expires) +
                                ": the server may be serving an old copy");
  return feed;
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
std::optional<CFailure> PreparePartFolder(const std::string& inFolder, const std::string& inKeep) {
  if (mkdir(inFolder.c_str(), 0700) != 0 && errno != EEXIST)
    return CSystemFailure("cannot make " + inFolder);
  struct stat st;
  if (lstat(inFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return Refused(inFolder, "not a folder of this user's");
  CUniqueFd folder(open(inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<std::vector<CFolderEntry>> entries =
      folder.IsValid() ? ReadFolderEntries(folder.Get()) : std::nullopt;
  if (!entries) return CSystemFailure(inFolder);
  for (const CFolderEntry& entry : *entries) {
    if (entry.name.rfind(inKeep, 0) != 0) CPKLUtil::DeleteFolder(inFolder + "/" + entry.name);
  }
  return std::nullopt;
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
// user's trusted keys when they are in force. The byte ranges inKnown holds were hashed
// from the file already.
std::optional<CFailure> CheckNewBundle(const std::string& inFile, const Installed& inBundle,
                                       const PKLUpdateFeed& inFeed, std::uint64_t inRelease,
                                       const PKLRangeDigests* inKnown) {
  PKLBundleVerification checked = PKLVerifyBundle(inFile, inKnown);
  if (!checked.whole())
    return Refused(
        "", "the new release is not whole" +
                (checked.problems.empty() ? std::string() : ": " + checked.problems.front()));
  if (checked.signature != PKLBundleVerification::Signature::valid || !checked.signer ||
      *checked.signer != inFeed.key)
    return Refused("", "the new release is not signed by the feed's key");
  if (checked.info.stringForKey(PKLBundleLayout::kIdentifierKey) != inBundle.identifier ||
      ReleaseNumber(checked.info.stringForKey(PKLBundleLayout::kUpdateReleaseKey)) != inRelease)
    return Refused("", "the new release is not the one the feed names");
  if (std::optional<std::string> refusal = PKLTrustRefusal(PKLCurrentTrustPolicy(), checked))
    return Refused("", "the trusted-keys policy refuses the new release: " + *refusal);
  return std::nullopt;
}

// Waits until inPath's bytes are on the disk.
std::optional<CFailure> Flush(const std::string& inPath) {
  CUniqueFd fd(open(inPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsValid() || fsync(fd.Get()) != 0) return CSystemFailure("cannot write " + inPath);
  return std::nullopt;
}

// Drops inPath's pages from the page cache, once nothing reads them any more: the rename
// over it would otherwise evict them itself, while the caller waits. A hint only.
void DropCachedPages(const std::string& inPath) {
  CUniqueFd fd(open(inPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.IsValid()) posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED);
}

// Puts the new release (its bytes already on the disk) in the bundle's place: a file by
// a rename over it, a folder by exchanging the two folders and removing the old one; the
// parent folder flushed after, so that the new name outlives a crash.
std::optional<CFailure> Replace(const Installed& inBundle, const std::string& inFile,
                                const std::string& inPartFolder) {
  struct stat st;
  if (lstat(inBundle.path.c_str(), &st) != 0) return CSystemFailure(inBundle.path);
  CUniqueFd parent(open(inBundle.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.IsValid()) return CSystemFailure(inBundle.parent);
  if (!inBundle.folder) {
    if (chmod(inFile.c_str(), st.st_mode & 07777) != 0 ||
        rename(inFile.c_str(), inBundle.path.c_str()) != 0)
      return CSystemFailure("cannot replace " + inBundle.path);
    fsync(parent.Get());
    return std::nullopt;
  }
  CResult<std::unique_ptr<PKLBundle>> opened = PKLOpenGivenBundle(inFile);
  std::string executable =
      opened ? (*opened)->objectForInfoDictionaryKey(PKLBundleLayout::kExecutableKey).value_or("")
             : "";
  if (!PKLBundleLayout::isPlainFileName(executable))
    executable = PKLBundleLayout::nameWithoutExtension(inBundle.name);
  const std::string staged = inPartFolder + "/new.app";
  CPKLUtil::DeleteFolder(staged);
  if (std::optional<CFailure> failure = PKLWriteFolderBundle(inFile, staged, executable)) {
    CPKLUtil::DeleteFolder(staged);
    return *failure;
  }
  // The folder's many files reach the disk in one flush of their file system.
  CUniqueFd folder(open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.IsValid() || syncfs(folder.Get()) != 0) {
    CFailure failure = CSystemFailure("cannot write " + staged);
    CPKLUtil::DeleteFolder(staged);
    return failure;
  }
  if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, inBundle.path.c_str(), RENAME_EXCHANGE) != 0) {
    CFailure failure = CSystemFailure("cannot replace " + inBundle.path);
    CPKLUtil::DeleteFolder(staged);
    return failure;
  }
  fsync(parent.Get());
  // The old folder now lies where the new one was made.
  CPKLUtil::DeleteFolder(staged);
  return std::nullopt;
}

}  // namespace

CResult<int> PKLPackUpdate(const PKLPackArguments& inArguments, std::ostream& outText) {
  CResult<Installed> installed = ReadInstalled(inArguments.operands.at(0));
  if (!installed) return installed.failure();
  const Installed& bundle = *installed;
  PKLHttpClient client;
  CResult<PKLUpdateFeed> fetched = FetchFeed(client, bundle);
  if (!fetched) return fetched.failure();
  const PKLUpdateFeed& feed = *fetched;
  const PKLFeedRelease& newest = feed.releases.front();
  const std::string shown =
      "release " + std::to_string(newest.release) +
      (newest.version.empty() ? std::string() : " (version " + newest.version + ")");
  if (newest.release < bundle.release)
    return Refused("", "the feed's newest release " + std::to_string(newest.release) +
                           " is older than the installed " + std::to_string(bundle.release) +
                           ": a release going back is refused");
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
  if (statvfs(bundle.parent.c_str(), &fs) != 0) return CSystemFailure(bundle.parent);
  std::uint64_t needed = newest.size * (bundle.folder ? 2 : 1);
  std::uint64_t held = Allocated(partFile);
  needed = needed > held ? needed - held : 0;
  std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free < needed + (1 << 20))
    return CFailure(CFailureKind::noRoom, ENOSPC, bundle.parent,
                    "no room for the update: it needs " + std::to_string(needed) + " bytes, " +
                        std::to_string(free) + " are free");
  if (std::optional<CFailure> failure = PreparePartFolder(partFolder, partName)) return *failure;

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
  // The one-file bundle's members are hashed behind the copy, beside the file's digest.
  // Once every byte is in place, the bundle in it is checked (with those digests, as soon
  // as they are there), its bytes flushed to the disk and the installed file's dropped
  // from the page cache, each on a thread of its own.
  plan.ranges = [](const CByteSource& inPlanned) {
    std::vector<PKLByteRange> ranges;
    if (CResult<PKLOneFileIndex> index = PKLOneFileIndex::read(inPlanned)) {
      for (const auto& [name, range] : PKLOneFileDigestRanges(*index, "")) ranges.push_back(range);
    }
    return ranges;
  };
  std::promise<PKLRangeDigests> hashed;
  std::shared_future<PKLRangeDigests> members = hashed.get_future().share();
  plan.hashed = [&](PKLRangeDigests inDigests) { hashed.set_value(std::move(inDigests)); };
  std::optional<CFailure> refused, flushed;
  // Each is told whether it runs along; else it runs on the thread that hands over the
  // members' digests, and must not wait for them.
  auto check = [&](bool inAlong) {
    refused =
        CheckNewBundle(partFile, bundle, feed, newest.release, inAlong ? &members.get() : nullptr);
  };
  auto flush = [&](bool) { flushed = Flush(partFile); };
  auto drop = [&](bool) {
    if (!bundle.folder) DropCachedPages(bundle.path);
  };
  const std::vector<std::function<void(bool)>> checks = {check, flush, drop};
  std::vector<std::thread> along;
  plan.written = [&] {
    for (const std::function<void(bool)>& step : checks) {
      if (!CTryAddThread(along, [&step] { step(true); })) step(false);
    }
  };
  PKLFetchProgress progress;
  std::optional<CFailure> unassembled = PKLFetchRelease(plan, client, progress);
  for (std::thread& thread : along) thread.join();
  if (unassembled) {
    // What does not match what the feed promised is worth nothing to the next run.
    if (unassembled->IsDamage()) CPKLUtil::DeleteFolder(partFolder);
    return *unassembled;
  }
  if (refused) {
    CPKLUtil::DeleteFolder(partFolder);
    return *refused;
  }
  if (flushed) return *flushed;
  if (std::optional<CFailure> failure = Replace(bundle, partFile, partFolder)) return *failure;
  CPKLUtil::DeleteFolder(partFolder);
  if (std::optional<CFailure> failure = PKLPackDesktopRefresh(bundle.path, bundle.identifier))
    std::cerr << "pklpack: warning: the menu entry was not rewritten: "
              << PKLPackFailureLine(*failure) << '\n';
  outText << "updated " << bundle.path << " to " << shown << ": " << progress.fetched
          << " bytes fetched, " << progress.reused << " reused\n";
  return 0;
}

}  // namespace veltomark_pkl
