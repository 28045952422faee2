// pklpack create: a bundle made from a payload folder and a startup description.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLBundleRequirements.h"
#include "PKLPlatform/Bundle/PKLDefaultStringsTables.h"
#include "PKLPlatform/Bundle/PKLOneFileWriter.h"
#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "PKLPlatform/Bundle/PKLStringsTable.h"
#include "PKLPlatform/Menu/PKLDesktopEntry.h"
#include "PKLPlatform/Update/PKLHttpClient.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "PKLStandard/Linux/archive/CCompression.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CSourceDateEpoch.h"
#include "PKLStandard/Linux/xml/CXMLTextCheck.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackIcon.h"
#include "tools/pklpack/PKLPackKeyFiles.h"
#include "tools/pklpack/PKLPackLaunchChecks.h"
#include "tools/pklpack/PKLPackLocations.h"
#include "tools/pklpack/PKLPackMoveIntoPlace.h"
#include "tools/pklpack/PKLPackNewFile.h"
#include "tools/pklpack/PKLPackPayloadSurvey.h"
#include "tools/pklpack/PKLPackScratchFolder.h"
#include "tools/pklpack/PKLPackStartupDescription.h"
#include "tools/pklpack/PKLPackSystemError.h"
#include "tools/pklpack/PKLPackTreeMirror.h"

namespace veltomark_pkl {

namespace {

using Option = PKLPackOptionName;

bool MakeFolder(const std::string& inPath, std::string& outError) {
  if (mkdir(inPath.c_str(), 0777) == 0) return true;
  outError = PKLPackErrnoMessage(inPath);
  return false;
}

// Whether inInner is inOuter or lies below it, after resolving links.
bool LiesWithin(const std::string& inInner, const std::string& inOuter) {
  std::error_code error;
  auto inner = std::filesystem::canonical(inInner, error);
  if (error) return false;
  auto outer = std::filesystem::canonical(inOuter, error);
  if (error) return false;
  auto [end, unused] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

std::string BaseName(const std::string& inPath) {
  return std::filesystem::path(inPath).filename().string();
}

// A bundle name must be one path component.
bool IsComponent(const std::string& inName) {
  return !inName.empty() && inName != "." && inName != ".." &&
         inName.find('/') == std::string::npos;
}

// What create was asked for; every path is absolute.
struct PKLPackCreateOptions {
  std::string bundle;
  std::string data;
  std::optional<std::string> exec;
  std::optional<std::string> param;
  std::optional<std::string> startup;
  std::optional<std::string> info;
  std::optional<std::string> identifier;
  std::optional<std::string> name;
  std::optional<std::string> strings;
  std::optional<std::string> sign;  // the secret key file to sign with
  std::optional<std::string> icon;
  std::vector<std::string> categories;
  std::vector<std::string> mimeTypes;
  bool terminal = false;
  std::optional<std::string> windowClass;
  std::optional<std::string> comment;
  std::optional<std::string> appVersion;
  std::optional<std::string> progressPause;
  std::optional<std::string> compression;
  bool keepUnpacked = false;  // kept unpacked between launches
  bool failureAlert = true;   // a program that fails at once is shown in an alert
  bool force = false;
  bool oneFile = false;
  bool strict = false;
  bool copyExternalLinks = false;
  std::optional<std::string> updateUrl;
  std::optional<std::string> release;

  explicit PKLPackCreateOptions(const PKLPackArguments& inArguments)
      : bundle(inArguments.operands.at(0)),
        data(inArguments.value(Option::kData).value_or("")),
        exec(inArguments.value(Option::kExec)),
        param(inArguments.value(Option::kParam)),
        startup(inArguments.value(Option::kStartup)),
        info(inArguments.value(Option::kInfo)),
        identifier(inArguments.value(Option::kId)),
        name(inArguments.value(Option::kName)),
        strings(inArguments.value(Option::kStrings)),
        sign(inArguments.value(Option::kSign)),
        icon(inArguments.value(Option::kIcon)),
        categories(inArguments.list(Option::kCategory)),
        mimeTypes(inArguments.list(Option::kMimeType)),
        terminal(inArguments.flag(Option::kTerminal)),
        windowClass(inArguments.value(Option::kWmClass)),
        comment(inArguments.value(Option::kComment)),
        appVersion(inArguments.value(Option::kAppVersion)),
        progressPause(inArguments.value(Option::kProgressPause)),
        compression(inArguments.value(Option::kCompression)),
        keepUnpacked(inArguments.flag(Option::kKeepUnpacked)),
        failureAlert(!inArguments.flag(Option::kNoFailureAlert)),
        force(inArguments.flag(Option::kForce)),
        oneFile(inArguments.flag(Option::kOneFile)),
        strict(inArguments.flag(Option::kStrict)),
        copyExternalLinks(inArguments.flag(Option::kCopyExternalLinks)),
        updateUrl(inArguments.value(Option::kUpdateUrl)),
        release(inArguments.value(Option::kRelease)) {}
};

struct CreatePlan {
  std::string bundle;  // without trailing slashes
  // The time of what create writes itself (Startup.xml, the Info folder, every member of
  // the one-file form): SOURCE_DATE_EPOCH, else the payload folder's, so that packing
  // the same inputs twice gives the same bundle.
  time_t packTime = 0;
  std::string parent;
  std::string name;
  PKLPackLocations locations;
  CTreeCopyOptions mirror = PKLPackMirrorOptions(true);
  std::unique_ptr<CEd25519SecretKey> signer;  // --sign's key
  std::optional<PKLIconImage> icon;
  std::vector<std::string> categories;
  std::string release;       // with --update-url
  CCompression compression;  // of both archives
};

// A one-line text for Info.plist: UTF-8 without control characters.
bool IsOneLineText(const std::string& inText) {
  return IsXMLText(inText) && std::none_of(inText.begin(), inText.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20;
         });
}

// The desktop options: an image for --icon, main categories, MIME types, one-line
// texts and a pause the launcher reads.
bool CheckDesktopOptions(const PKLPackCreateOptions& inOptions, CreatePlan& ioPlan,
                         std::string& outError) {
  if (inOptions.icon) {
    CResult<PKLIconImage> image = PKLReadIconImage(*inOptions.icon, true);
    if (!image) {
      outError = "--icon " + image.failure().Line();
      return false;
    }
    ioPlan.icon = *image;
  }
  for (const std::string& category : inOptions.categories) {
    if (!IsPKLMainCategory(category)) {
      outError = "--category " + category +
                 ": not a main category (AudioVideo, Audio, Video, Development, Education, "
                 "Game, Graphics, Network, Office, Science, Settings, System, Utility)";
      return false;
    }
  }
  ioPlan.categories = PKLCompleteCategories(inOptions.categories);
  for (const std::string& type : inOptions.mimeTypes) {
    if (!IsPKLMimeType(type)) {
      outError = "--mime-type " + type + ": not a MIME type (type/subtype)";
      return false;
    }
  }
  for (const auto& [value, what] : {std::pair{&inOptions.comment, Option::kComment},
                                    {&inOptions.appVersion, Option::kAppVersion}}) {
    if (*value && (value->value().empty() || !IsOneLineText(**value))) {
      outError = std::string(what) + " must be one line of UTF-8 text";
      return false;
    }
  }
  if (inOptions.windowClass && !IsPKLWindowClass(*inOptions.windowClass)) {
    outError = "--wm-class " + *inOptions.windowClass +
               " is not a window class (printable ASCII, at most 255 bytes)";
    return false;
  }
  if (inOptions.progressPause && !PKLBundle::progressPauseTenths(*inOptions.progressPause)) {
    outError = "--progress-pause " + *inOptions.progressPause +
               ": not a number of seconds from 0 to 5 in tenths (0, 0.5, 2)";
    return false;
  }
  return true;
}

// --update-url: an http or https folder address, for a signed bundle with an identifier;
// the release number given, else SOURCE_DATE_EPOCH, else the time now, so that each
// build numbers above the one before.
bool CheckUpdateOptions(const PKLPackCreateOptions& inOptions, CreatePlan& ioPlan,
                        std::string& outError) {
  if (!inOptions.updateUrl) {
    if (inOptions.release) {
      outError = std::string(Option::kRelease) + " needs " + Option::kUpdateUrl;
      return false;
    }
    return true;
  }
  const std::string& url = *inOptions.updateUrl;
  if (!PKLHttpClient::IsHttpUrl(url) || !IsOneLineText(url) || url.find(' ') != std::string::npos) {
    outError = std::string(Option::kUpdateUrl) + " " + url + ": not an http or https address";
    return false;
  }
  if (!inOptions.sign || !inOptions.identifier) {
    outError = std::string(Option::kUpdateUrl) + " needs " + Option::kSign + " and " + Option::kId +
               ": updates are checked against the bundle's signer";
    return false;
  }
  if (inOptions.release) {
    const std::string& text = *inOptions.release;
    if (text.empty() || text.size() > 19 || text[0] == '0' ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      outError = std::string(Option::kRelease) + " " + text + ": not a release number (1, 2, ...)";
      return false;
    }
    ioPlan.release = text;
  } else {
    ioPlan.release = std::to_string(CSourceDateEpoch().value_or(time(nullptr)));
  }
  return true;
}

bool CheckInputs(const PKLPackCreateOptions& inOptions, CreatePlan& outPlan,
                 std::string& outError) {
  outPlan.bundle = inOptions.bundle;
  while (outPlan.bundle.size() > 1 && outPlan.bundle.back() == '/') outPlan.bundle.pop_back();
  std::filesystem::path bundlePath(outPlan.bundle);
  std::string base = bundlePath.filename().string();
  if (!IsComponent(base)) {
    outError = "not a bundle path: " + inOptions.bundle;
    return false;
  }
  outPlan.parent = bundlePath.has_parent_path() ? bundlePath.parent_path().string() : ".";
  if (inOptions.name) {
    outPlan.name = *inOptions.name;
  } else {
    outPlan.name =
        base.size() > 4 && base.ends_with(".app") ? base.substr(0, base.size() - 4) : base;
  }
  if (!IsComponent(outPlan.name)) {
    outError = "not a usable bundle name: " + outPlan.name;
    return false;
  }
  for (const auto& [value, what] : {std::pair{&inOptions.exec, Option::kExec},
                                    {&inOptions.param, Option::kParam},
                                    {&inOptions.identifier, Option::kId}}) {
    if (*value && !IsXMLText(**value)) {
      outError = std::string(what) + " holds control characters or bytes that are not UTF-8";
      return false;
    }
  }
  if (!IsXMLText(outPlan.name)) {
    outError = "the bundle name holds control characters or bytes that are not UTF-8";
    return false;
  }
  if (inOptions.identifier && inOptions.identifier->empty()) {
    outError = "--id is empty";
    return false;
  }
  struct stat data;
  if (stat(inOptions.data.c_str(), &data) != 0 || !S_ISDIR(data.st_mode)) {
    outError = "--data " + inOptions.data + ": not a folder";
    return false;
  }
  outPlan.packTime = CSourceDateEpoch().value_or(data.st_mtime);
  if (inOptions.info && !PKLIsDirectory(*inOptions.info)) {
    outError = "--info " + *inOptions.info + ": not a folder";
    return false;
  }
  if (inOptions.strings && !PKLIsDirectory(*inOptions.strings)) {
    outError = "--strings " + *inOptions.strings + ": not a folder";
    return false;
  }
  if (inOptions.startup) {
    struct stat st;
    if (stat(inOptions.startup->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      outError = "--startup " + *inOptions.startup + ": not a file";
      return false;
    }
  }
  if (!CheckDesktopOptions(inOptions, outPlan, outError)) return false;
  if (!PKLIsDirectory(outPlan.parent)) {
    outError = outPlan.parent + ": no such folder";
    return false;
  }
  if (PKLEntryExists(outPlan.bundle)) {
    if (!inOptions.force) {
      outError = outPlan.bundle + " exists; use --force to replace it";
      return false;
    }
    // Replacing the bundle removes it: refuse when an input lives inside it.
    for (const std::optional<std::string>& input :
         {std::optional<std::string>(inOptions.data), inOptions.info, inOptions.strings,
          inOptions.startup, inOptions.icon}) {
      if (input && LiesWithin(*input, outPlan.bundle)) {
        outError = *input + " lies inside " + outPlan.bundle + ", which --force would remove";
        return false;
      }
    }
  }
  if (!CheckUpdateOptions(inOptions, outPlan, outError)) return false;
  if (inOptions.compression) {
    CResult<CCompression> compression = CCompression::Parse(*inOptions.compression);
    if (!compression) {
      outError =
          "--compression " + compression.failure().context + ": " + compression.failure().detail;
      return false;
    }
    outPlan.compression = *compression;
  }
  if (inOptions.sign) {
    CResult<std::unique_ptr<CEd25519SecretKey>> signer = ReadPKLPackSecretKey(*inOptions.sign);
    if (!signer) {
      outError = signer.failure().Line();
      return false;
    }
    outPlan.signer = std::move(*signer);
  }
  return FindPKLPackLocations(outPlan.locations, outError);
}

bool SetTime(const std::string& inPath, time_t inTime, std::string& outError) {
  const struct timespec times[2] = {{inTime, 0}, {inTime, 0}};
  if (utimensat(AT_FDCWD, inPath.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) return true;
  outError = PKLPackErrnoMessage(inPath);
  return false;
}

// Compress the folder into a scratch archive, then store its container encoding.
bool StoreFolder(const std::string& inFolder, const CCompression& inCompression,
                 const std::string& inScratchArchive, const std::string& inContainer,
                 std::string& outError) {
  if (!CompressFolder(inFolder, inScratchArchive, inCompression)) {
    outError = PKLPackErrnoMessage("cannot make an archive of " + BaseName(inFolder));
    return false;
  }
  CPKLUtil::DeleteFolder(inFolder);
  bool stored = PKLPackEncodeContainer(inScratchArchive, inContainer, outError);
  CPKLUtil::DeleteFile(inScratchArchive);
  return stored;
}

bool WriteStrings(const PKLPackCreateOptions& inOptions, const PKLBundleLayout& inLayout,
                  std::string& outError) {
  if (!inOptions.strings) {
    for (const PKLDefaultStringsTable& table : PKLDefaultStringsTables()) {
      if (std::optional<CFailure> failure =
              PKLStringsTable::writeNewFile(inLayout.resources(), table.language, table.text())) {
        outError = failure->Line();
        return false;
      }
    }
    return true;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(inOptions.strings->c_str()), closedir);
  if (!dir) {
    outError = PKLPackErrnoMessage(*inOptions.strings);
    return false;
  }
  std::vector<std::string> folders;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.size() > 6 && name.ends_with(PKLBundleLayout::kLanguageFolderExtension) &&
        PKLIsDirectory(*inOptions.strings + "/" + name))
      folders.push_back(name);
  }
  if (folders.empty()) {
    outError = "--strings " + *inOptions.strings + " holds no .lproj folder";
    return false;
  }
  const CTreeCopyOptions copy = PKLPackMirrorOptions(false);
  for (const std::string& name : folders) {
    if (!PKLPackMirrorTree(*inOptions.strings + "/" + name, inLayout.resources() + "/" + name, copy,
                           outError))
      return false;
    // Each table must be one the launcher (or desktop add) reads whole.
    for (const char* fileName :
         {PKLBundleLayout::kStringsFileName, PKLBundleLayout::kInfoPlistStringsFileName}) {
      const std::string table = PKLPathByAppendingComponent(
          PKLPathByAppendingComponent(*inOptions.strings, name), fileName);
      const std::string copied = PKLPathByAppendingComponent(
          PKLPathByAppendingComponent(inLayout.resources(), name), fileName);
      struct stat st;
      if (lstat(copied.c_str(), &st) != 0) continue;
      CResult<std::string> text = PKLReadBundleText(copied, PKLBundleLayout::kTextFileLimit);
      int bad = 0;
      if (text) PKLStringsTable::parse(*text, &bad);
      if (!text || bad > 0) {
        const std::string reason =
            text ? std::to_string(bad) + " entries the launcher would not read"
                 : text.failure().Reason();
        outError = "--strings " + table + ": " + reason;
        return false;
      }
    }
  }
  return true;
}

// The Info folder: --info's files, then Startup.xml from --startup or --exec/--param.
bool StoreInfo(const PKLPackCreateOptions& inOptions, const CreatePlan& inPlan,
               const PKLPackScratchFolder& inStage, const PKLBundleLayout& inLayout,
               std::string& outError) {
  if (!inOptions.exec && !inOptions.param && !inOptions.startup && !inOptions.info) return true;
  const std::string info = inStage / "Info";
  if (inOptions.info) {
    if (!PKLPackMirrorTree(*inOptions.info, info, inPlan.mirror, outError)) return false;
  } else if (!MakeFolder(info, outError)) {
    return false;
  }
  const std::string startup = info + "/Startup.xml";
  bool writesStartup = inOptions.startup || inOptions.exec || inOptions.param;
  if (writesStartup && PKLEntryExists(startup)) {
    outError = "--info " + *inOptions.info + " holds a Startup.xml already";
    return false;
  }
  if (inOptions.startup && !PKLPackCopyFile(*inOptions.startup, startup, 0644, outError))
    return false;
  if ((inOptions.exec || inOptions.param) &&
      !WritePKLPackStartupDescription(startup, inOptions.exec, inOptions.param, outError))
    return false;
  if (PKLEntryExists(startup) && !CheckPKLPackStartupDescription(startup, outError)) return false;
  if ((inOptions.exec || inOptions.param) && !SetTime(startup, inPlan.packTime, outError))
    return false;
  // The folder keeps --info's own time, or takes the pack's when create made it.
  time_t folderTime = inPlan.packTime;
  struct stat given;
  if (inOptions.info && stat(inOptions.info->c_str(), &given) == 0) folderTime = given.st_mtime;
  if (!SetTime(info, folderTime, outError)) return false;
  return StoreFolder(info, inPlan.compression, inStage / "Info.tar",
                     inLayout.resource(PKLBundleResource::informationArchive), outError);
}

bool BuildBundle(const PKLPackCreateOptions& inOptions, const CreatePlan& inPlan,
                 const PKLPackScratchFolder& inStage, const PKLBundleLayout& inLayout,
                 std::vector<std::string>& outWarnings, std::string& outNotice,
                 std::string& outError) {
  // The payload is staged and looked at first: Info.plist records what it needs.
  const std::string stagedData = inStage / "Data";
  if (!PKLPackMirrorTree(inOptions.data, stagedData, inPlan.mirror, outError)) return false;
  PKLPackPayloadSurvey survey;
  if (!SurveyPKLPackPayload(stagedData, inOptions.data, inOptions.copyExternalLinks, survey,
                            outError))
    return false;
  // The startup description comes from the options, from --startup, or from --info's
  // folder.
  std::optional<std::string> program;
  std::optional<std::string> startupFile = inOptions.startup;
  if (!startupFile && inOptions.info) startupFile = *inOptions.info + "/Startup.xml";
  if (!inOptions.exec && !inOptions.param && startupFile && PKLEntryExists(*startupFile))
    outWarnings = PKLPackStartupFileWarnings(stagedData, *startupFile, program);
  else
    outWarnings = PKLPackLaunchWarnings(stagedData, inOptions.exec, inOptions.param, program);
  outWarnings.insert(outWarnings.end(), survey.warnings.begin(), survey.warnings.end());

  const std::string executable = inLayout.executable(inPlan.name);
  if (!MakeFolder(inLayout.root(), outError) || !MakeFolder(inLayout.contents(), outError) ||
      !MakeFolder(inLayout.macOS(), outError) || !MakeFolder(inLayout.resources(), outError) ||
      !PKLPackCopyFile(inPlan.locations.launcher, executable, 0755, outError))
    return false;
  if (symlink(PKLBundleLayout::openerTarget(inPlan.name).c_str(),
              inLayout.opener(inPlan.name).c_str()) != 0) {
    outError = PKLPackErrnoMessage(inLayout.opener(inPlan.name));
    return false;
  }
  if (inPlan.locations.windowModule &&
      (!MakeFolder(inLayout.plugIns(), outError) ||
       !PKLPackCopyFile(*inPlan.locations.windowModule, inLayout.windowModule(), 0755, outError)))
    return false;

  if (!WriteStrings(inOptions, inLayout, outError) ||
      !StoreInfo(inOptions, inPlan, inStage, inLayout, outError))
    return false;
  if (!StoreFolder(stagedData, inPlan.compression, inStage / "Data.tar",
                   inLayout.resource(PKLBundleResource::payloadArchive), outError))
    return false;

  std::string iconFile;
  if (inPlan.icon) {
    std::vector<int> sizes;
    if (!PKLPackStoreIcon(*inOptions.icon, *inPlan.icon, inLayout.resources(), iconFile, sizes,
                          outNotice, outError))
      return false;
  }

  // Info.plist last: it records the digest of every other file, and the signer.
  CResult<PKLDigestList> digests = PKLComputeBundleDigests(inLayout.root());
  if (!digests) {
    outError = digests.failure().Line();
    return false;
  }
  PKLPropertyList properties;
  if (inOptions.identifier)
    properties.setString(PKLBundleLayout::kIdentifierKey, *inOptions.identifier);
  properties.setString(PKLBundleLayout::kExecutableKey, inPlan.name);
  properties.setString(PKLBundleLayout::kNameKey, inPlan.name);
  survey.requirements(program).writeTo(properties);
  properties.setString(PKLBundleLayout::kFileDigestsKey, PKLDigestListText(*digests));
  if (inOptions.keepUnpacked) properties.setBool(PKLBundleLayout::kKeepUnpackedKey, true);
  properties.setBool(PKLBundleLayout::kFailureAlertKey, inOptions.failureAlert);
  if (inPlan.signer)
    properties.setString(PKLBundleLayout::kSignerKey, CPublicKeyLine(inPlan.signer->PublicKey()));
  if (inOptions.appVersion)
    properties.setString(PKLBundleLayout::kShortVersionKey, *inOptions.appVersion);
  if (!iconFile.empty()) properties.setString(PKLBundleLayout::kIconFileKey, iconFile);
  if (inOptions.comment) properties.setString(PKLBundleLayout::kCommentKey, *inOptions.comment);
  if (!inPlan.categories.empty())
    properties.setArray(PKLBundleLayout::kCategoriesKey, inPlan.categories);
  if (!inOptions.mimeTypes.empty())
    properties.setArray(PKLBundleLayout::kMimeTypesKey, inOptions.mimeTypes);
  if (inOptions.terminal) properties.setBool(PKLBundleLayout::kTerminalKey, true);
  // Else the class the payload's own entries give its program, the first in path order.
  if (inOptions.windowClass)
    properties.setString(PKLBundleLayout::kWindowClassKey, *inOptions.windowClass);
  else if (!survey.windowClasses.empty())
    properties.setString(PKLBundleLayout::kWindowClassKey, survey.windowClasses.begin()->second);
  if (inOptions.progressPause)
    properties.setString(PKLBundleLayout::kProgressPauseKey, *inOptions.progressPause);
  if (inOptions.updateUrl) {
    properties.setString(PKLBundleLayout::kUpdateURLKey, *inOptions.updateUrl);
    properties.setString(PKLBundleLayout::kUpdateReleaseKey, inPlan.release);
  }
  if (std::optional<CFailure> failure = properties.writeNewFile(inLayout.infoPlist())) {
    outError = failure->Line();
    return false;
  }
  CResult<PKLPropertyList> readBack = PKLPropertyList::readFile(inLayout.infoPlist());
  if (!readBack) {
    outError = readBack.failure().Line();
    return false;
  }
  if (*readBack != properties) {
    outError = inLayout.infoPlist() + " does not read back as written";
    return false;
  }
  // The signature covers Info.plist's bytes as written.
  if (!inPlan.signer) return true;
  std::optional<CFailure> failure = PKLWriteNewBundleFile(
      inLayout.signature(), CSignatureText(inPlan.signer->Sign(properties.text())) + "\n", 0666);
  if (failure) outError = failure->Line();
  return !failure;
}

}  // namespace

bool PKLPackCreate(const PKLPackArguments& inArguments, std::ostream&, std::string& outError) {
  const PKLPackCreateOptions inOptions(inArguments);
  CreatePlan plan;
  if (!CheckInputs(inOptions, plan, outError)) return false;

  const std::string stagePrefix = "." + BaseName(plan.bundle) + ".pklpack";
  PKLPackScratchFolder stage;
  if (!stage.Make(plan.parent, stagePrefix, outError)) return false;
  struct stat st;
  if (stat(stage.path().c_str(), &st) == 0) {
    plan.mirror.skip = true;
    plan.mirror.skipDevice = st.st_dev;
    plan.mirror.skipInode = st.st_ino;
  }
  PKLBundleLayout layout(stage / "bundle");
  std::string notice;
  std::vector<std::string> warnings;
  if (!BuildBundle(inOptions, plan, stage, layout, warnings, notice, outError)) return false;
  for (const std::string& warning : warnings) std::cerr << "pklpack: warning: " << warning << '\n';
  if (inOptions.strict && !warnings.empty()) {
    outError = std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning" : " warnings") +
               " with --strict: no bundle made";
    return false;
  }
  if (inOptions.oneFile) {
    const std::string file = stage / "one-file";
    if (std::optional<CFailure> failure =
            PKLWriteOneFile(layout.root(), layout.executable(plan.name), file)) {
      outError = failure->Line();
      return false;
    }
    if (!PKLPackMoveIntoPlace(file, plan.bundle, PKLEntryExists(plan.bundle), stage, outError))
      return false;
  } else if (!PKLPackMoveIntoPlace(layout.root(), plan.bundle, PKLEntryExists(plan.bundle), stage,
                                   outError)) {
    return false;
  }
  if (!notice.empty()) std::cerr << "pklpack: " << notice << '\n';
  return true;
}

}  // namespace veltomark_pkl
