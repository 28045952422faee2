// A text node: a value and no name (SetName is ignored). Held in an element's
// child list, which owns it.
#pragma once

#include <string>

#include "PKLStandard/Common/CXMLNode.h"

namespace veltomark_pkl {

class CXMLText : public CXMLNode {
 public:
  // Kind XMLKIND_INVALID; CreateTextWithStringValue makes usable ones.
  CXMLText();
  ~CXMLText() override;

  void SetStringValue(const char* inValue) override;
  const char* GetStringValue() const override;
  const std::string& GetStringValueString() const override;
  // Same value, no parent, owned by the caller.
  CXMLText* Clone() const override;

 private:
  std::string m_Value;
};

}  // namespace veltomark_pkl
