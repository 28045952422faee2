/*
 * Keeps its own copies of an attribute's name and value; a character pointer from a getter lasts
 * only until the next set or the node's deletion.
 */
#include "PKLStandard/Common/CXMLAttribute.h"

namespace veltomark_pkl {

CXMLAttribute::CXMLAttribute() = default;

CXMLAttribute::~CXMLAttribute() = default;

void CXMLAttribute::SetName(const char* inName) {
  m_Name = inName;
}

const char* CXMLAttribute::GetName() const {
  return m_Name.c_str();
}

const std::string& CXMLAttribute::GetNameString() const {
  return m_Name;
}

void CXMLAttribute::SetStringValue(const char* inValue) {
  m_Value = inValue;
}

const char* CXMLAttribute::GetStringValue() const {
  return m_Value.c_str();
}

const std::string& CXMLAttribute::GetStringValueString() const {
  return m_Value;
}

CXMLAttribute* CXMLAttribute::Clone() const {
  // The factory's return type is CXMLNode, but the object it builds is a CXMLAttribute, so the
  // static downcast holds.
  return static_cast<CXMLAttribute*>(
      CreateAttributeWithNameWithStringValue(m_Name.c_str(), m_Value.c_str()));
}

}  // namespace veltomark_pkl
