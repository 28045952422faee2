// A compact text form of a model tree for test expectations:
// element name, "(name=value,...)" for attributes, "{...}" for children, text in
// single quotes.
#pragma once

#include <string>

#include "PKLStandard/Common/CXMLElement.h"

namespace pkltest {

inline std::string Dump(veltomark_pkl::CXMLNode* inNode) {
  using namespace veltomark_pkl;
  if (inNode == nullptr) return "<null>";
  if (inNode->GetKind() == XMLKIND_TEXT) return "'" + inNode->GetStringValueString() + "'";
  std::string out = inNode->GetNameString();
  if (auto* element = dynamic_cast<CXMLElement*>(inNode)) {
    if (!element->GetAttributes().empty()) {
      out += "(";
      for (size_t i = 0; i < element->GetAttributes().size(); ++i) {
        const CXMLNode* attribute = element->GetAttributes()[i];
        out +=
            (i ? "," : "") + attribute->GetNameString() + "=" + attribute->GetStringValueString();
      }
      out += ")";
    }
    if (element->GetChildCount() > 0) {
      out += "{";
      for (unsigned int i = 0; i < element->GetChildCount(); ++i)
        out += (i ? "," : "") + Dump(element->GetChildAtIndex(i));
      out += "}";
    }
  }
  return out;
}

}  // namespace pkltest
