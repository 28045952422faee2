/*
 * Keeps its own copy of a text; Clone goes through the factory so that the copy also gets kind
 * XMLKIND_TEXT, which an element's text lookup requires.
 */
#include "PKLStandard/Common/CXMLText.h"

namespace veltomark_pkl {

CXMLText::CXMLText() = default;

CXMLText::~CXMLText() = default;

void CXMLText::SetStringValue(const char* inValue) {
  m_Value = inValue;
}

const char* CXMLText::GetStringValue() const {
  return m_Value.c_str();
}

const std::string& CXMLText::GetStringValueString() const {
  return m_Value;
}

CXMLText* CXMLText::Clone() const {
  return static_cast<CXMLText*>(CreateTextWithStringValue(m_Value.c_str()));
}

}  // namespace veltomark_pkl
