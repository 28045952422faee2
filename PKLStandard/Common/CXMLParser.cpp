#include "PKLStandard/Common/CXMLParser.h"

#include "PKLStandard/Linux/CLibXMLParser.h"

namespace veltomark_pkl {

CXMLParser* CXMLParser::s_DefaultParser = nullptr;

CXMLParser::~CXMLParser() = default;

CXMLParser* CXMLParser::GetDefaultParser() {
  if (s_DefaultParser == nullptr) s_DefaultParser = new CLibXMLParser();
  return s_DefaultParser;
}

void CXMLParser::Finalize() {
  delete s_DefaultParser;
  s_DefaultParser = nullptr;
}

}  // namespace veltomark_pkl
