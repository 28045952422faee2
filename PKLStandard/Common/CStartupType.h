// The startup description: the values of the root element's attributes "Exec" and
// "Param", copied out of the document (empty when absent). Filled completely by the
// constructor.
#pragma once

#include <string>

namespace veltomark_pkl {

class CXMLElement;

class CStartupType {
 public:
  // Binds element's attributes; throws CPKLError when element is null.
  explicit CStartupType(CXMLElement* element);
  ~CStartupType();

  // Assigns the value of every attribute named exactly ATTR_EXEC or ATTR_PARAM, in
  // list order (a later one wins); other entries are ignored. Throws CPKLError
  // (ERROR_UNDEFINED_BEHAVIOR_HAPPEND) when element is null.
  void CreateAttribute(CXMLElement* element);

  std::string m_Exec;
  std::string m_Param;
};

}  // namespace veltomark_pkl
