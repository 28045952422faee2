/*
 * Defines the two attribute names, which CStartupType compares byte for byte.
 */
#include "PKLStandard/Common/PKLXMLDefine.h"

namespace veltomark_pkl {

const char* const ATTR_EXEC = "Exec";
const char* const ATTR_PARAM = "Param";

}  // namespace veltomark_pkl
