/*
 * Copies two attribute values from an element into plain strings, so the binding no longer needs
 * the tree once it is constructed.
 */
#include "PKLStandard/Common/CStartupType.h"

#include "PKLStandard/Common/CPKLError.h"
#include "PKLStandard/Common/CXMLAttribute.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/PKLXMLDefine.h"

namespace veltomark_pkl {

CStartupType::CStartupType(CXMLElement* element) {
  CreateAttribute(element);
}

CStartupType::~CStartupType() = default;

void CStartupType::CreateAttribute(CXMLElement* element) {
  // A document without a root arrives here as null; throwing makes the constructor fail instead of
  // yielding an empty binding.
  if (element == nullptr) throw CPKLError(CPKLStatus::ERROR_UNDEFINED_BEHAVIOR_HAPPEND);
  for (CXMLNode* entry : element->GetAttributes()) {
    if (entry == nullptr || dynamic_cast<CXMLAttribute*>(entry) == nullptr) continue;
    const std::string& name = entry->GetNameString();
    const std::string& value = entry->GetStringValueString();
    if (name == ATTR_EXEC)
      m_Exec = value;
    else if (name == ATTR_PARAM)
      m_Param = value;
  }
}

}  // namespace veltomark_pkl
