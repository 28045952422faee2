// A status is a message text; the library names its failures by the fixed table of
// static statuses below. The table is built before main and only read afterwards,
// so any thread may use it.
#pragma once

#include <string>

namespace veltomark_pkl {

class CPKLStatus {
 public:
  explicit CPKLStatus(const std::string& inMessage);
  virtual ~CPKLStatus();

  // A copy of the message.
  std::string GetStatus() const;

  static const CPKLStatus ERROR_UNDEFINED_BEHAVIOR_HAPPEND;
  static const CPKLStatus ERROR_RUNTIME_ERROR;
  static const CPKLStatus ERROR_FAILED_MAKEDIRECTORY;
  static const CPKLStatus ERROR_FAILED_MAKE_INFOCAB;
  static const CPKLStatus ERROR_FAILED_MAKE_DATACAB;
  static const CPKLStatus ERROR_FAILED_MAKE_ARCHIVE;
  static const CPKLStatus ERROR_FAILED_EXTRACT;
  static const CPKLStatus ERROR_FAILED_ENCODE;
  static const CPKLStatus ERROR_FAILED_DECODE;
  static const CPKLStatus ERROR_FAILED_BIND;
  static const CPKLStatus ERROR_FAILED_UNBIND;
  static const CPKLStatus ERROR_FAILED_ENCODED_INFOX;
  static const CPKLStatus ERROR_FAILED_ENCODED_DATAX;
  static const CPKLStatus ERROR_FAILED_DECODED_INFOX;
  static const CPKLStatus ERROR_FAILED_DECODED_DATAX;
  static const CPKLStatus ERROR_FAILED_BIND_INFOX;
  static const CPKLStatus ERROR_FAILED_BIND_DATAX;
  static const CPKLStatus ERROR_FAILED_UNBIND_INFOX;
  static const CPKLStatus ERROR_FAILED_UNBIND_DATAX;
  static const CPKLStatus ERROR_FAILED_LOAD_STARTUP;

 private:
  std::string m_Message;
};

}  // namespace veltomark_pkl
