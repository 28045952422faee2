// pklpack info and pklpack list: reading a bundle without running or changing it.
#include <sys/stat.h>

#include <memory>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackContainerArchive.h"
#include "tools/pklpack/PKLPackContainerFile.h"
#include "tools/pklpack/PKLPackScratchFolder.h"

namespace veltomark_pkl {

namespace {

bool Exists(const std::string& inPath) {
  struct stat st;
  return lstat(inPath.c_str(), &st) == 0;
}

// The bundle as the launcher reads it; one whose Info.plist is missing or unreadable
// is refused.
std::unique_ptr<PKLBundle> OpenBundle(const std::string& inPath, std::string& outError) {
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(inPath);
  if (!bundle || bundle->infoState() == PKLBundle::InfoState::absent) {
    outError = inPath + " is not a bundle (no Contents/Info.plist)";
    return nullptr;
  }
  if (bundle->infoState() == PKLBundle::InfoState::unreadable) {
    outError = bundle->infoReason();
    return nullptr;
  }
  return bundle;
}

void PrintField(std::ostream& outText, const char* inKey, const std::string& inValue) {
  outText << inKey << ':' << (inValue.empty() ? "" : " ") << inValue << '\n';
}

// Exec and Param as the launcher would read them: the information archive decoded
// and unpacked in a scratch folder, Info/Startup.xml read with the same loader.
bool ReadStartup(const PKLBundle& inBundle, std::string& outExec, std::string& outParam,
                 std::string& outError) {
  const std::string container = inBundle.pathForResource(PKLBundleResource::informationArchive);
  if (!Exists(container)) return true;
  const std::string temporary = PKLPackScratchFolder::TemporaryDirectory();
  PKLPackScratchFolder scratch;
  if (!scratch.Make(temporary, "pklpack-info", outError)) return false;
  if (!PKLPackDecodeContainer(container, scratch / "Info.dat", outError)) return false;
  if (!CPKLUtil::Extract(scratch / "Info.dat", scratch.path())) {
    outError = container + ": not a readable archive";
    return false;
  }
  std::unique_ptr<CStartupType> startup(
      CPKLXMLLoader::LoadStartupXML(scratch / "Info/Startup.xml"));
  if (startup) {
    outExec = startup->m_Exec;
    outParam = startup->m_Param;
  }
  return true;
}

}  // namespace

bool PKLPackInfo(const PKLPackArguments& inArguments, std::ostream& outText,
                 std::string& outError) {
  const std::string& inBundle = inArguments.operands.at(0);
  std::unique_ptr<PKLBundle> bundle = OpenBundle(inBundle, outError);
  if (!bundle) return false;
  std::string exec, param;
  if (!ReadStartup(*bundle, exec, param, outError)) return false;
  PrintField(outText, "identifier", bundle->bundleIdentifier().value_or(""));
  PrintField(outText, "name",
             bundle->objectForInfoDictionaryKey(PKLBundleLayout::kNameKey).value_or(""));
  PrintField(outText, "Exec", exec);
  PrintField(outText, "Param", param);
  return true;
}

bool PKLPackList(const PKLPackArguments& inArguments, std::ostream& outText,
                 std::string& outError) {
  const std::string& inBundle = inArguments.operands.at(0);
  std::unique_ptr<PKLBundle> bundle = OpenBundle(inBundle, outError);
  if (!bundle) return false;
  for (PKLBundleResource resource :
       {PKLBundleResource::informationArchive, PKLBundleResource::payloadArchive}) {
    const std::string container = bundle->pathForResource(resource);
    if (!Exists(container)) continue;
    bool read = ReadPKLPackContainerArchive(
        container,
        [&outText](const PKLPackArchiveEntry& inEntry) {
          outText << inEntry.path;
          if (!inEntry.symlinkTarget.empty()) outText << " -> " << inEntry.symlinkTarget;
          if (!inEntry.hardlinkTarget.empty()) outText << " link to " << inEntry.hardlinkTarget;
          outText << '\n';
        },
        outError);
    if (!read) return false;
  }
  return true;
}

}  // namespace veltomark_pkl
