// The exception that carries a status. It refers to the status without copying or
// owning it, so the status must outlive the error (the table's statuses do).
// what() is always the empty string; the message is GetStatus().
#pragma once

#include <stdexcept>
#include <string>

#include "PKLStandard/Common/CPKLStatus.h"

namespace veltomark_pkl {

class CPKLError : public std::runtime_error {
 public:
  // Refers to ERROR_UNDEFINED_BEHAVIOR_HAPPEND.
  CPKLError();
  explicit CPKLError(const CPKLStatus& inStatus);
  ~CPKLError() override;

  // A copy of the referred status's message.
  std::string GetStatus() const;
  const CPKLStatus& GetStatusObject() const { return *m_Status; }

 private:
  const CPKLStatus* m_Status;
};

}  // namespace veltomark_pkl
