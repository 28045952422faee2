/*
 * Ends the default parser's life; resetting the pointer allows Finalize to be repeated and a new
 * parser to be made.
 */
#include "PKLStandard/Common/CXMLParser.h"

namespace veltomark_pkl {

CXMLParser* CXMLParser::s_DefaultParser = nullptr;

CXMLParser::~CXMLParser() = default;

void CXMLParser::Finalize() {
  delete s_DefaultParser;
  s_DefaultParser = nullptr;
}

}  // namespace veltomark_pkl
