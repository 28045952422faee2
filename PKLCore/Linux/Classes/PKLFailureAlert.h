// The alert for a program that failed right after it started, for bundles that ask for
// it (PKLFailureAlert): which ends are told, and the alert's texts in the user's
// language, naming the application, how its program ended (told apart from the
// launcher's own statuses) and the last lines of its error stream.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "PKLCore/Linux/Classes/PKLStartStep.h"

namespace veltomark_pkl {

class PKLBundle;

// A program that ends sooner than this after its start is told of when it failed.
inline constexpr std::chrono::seconds kPKLFailureAlertTime{5};

// Whether the bundle asks for the alert.
bool PKLWantsFailureAlert(const PKLBundle& inBundle);

struct PKLFailureAlertTexts {
  std::string message;
  std::string informative;
};

// The alert's texts when inEnd is a failure to tell: a status other than 0 or a signal,
// within kPKLFailureAlertTime. A signal the launcher passed on (inPassedOnSignal) was
// asked for, and is not told. Nothing otherwise.
std::optional<PKLFailureAlertTexts> PKLFailureAlertFor(const PKLProgramEnd& inEnd,
                                                       int inPassedOnSignal,
                                                       const PKLBundle& inBundle);

}  // namespace veltomark_pkl
