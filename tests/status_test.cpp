/*
 * Pins the message of each listed status and checks how an error carries one. The messages are
 * compared with literal texts, while the errors are compared by the address of the status they
 * refer to, which shows that they point at the shared objects. The last test follows an error
 * through a throw and a catch by its base class.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "PKLStandard/Common/CPKLError.h"
#include "PKLStandard/Common/CPKLStatus.h"

using namespace veltomark_pkl;

// The texts are compared exactly as they stand, spelling included, so even a small correction of a
// message fails here.
TEST(StatusTable, MessagesAreTheSystemsOwnText) {
  // The table holds pointers, so the shared status objects themselves are asked and nothing is
  // copied.
  const std::pair<const CPKLStatus*, const char*> table[] = {
      {&CPKLStatus::ERROR_UNDEFINED_BEHAVIOR_HAPPEND, "Undefined Error occurs."},
      {&CPKLStatus::ERROR_RUNTIME_ERROR, "RunTime Error oocer."},
      {&CPKLStatus::ERROR_FAILED_MAKEDIRECTORY, "Faild make directory"},
      {&CPKLStatus::ERROR_FAILED_MAKE_INFOCAB, "Failed make infocab"},
      {&CPKLStatus::ERROR_FAILED_MAKE_DATACAB, "Failed make datacab"},
      {&CPKLStatus::ERROR_FAILED_MAKE_ARCHIVE, "Failed make archive"},
      {&CPKLStatus::ERROR_FAILED_EXTRACT, "Failed extract archive"},
      {&CPKLStatus::ERROR_FAILED_ENCODE, "Failed encode"},
      {&CPKLStatus::ERROR_FAILED_DECODE, "Failed decode"},
      {&CPKLStatus::ERROR_FAILED_BIND, "Failed bind"},
      {&CPKLStatus::ERROR_FAILED_UNBIND, "Failed unbind"},
      {&CPKLStatus::ERROR_FAILED_ENCODED_INFOX, "Failed encoded infox"},
      {&CPKLStatus::ERROR_FAILED_ENCODED_DATAX, "Failed encoded datax"},
      {&CPKLStatus::ERROR_FAILED_DECODED_INFOX, "Failed decoded infox"},
      {&CPKLStatus::ERROR_FAILED_DECODED_DATAX, "Failed decoded datax"},
      {&CPKLStatus::ERROR_FAILED_BIND_INFOX, "Failed bind infox"},
      {&CPKLStatus::ERROR_FAILED_BIND_DATAX, "Failed bind datax"},
      {&CPKLStatus::ERROR_FAILED_UNBIND_INFOX, "Failed unbind infox"},
      {&CPKLStatus::ERROR_FAILED_UNBIND_DATAX, "Failed unbind datax"},
      {&CPKLStatus::ERROR_FAILED_LOAD_STARTUP, "Failed load Startup.xml"},
  };
  for (const auto& [status, message] : table) EXPECT_EQ(status->GetStatus(), message);
}

// The text is available through GetStatus only. The string from what() stays empty even when a
// status was given, so a handler that prints just what() shows nothing.
TEST(Error, DefaultRefersToUndefinedAndWhatIsEmpty) {
  CPKLError error;
  EXPECT_EQ(error.GetStatus(), "Undefined Error occurs.");
  EXPECT_STREQ(error.what(), "");
  EXPECT_EQ(&error.GetStatusObject(), &CPKLStatus::ERROR_UNDEFINED_BEHAVIOR_HAPPEND);
  EXPECT_STREQ(CPKLError(CPKLStatus::ERROR_FAILED_BIND).what(), "");
}

// Two separate errors made from one status must give the same address, not merely equal texts.
TEST(Error, RefersToTheSameStatusWithoutCopying) {
  CPKLError a(CPKLStatus::ERROR_FAILED_EXTRACT), b(CPKLStatus::ERROR_FAILED_EXTRACT);
  EXPECT_EQ(&a.GetStatusObject(), &b.GetStatusObject());
  EXPECT_EQ(a.GetStatus(), b.GetStatus());
}

TEST(Error, CaughtAsRuntimeErrorKeepsItsStatus) {
  try {
    // Thrown as the derived type and caught by reference to the base. Catching by value would cut
    // off the derived part, and the status with it.
    throw CPKLError(CPKLStatus::ERROR_FAILED_LOAD_STARTUP);
  } catch (const std::runtime_error& caught) {
    // Gives null if the caught object is some other runtime_error, which is why it is asserted
    // before use.
    const auto* error = dynamic_cast<const CPKLError*>(&caught);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetStatus(), "Failed load Startup.xml");
  }
}
