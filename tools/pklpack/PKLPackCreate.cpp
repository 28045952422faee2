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
#include "tools/pklpack/PKLPackFailure.h"
#include "tools/pklpack/PKLPackIcon.h"
#include "tools/pklpack/PKLPackKeyFiles.h"
#include "tools/pklpack/PKLPackLaunchChecks.h"
#include "tools/pklpack/PKLPackLocations.h"
#include "tools/pklpack/PKLPackMoveIntoPlace.h"
#include "tools/pklpack/PKLPackNewFile.h"
#include "tools/pklpack/PKLPackPayloadSurvey.h"
#include "tools/pklpack/PKLPackScratchFolder.h"
#include "tools/pklpack/PKLPackStartupDescription.h"
#include "tools/pklpack/PKLPackTreeMirror.h"

namespace veltomark_pkl {

namespace {

using Option = PKLPackOptionName;

std::optional<CFailure> MakeFolder(const std::string& inPath) {
  if (mkdir(inPath.c_str(), 0777) == 0) return std::nullopt;
  return CFailure(CFailureKind::system, errno, inPath);
}

// Whether inInner is inOuter or lies below it, after resolving links.
bool LiesWithin(const std::string& inInner, const std::string& inOuter) {
  // The error_code forms keep a missing path from throwing; a path that cannot be resolved counts
  // as not inside.
  std::error_code error;
  auto inner = std::filesystem::canonical(inInner, error);
  if (error) return false;
  auto outer = std::filesystem::canonical(inOuter, error);
  if (error) return false;
  // Compares whole path components, not characters: /a/app2 is not within /a/app because the last
  // parts differ, while /a/app/x is, since all of outer's parts are matched.
  auto [end, unused] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

// Gives an empty string for a path that ends in a slash, so the bundle path is passed here after
// its slashes are removed.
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
  bool keepUnpacked = false;    // kept unpacked between launches
  bool failureAlert = true;     // a program that fails at once is shown in an alert
  bool offerMenuEntry = false;  // the first launch with a display offers a menu entry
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
        offerMenuEntry(inArguments.flag(Option::kOfferMenuEntry)),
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

// The failure of an option's value, named with the option: "--icon PATH: why".
CFailure OptionFailure(const char* inOption, CFailure inFailure) {
  inFailure.context = std::string(inOption) + " " + inFailure.context;
  return inFailure;
}

// A one-line text for Info.plist: UTF-8 without control characters.
bool IsOneLineText(const std::string& inText) {
  return IsXMLText(inText) && std::none_of(inText.begin(), inText.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x20;
         });
}

// The desktop options: an image for --icon, main categories, MIME types, one-line
// texts and a pause the launcher reads.
std::optional<CFailure> CheckDesktopOptions(const PKLPackCreateOptions& inOptions,
                                            CreatePlan& ioPlan) {
  if (inOptions.icon) {
    CResult<PKLIconImage> image = PKLReadIconImage(*inOptions.icon, true);
    if (!image) return OptionFailure(Option::kIcon, image.failure());
    ioPlan.icon = *image;
  }
  for (const std::string& category : inOptions.categories) {
    if (!IsPKLMainCategory(category))
      return PKLPackBadInput(
          "--category " + category +
          ": not a main category (AudioVideo, Audio, Video, Development, Education, "
          "Game, Graphics, Network, Office, Science, Settings, System, Utility)");
  }
  ioPlan.categories = PKLCompleteCategories(inOptions.categories);
  for (const std::string& type : inOptions.mimeTypes) {
    if (!IsPKLMimeType(type))
      return PKLPackBadInput("--mime-type " + type + ": not a MIME type (type/subtype)");
  }
  for (const auto& [value, what] : {std::pair{&inOptions.comment, Option::kComment},
                                    {&inOptions.appVersion, Option::kAppVersion}}) {
    if (*value && (value->value().empty() || !IsOneLineText(**value)))
      return PKLPackBadInput(std::string(what) + " must be one line of UTF-8 text");
  }
  if (inOptions.windowClass && !IsPKLWindowClass(*inOptions.windowClass))
    return PKLPackBadInput("--wm-class " + *inOptions.windowClass +
                           " is not a window class (printable ASCII, at most 255 bytes)");
  if (inOptions.progressPause && !PKLBundle::progressPauseTenths(*inOptions.progressPause))
    return PKLPackBadInput("--progress-pause " + *inOptions.progressPause +
                           ": not a number of seconds from 0 to 5 in tenths (0, 0.5, 2)");
  return std::nullopt;
}

// --update-url: an http or https folder address, for a signed bundle with an identifier;
// the release number given, else SOURCE_DATE_EPOCH, else the time now, so that each
// build numbers above the one before.
std::optional<CFailure> CheckUpdateOptions(const PKLPackCreateOptions& inOptions,
                                           CreatePlan& ioPlan) {
  if (!inOptions.updateUrl) {
    if (inOptions.release)
      return PKLPackBadInput(std::string(Option::kRelease) + " needs " + Option::kUpdateUrl);
    return std::nullopt;
  }
  const std::string& url = *inOptions.updateUrl;
  if (!PKLHttpClient::IsHttpUrl(url) || !IsOneLineText(url) || url.find(' ') != std::string::npos)
    return PKLPackBadInput(std::string(Option::kUpdateUrl) + " " + url +
                           ": not an http or https address");
  if (!inOptions.sign || !inOptions.identifier)
    return PKLPackBadInput(std::string(Option::kUpdateUrl) + " needs " + Option::kSign + " and " +
                           Option::kId + ": updates are checked against the bundle's signer");
  if (inOptions.release) {
    const std::string& text = *inOptions.release;
    if (text.empty() || text.size() > 19 || text[0] == '0' ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return PKLPackBadInput(std::string(Option::kRelease) + " " + text +
                             ": not a release number (1, 2, ...)");
    ioPlan.release = text;
  } else {
    ioPlan.release = std::to_string(CSourceDateEpoch().value_or(time(nullptr)));
  }
  return std::nullopt;
}

std::optional<CFailure> CheckInputs(const PKLPackCreateOptions& inOptions, CreatePlan& outPlan) {
  outPlan.bundle = inOptions.bundle;
  while (outPlan.bundle.size() > 1 && outPlan.bundle.back() == '/') outPlan.bundle.pop_back();
  std::filesystem::path bundlePath(outPlan.bundle);
  std::string base = bundlePath.filename().string();
  if (!IsComponent(base)) return PKLPackBadInput("not a bundle path: " + inOptions.bundle);
  outPlan.parent = bundlePath.has_parent_path() ? bundlePath.parent_path().string() : ".";
  if (inOptions.name) {
    outPlan.name = *inOptions.name;
  } else {
    outPlan.name =
        base.size() > 4 && base.ends_with(".app") ? base.substr(0, base.size() - 4) : base;
  }
  if (!IsComponent(outPlan.name))
    return PKLPackBadInput("not a usable bundle name: " + outPlan.name);
  for (const auto& [value, what] : {std::pair{&inOptions.exec, Option::kExec},
                                    {&inOptions.param, Option::kParam},
                                    {&inOptions.identifier, Option::kId}}) {
    if (*value && !IsXMLText(**value))
      return PKLPackBadInput(std::string(what) +
                             " holds control characters or bytes that are not UTF-8");
  }
  if (!IsXMLText(outPlan.name))
    return PKLPackBadInput("the bundle name holds control characters or bytes that are not UTF-8");
  if (inOptions.identifier && inOptions.identifier->empty())
    return PKLPackBadInput("--id is empty");
  if (inOptions.offerMenuEntry &&
      !(inOptions.identifier && IsPKLDesktopIdentifier(*inOptions.identifier)))
    return PKLPackBadInput(std::string(Option::kOfferMenuEntry) +
                           " needs an --id that can name a menu entry (letters, digits, '.', "
                           "'_' and '-')");
  struct stat data;
  if (stat(inOptions.data.c_str(), &data) != 0 || !S_ISDIR(data.st_mode))
    return PKLPackBadInput("--data " + inOptions.data + ": not a folder");
  outPlan.packTime = CSourceDateEpoch().value_or(data.st_mtime);
  if (inOptions.info && !PKLIsDirectory(*inOptions.info))
    return PKLPackBadInput("--info " + *inOptions.info + ": not a folder");
  if (inOptions.strings && !PKLIsDirectory(*inOptions.strings))
    return PKLPackBadInput("--strings " + *inOptions.strings + ": not a folder");
  if (inOptions.startup) {
    struct stat st;
    if (stat(inOptions.startup->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return PKLPackBadInput("--startup " + *inOptions.startup + ": not a file");
  }
  if (std::optional<CFailure> failure = CheckDesktopOptions(inOptions, outPlan)) return failure;
  if (!PKLIsDirectory(outPlan.parent)) return PKLPackBadInput(outPlan.parent + ": no such folder");
  if (PKLEntryExists(outPlan.bundle)) {
    if (!inOptions.force)
      return PKLPackBadInput(outPlan.bundle + " exists; use --force to replace it");
    // Replacing the bundle removes it: refuse when an input lives inside it.
    for (const std::optional<std::string>& input :
         {std::optional<std::string>(inOptions.data), inOptions.info, inOptions.strings,
          inOptions.startup, inOptions.icon}) {
      if (input && LiesWithin(*input, outPlan.bundle))
        return PKLPackBadInput(*input + " lies inside " + outPlan.bundle +
                               ", which --force would remove");
    }
  }
  if (std::optional<CFailure> failure = CheckUpdateOptions(inOptions, outPlan)) return failure;
  if (inOptions.compression) {
    CResult<CCompression> compression = CCompression::Parse(*inOptions.compression);
    if (!compression) return OptionFailure(Option::kCompression, compression.failure());
    outPlan.compression = *compression;
  }
  if (inOptions.sign) {
    CResult<std::unique_ptr<CEd25519SecretKey>> signer = ReadPKLPackSecretKey(*inOptions.sign);
    if (!signer) return signer.failure();
    outPlan.signer = std::move(*signer);
  }
  CResult<PKLPackLocations> locations = FindPKLPackLocations();
  if (!locations) return locations.failure();
  outPlan.locations = std::move(*locations);
  return std::nullopt;
}

std::optional<CFailure> SetTime(const std::string& inPath, time_t inTime) {
  const struct timespec times[2] = {{inTime, 0}, {inTime, 0}};
  if (utimensat(AT_FDCWD, inPath.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
  return CFailure(CFailureKind::system, errno, inPath);
}

// Compress the folder into a scratch archive, then store its container encoding.
std::optional<CFailure> StoreFolder(const std::string& inFolder, const CCompression& inCompression,
                                    const std::string& inScratchArchive,
                                    const std::string& inContainer) {
  if (!CompressFolder(inFolder, inScratchArchive, inCompression))
    return CFailure(CFailureKind::system, errno, "cannot make an archive of " + BaseName(inFolder));
  CPKLUtil::DeleteFolder(inFolder);
  std::optional<CFailure> failure = PKLPackEncodeContainer(inScratchArchive, inContainer);
  CPKLUtil::DeleteFile(inScratchArchive);
  return failure;
}

std::optional<CFailure> WriteStrings(const PKLPackCreateOptions& inOptions,
                                     const PKLBundleLayout& inLayout) {
  if (!inOptions.strings) {
    for (const PKLDefaultStringsTable& table : PKLDefaultStringsTables())
      if (std::optional<CFailure> failure =
              PKLStringsTable::writeNewFile(inLayout.resources(), table.language, table.text()))
        return failure;
    return std::nullopt;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(inOptions.strings->c_str()), closedir);
  if (!dir) return CFailure(CFailureKind::system, errno, *inOptions.strings);
  std::vector<std::string> folders;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.size() > 6 && name.ends_with(PKLBundleLayout::kLanguageFolderExtension) &&
        PKLIsDirectory(*inOptions.strings + "/" + name))
      folders.push_back(name);
  }
  if (folders.empty())
    return PKLPackBadInput("--strings " + *inOptions.strings + " holds no .lproj folder");
  const CTreeCopyOptions copy = PKLPackMirrorOptions(false);
  for (const std::string& name : folders) {
    if (std::optional<CFailure> failure = PKLPackMirrorTree(
            *inOptions.strings + "/" + name, inLayout.resources() + "/" + name, copy))
      return failure;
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
      if (!text) {
        // Named as the table given, not its copy.
        CFailure failure = text.failure();
        failure.context = "--strings " + table;
        return failure;
      }
      int bad = 0;
      PKLStringsTable::parse(*text, &bad);
      if (bad > 0)
        return PKLPackBadInput("--strings " + table,
                               std::to_string(bad) + " entries the launcher would not read");
    }
  }
  return std::nullopt;
}

// The Info folder: --info's files, then Startup.xml from --startup or --exec/--param.
std::optional<CFailure> StoreInfo(const PKLPackCreateOptions& inOptions, const CreatePlan& inPlan,
                                  const PKLPackScratchFolder& inStage,
                                  const PKLBundleLayout& inLayout) {
  if (!inOptions.exec && !inOptions.param && !inOptions.startup && !inOptions.info)
    return std::nullopt;
  const std::string info = inStage / "Info";
  if (std::optional<CFailure> failure =
          inOptions.info ? PKLPackMirrorTree(*inOptions.info, info, inPlan.mirror)
                         : MakeFolder(info))
    return failure;
  const std::string startup = info + "/Startup.xml";
  const bool writesStartup = inOptions.startup || inOptions.exec || inOptions.param;
  if (writesStartup && PKLEntryExists(startup))
    return PKLPackBadInput("--info " + *inOptions.info + " holds a Startup.xml already");
  if (inOptions.startup)
    if (std::optional<CFailure> failure = PKLPackCopyFile(*inOptions.startup, startup, 0644))
      return failure;
  if (inOptions.exec || inOptions.param)
    if (std::optional<CFailure> failure =
            WritePKLPackStartupDescription(startup, inOptions.exec, inOptions.param))
      return failure;
  if (PKLEntryExists(startup))
    if (std::optional<CFailure> failure = CheckPKLPackStartupDescription(startup)) return failure;
  if (inOptions.exec || inOptions.param)
    if (std::optional<CFailure> failure = SetTime(startup, inPlan.packTime)) return failure;
  // The folder keeps --info's own time, or takes the pack's when create made it.
  time_t folderTime = inPlan.packTime;
  struct stat given;
  if (inOptions.info && stat(inOptions.info->c_str(), &given) == 0) folderTime = given.st_mtime;
  if (std::optional<CFailure> failure = SetTime(info, folderTime)) return failure;
  return StoreFolder(info, inPlan.compression, inStage / "Info.tar",
                     inLayout.resource(PKLBundleResource::informationArchive));
}

// The launcher, its opener and the window module in the bundle's folders.
std::optional<CFailure> StorePrograms(const CreatePlan& inPlan, const PKLBundleLayout& inLayout) {
  for (const std::string& folder :
       {inLayout.root(), inLayout.contents(), inLayout.macOS(), inLayout.resources()})
    if (std::optional<CFailure> failure = MakeFolder(folder)) return failure;
  if (std::optional<CFailure> failure =
          PKLPackCopyFile(inPlan.locations.launcher, inLayout.executable(inPlan.name), 0755))
    return failure;
  if (symlink(PKLBundleLayout::openerTarget(inPlan.name).c_str(),
              inLayout.opener(inPlan.name).c_str()) != 0)
    return CFailure(CFailureKind::system, errno, inLayout.opener(inPlan.name));
  if (!inPlan.locations.windowModule) return std::nullopt;
  if (std::optional<CFailure> failure = MakeFolder(inLayout.plugIns())) return failure;
  return PKLPackCopyFile(*inPlan.locations.windowModule, inLayout.windowModule(), 0755);
}

std::optional<CFailure> BuildBundle(const PKLPackCreateOptions& inOptions, const CreatePlan& inPlan,
                                    const PKLPackScratchFolder& inStage,
                                    const PKLBundleLayout& inLayout,
                                    std::vector<std::string>& outWarnings, std::string& outNotice) {
  // The payload is staged and looked at first: Info.plist records what it needs.
  const std::string stagedData = inStage / "Data";
  if (std::optional<CFailure> failure =
          PKLPackMirrorTree(inOptions.data, stagedData, inPlan.mirror))
    return failure;
  PKLPackPayloadSurvey survey;
  if (std::optional<CFailure> failure =
          SurveyPKLPackPayload(stagedData, inOptions.data, inOptions.copyExternalLinks, survey))
    return failure;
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

  if (std::optional<CFailure> failure = StorePrograms(inPlan, inLayout)) return failure;
  if (std::optional<CFailure> failure = WriteStrings(inOptions, inLayout)) return failure;
  if (std::optional<CFailure> failure = StoreInfo(inOptions, inPlan, inStage, inLayout))
    return failure;
  if (std::optional<CFailure> failure =
          StoreFolder(stagedData, inPlan.compression, inStage / "Data.tar",
                      inLayout.resource(PKLBundleResource::payloadArchive)))
    return failure;

  std::string iconFile;
  if (inPlan.icon) {
    std::vector<int> sizes;
    if (std::optional<CFailure> failure = PKLPackStoreIcon(
            *inOptions.icon, *inPlan.icon, inLayout.resources(), iconFile, sizes, outNotice))
      return failure;
  }

  // Info.plist last: it records the digest of every other file, and the signer.
  CResult<PKLDigestList> digests = PKLComputeBundleDigests(inLayout.root());
  if (!digests) return digests.failure();
  PKLPropertyList properties;
  if (inOptions.identifier)
    properties.setString(PKLBundleLayout::kIdentifierKey, *inOptions.identifier);
  properties.setString(PKLBundleLayout::kExecutableKey, inPlan.name);
  properties.setString(PKLBundleLayout::kNameKey, inPlan.name);
  survey.requirements(program).writeTo(properties);
  properties.setString(PKLBundleLayout::kFileDigestsKey, PKLDigestListText(*digests));
  if (inOptions.keepUnpacked) properties.setBool(PKLBundleLayout::kKeepUnpackedKey, true);
  properties.setBool(PKLBundleLayout::kFailureAlertKey, inOptions.failureAlert);
  if (inOptions.offerMenuEntry) properties.setBool(PKLBundleLayout::kOfferMenuEntryKey, true);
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
  if (std::optional<CFailure> failure = properties.writeNewFile(inLayout.infoPlist()))
    return failure;
  CResult<PKLPropertyList> readBack = PKLPropertyList::readFile(inLayout.infoPlist());
  if (!readBack) return readBack.failure();
  if (*readBack != properties)
    return PKLPackBadInput(inLayout.infoPlist() + " does not read back as written");
  // The signature covers Info.plist's bytes as written.
  if (!inPlan.signer) return std::nullopt;
  return PKLWriteNewBundleFile(inLayout.signature(),
                               CSignatureText(inPlan.signer->Sign(properties.text())) + "\n", 0666);
}

}  // namespace

std::optional<PKLPackFailure> PKLPackCreate(const PKLPackArguments& inArguments, std::ostream&) {
  const PKLPackCreateOptions inOptions(inArguments);
  CreatePlan plan;
  if (std::optional<CFailure> failure = CheckInputs(inOptions, plan)) return failure;

  const std::string stagePrefix = "." + BaseName(plan.bundle) + ".pklpack";
  PKLPackScratchFolder stage;
  if (std::optional<CFailure> failure = stage.Make(plan.parent, stagePrefix)) return failure;
  struct stat st;
  if (stat(stage.path().c_str(), &st) == 0) {
    plan.mirror.skip = true;
    plan.mirror.skipDevice = st.st_dev;
    plan.mirror.skipInode = st.st_ino;
  }
  PKLBundleLayout layout(stage / "bundle");
  std::string notice;
  std::vector<std::string> warnings;
  if (std::optional<CFailure> failure =
          BuildBundle(inOptions, plan, stage, layout, warnings, notice))
    return failure;
  for (const std::string& warning : warnings) std::cerr << "pklpack: warning: " << warning << '\n';
  if (inOptions.strict && !warnings.empty())
    return PKLPackBadInput(std::to_string(warnings.size()) +
                           (warnings.size() == 1 ? " warning" : " warnings") +
                           " with --strict: no bundle made");
  std::string built = layout.root();
  if (inOptions.oneFile) {
    built = stage / "one-file";
    if (std::optional<CFailure> failure =
            PKLWriteOneFile(layout.root(), layout.executable(plan.name), built))
      return failure;
  }
  if (std::optional<CFailure> failure =
          PKLPackMoveIntoPlace(built, plan.bundle, PKLEntryExists(plan.bundle), stage))
    return failure;
  if (!notice.empty()) std::cerr << "pklpack: " << notice << '\n';
  return std::nullopt;
}

}  // namespace veltomark_pkl
