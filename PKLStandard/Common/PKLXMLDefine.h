// Names of the startup description's attributes on its root element.
#pragma once

namespace veltomark_pkl {

extern const char* const ATTR_EXEC;   // "Exec": the program to start
extern const char* const ATTR_PARAM;  // "Param": its one argument

}  // namespace veltomark_pkl
