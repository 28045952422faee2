/*
 * Builds the fixed table of failure statuses, each an object that copies its text into its own
 * string. GetStatus returns a further copy, so a caller's changes do not reach the table. Static
 * objects of other translation units may be built before these, so their constructors must not use
 * the table.
 */
#include "PKLStandard/Common/CPKLStatus.h"

namespace veltomark_pkl {

CPKLStatus::CPKLStatus(const std::string& inMessage) : m_Message(inMessage) {}

CPKLStatus::~CPKLStatus() = default;

std::string CPKLStatus::GetStatus() const {
  return m_Message;
}

// Defined in this one translation unit, in table order, so they are built in this
// order and destroyed in the reverse order.
const CPKLStatus CPKLStatus::ERROR_UNDEFINED_BEHAVIOR_HAPPEND("Undefined Error occurs.");
const CPKLStatus CPKLStatus::ERROR_RUNTIME_ERROR("RunTime Error oocer.");
const CPKLStatus CPKLStatus::ERROR_FAILED_MAKEDIRECTORY("Faild make directory");
const CPKLStatus CPKLStatus::ERROR_FAILED_MAKE_INFOCAB("Failed make infocab");
const CPKLStatus CPKLStatus::ERROR_FAILED_MAKE_DATACAB("Failed make datacab");
const CPKLStatus CPKLStatus::ERROR_FAILED_MAKE_ARCHIVE("Failed make archive");
const CPKLStatus CPKLStatus::ERROR_FAILED_EXTRACT("Failed extract archive");
const CPKLStatus CPKLStatus::ERROR_FAILED_ENCODE("Failed encode");
const CPKLStatus CPKLStatus::ERROR_FAILED_DECODE("Failed decode");
const CPKLStatus CPKLStatus::ERROR_FAILED_BIND("Failed bind");
const CPKLStatus CPKLStatus::ERROR_FAILED_UNBIND("Failed unbind");
// Encode, decode, bind and unbind each have a general status above; these eight name the part
// concerned, infox or datax.
const CPKLStatus CPKLStatus::ERROR_FAILED_ENCODED_INFOX("Failed encoded infox");
const CPKLStatus CPKLStatus::ERROR_FAILED_ENCODED_DATAX("Failed encoded datax");
const CPKLStatus CPKLStatus::ERROR_FAILED_DECODED_INFOX("Failed decoded infox");
const CPKLStatus CPKLStatus::ERROR_FAILED_DECODED_DATAX("Failed decoded datax");
const CPKLStatus CPKLStatus::ERROR_FAILED_BIND_INFOX("Failed bind infox");
const CPKLStatus CPKLStatus::ERROR_FAILED_BIND_DATAX("Failed bind datax");
const CPKLStatus CPKLStatus::ERROR_FAILED_UNBIND_INFOX("Failed unbind infox");
const CPKLStatus CPKLStatus::ERROR_FAILED_UNBIND_DATAX("Failed unbind datax");
// A status added to the table also needs its declaration in the class; the last one here is
// destroyed first.
const CPKLStatus CPKLStatus::ERROR_FAILED_LOAD_STARTUP("Failed load Startup.xml");

}  // namespace veltomark_pkl
