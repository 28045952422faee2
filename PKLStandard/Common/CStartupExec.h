// The one reading of a startup description's Exec, shared by the launcher and by every
// check and warning of the packager: "$Data$" stands for the unpacked payload folder
// wherever it appears, and the program is the path that results, which must be
// absolute; an empty Exec leaves the choice to the scan of the payload folder.
#pragma once

#include <string>

namespace veltomark_pkl {

inline constexpr const char* kStartupDataPlaceholder = "$Data$";
// The payload folder's name beside Info/ in an unpacked bundle.
inline constexpr const char* kStartupDataFolderName = "Data";

struct CExecReading {
  enum class Kind {
    empty,          // nothing given: the first program of the payload folder
    inPayload,      // "$Data$" or "$Data$/<path>": the payload folder or a path in it
    besidePayload,  // "$Data$<more>" without a slash: a name beside the payload folder
    absolute,       // "/<path>": a path on the opening machine
    relative,       // anything else: never started (it would be looked up in the current folder)
  };
  Kind kind = Kind::empty;
  // For inPayload, the path below the payload folder ("" for the folder itself).
  std::string inPayloadPath;
};

CExecReading CReadExec(const std::string& inExec);

// inExec with every "$Data$" replaced by inDataFolder: the program's path.
std::string CExecProgramPath(const std::string& inExec, const std::string& inDataFolder);

}  // namespace veltomark_pkl
