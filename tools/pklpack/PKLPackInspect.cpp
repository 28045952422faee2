// pklpack info and pklpack list: reading a bundle without running or changing it.
#include <sys/stat.h>

#include <memory>

#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Linux/CPKLUtil.h"
#include "tools/pklpack/PKLPackBundleLayout.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackContainerArchive.h"
#include "tools/pklpack/PKLPackContainerFile.h"
#include "tools/pklpack/PKLPackPropertyList.h"
#include "tools/pklpack/PKLPackScratchFolder.h"

namespace veltomark_pkl {

namespace {

bool Exists(const std::string& inPath) {
  struct stat st;
  return lstat(inPath.c_str(), &st) == 0;
}

bool ReadBundleProperties(const PKLPackBundleLayout& inLayout, PKLPackPropertyEntries& outEntries,
                          std::string& outError) {
  if (!Exists(inLayout.infoPlist())) {
    outError = inLayout.root + " is not a bundle (no Contents/Info.plist)";
    return false;
  }
  return ReadPKLPackPropertyList(inLayout.infoPlist(), outEntries, outError);
}

std::string Lookup(const PKLPackPropertyEntries& inEntries, const std::string& inKey) {
  for (const auto& [key, value] : inEntries)
    if (key == inKey) return value;
  return "";
}

void PrintField(std::ostream& outText, const char* inKey, const std::string& inValue) {
  outText << inKey << ':' << (inValue.empty() ? "" : " ") << inValue << '\n';
}

// Exec and Param as the launcher would read them: the information archive decoded
// and unpacked in a scratch folder, Info/Startup.xml read with the same loader.
bool ReadStartup(const PKLPackBundleLayout& inLayout, std::string& outExec, std::string& outParam,
                 std::string& outError) {
  if (!Exists(inLayout.infoArchive())) return true;
  const std::string temporary = PKLPackScratchFolder::TemporaryDirectory();
  PKLPackScratchFolder::SweepAbandoned(temporary, "pklpack-info");
  PKLPackScratchFolder scratch;
  if (!scratch.Make(temporary, "pklpack-info", outError)) return false;
  if (!PKLPackDecodeContainer(inLayout.infoArchive(), scratch / "Info.dat", outError)) return false;
  if (!CPKLUtil::Extract(scratch / "Info.dat", scratch.path())) {
    outError = inLayout.infoArchive() + ": not a readable archive";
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

bool PKLPackInfo(const std::string& inBundle, std::ostream& outText, std::string& outError) {
  PKLPackBundleLayout layout(inBundle);
  PKLPackPropertyEntries properties;
  if (!ReadBundleProperties(layout, properties, outError)) return false;
  std::string exec, param;
  if (!ReadStartup(layout, exec, param, outError)) return false;
  PrintField(outText, "identifier", Lookup(properties, PKLPackBundleLayout::kIdentifierKey));
  PrintField(outText, "name", Lookup(properties, PKLPackBundleLayout::kNameKey));
  PrintField(outText, "Exec", exec);
  PrintField(outText, "Param", param);
  return true;
}

bool PKLPackList(const std::string& inBundle, std::ostream& outText, std::string& outError) {
  PKLPackBundleLayout layout(inBundle);
  PKLPackPropertyEntries properties;
  if (!ReadBundleProperties(layout, properties, outError)) return false;
  for (const std::string& container : {layout.infoArchive(), layout.dataArchive()}) {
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
