/*
 * Builds the exception around the address of a status; the default constructor delegates, so
 * m_Status is never null.
 */
#include "PKLStandard/Common/CPKLError.h"

namespace veltomark_pkl {

CPKLError::CPKLError() : CPKLError(CPKLStatus::ERROR_UNDEFINED_BEHAVIOR_HAPPEND) {}

CPKLError::CPKLError(const CPKLStatus& inStatus) : std::runtime_error(""), m_Status(&inStatus) {}

CPKLError::~CPKLError() = default;

std::string CPKLError::GetStatus() const {
  return m_Status->GetStatus();
}

}  // namespace veltomark_pkl
