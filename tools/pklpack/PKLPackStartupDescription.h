// Info/Startup.xml as pklpack writes it: a root element "Startup" holding exactly
// the attributes Exec and Param that were given, with the values as given ("$Data$"
// stays literal; the launcher replaces it). Main thread only (XML layer).
#pragma once

#include <optional>
#include <string>

namespace veltomark_pkl {

// Whether the text is UTF-8 made only of characters an XML document can carry.
bool IsPKLPackXMLText(const std::string& inText);

// Writes the description and reads it back through the launcher's own loader, so a
// value that would not arrive unchanged is an error. False, with a message, on failure.
bool WritePKLPackStartupDescription(const std::string& inPath,
                                    const std::optional<std::string>& inExec,
                                    const std::optional<std::string>& inParam,
                                    std::string& outError);

// Whether the launcher can start what Exec names: empty (no program named, the
// payload folder is scanned), or an absolute path once "$Data$" is replaced by the
// payload folder's absolute path. A relative Exec would be looked up in whatever
// folder the user opens the bundle from, so the launcher never starts one.
bool IsPKLPackStartableExec(const std::string& inExec);

// Reads the description at inPath and checks its Exec as above. False, with a
// message, when it names a relative program; a description the launcher cannot read
// names none (the payload folder is scanned) and passes.
bool CheckPKLPackStartupDescription(const std::string& inPath, std::string& outError);

}  // namespace veltomark_pkl
