// The staged payload folder looked at as the launcher will see it once unpacked: its
// size, what its ELF programs need of the machine, and the symbolic links that lead
// outside it, which the bundle would otherwise carry as dangling or as depending on
// the packing machine. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundleRequirements.h"
#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

struct PKLPackPayloadSurvey {
  std::uint64_t bytes = 0;    // of the regular files
  std::uint64_t entries = 0;  // every entry, the payload folder itself included
  std::map<std::string, std::string> architectures;  // machine name -> one file built for it
  std::map<std::string, std::string> elfFiles;       // path below the payload -> machine name
  std::optional<std::string> glibcVersion;           // the newest any ELF file needs
  std::string glibcFile;                             // a file that needs it
  std::vector<std::string> warnings;                 // one line each
  // The window class each desktop entry of the payload gives its program
  // (StartupWMClass), by the entry's path below the payload.
  std::map<std::string, std::string> windowClasses;

  // The requirements to record; inProgram (a path below the payload) decides the
  // architecture when the payload holds programs for several.
  PKLBundleRequirements requirements(const std::optional<std::string>& inProgram) const;
};

// Surveys inStage, the staged copy of the payload folder inSource (shown as "Data/..."
// in warnings). With inCopyExternalLinks, a link that is absolute or leads outside
// the payload is replaced in the stage by a copy of what it leads to (the source is
// never changed); a link that leads nowhere stays and is warned about. The failure
// (context: the stage, or the entry shown as "Data/...") when the stage cannot be read or
// a copy fails.
std::optional<CFailure> SurveyPKLPackPayload(const std::string& inStage,
                                             const std::string& inSource, bool inCopyExternalLinks,
                                             PKLPackPayloadSurvey& outSurvey);

}  // namespace veltomark_pkl
