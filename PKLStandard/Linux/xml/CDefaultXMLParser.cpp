// The platform's choice of the default parser: libxml2.
#include "PKLStandard/Common/CXMLParser.h"
#include "PKLStandard/Linux/xml/CLibXMLParser.h"

namespace veltomark_pkl {

CXMLParser* CXMLParser::GetDefaultParser() {
  if (s_DefaultParser == nullptr) s_DefaultParser = new CLibXMLParser();
  return s_DefaultParser;
}

}  // namespace veltomark_pkl
