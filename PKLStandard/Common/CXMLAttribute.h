// An attribute node: a name and a value, stored exactly as given (no escaping or
// trimming). Held in an element's attribute list, which owns it.
#pragma once

#include <string>

#include "PKLStandard/Common/CXMLNode.h"

namespace veltomark_pkl {

class CXMLAttribute : public CXMLNode {
 public:
  // Kind XMLKIND_INVALID; CreateAttributeWithNameWithStringValue makes usable ones.
  CXMLAttribute();
  ~CXMLAttribute() override;

  void SetName(const char* inName) override;
  const char* GetName() const override;
  const std::string& GetNameString() const override;
  void SetStringValue(const char* inValue) override;
  const char* GetStringValue() const override;
  const std::string& GetStringValueString() const override;
  // Same name and value, no parent, owned by the caller.
  CXMLAttribute* Clone() const override;

 private:
  std::string m_Name;
  std::string m_Value;
};

}  // namespace veltomark_pkl
