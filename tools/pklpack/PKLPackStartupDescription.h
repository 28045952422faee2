// Info/Startup.xml as pklpack writes it: a root element "Startup" holding exactly
// the attributes Exec and Param that were given, with the values as given ("$Data$"
// stays literal; the launcher replaces it). Main thread only (XML layer).
#pragma once

#include <optional>
#include <string>

#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

// Writes the description and reads it back through the launcher's own loader, so a
// value that would not arrive unchanged is an error; the failure ("cannot write P", "P
// does not read back as written") when it does not read back as given.
std::optional<CFailure> WritePKLPackStartupDescription(const std::string& inPath,
                                                       const std::optional<std::string>& inExec,
                                                       const std::optional<std::string>& inParam);

// Reads the description at inPath and checks that the launcher can start what its Exec
// names (CStartupExec.h): nothing (the payload folder is scanned), the payload folder
// or a path in it, or an absolute path. The failure (badInput) for a relative program
// (it would be looked up in whatever folder the user opens the bundle from, so the
// launcher never starts one) and for "$Data$<name>", a file beside the payload folder;
// a description the launcher cannot read names none and passes.
std::optional<CFailure> CheckPKLPackStartupDescription(const std::string& inPath);

}  // namespace veltomark_pkl
