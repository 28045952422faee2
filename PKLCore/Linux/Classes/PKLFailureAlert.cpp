#include "PKLCore/Linux/Classes/PKLFailureAlert.h"

#include "PKLCore/Linux/Classes/PKLLaunchFailures.h"
#include "PKLCore/Linux/Classes/PKLLocalizedText.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CShownText.h"

namespace veltomark_pkl {

namespace {

// Each line as the launcher shows what it did not write itself (CShownText.h).
std::string ShownLines(const std::string& inText) {
  std::string shown;
  std::string::size_type at = 0;
  while (at < inText.size()) {
    std::string::size_type end = inText.find('\n', at);
    if (end == std::string::npos) end = inText.size();
    shown += CShownText(inText.substr(at, end - at), true) + "\n";
    at = end + 1;
  }
  if (!shown.empty()) shown.pop_back();
  return shown;
}

}  // namespace

bool PKLWantsFailureAlert(const PKLBundle& inBundle) {
  return inBundle.boolForInfoDictionaryKey(PKLBundleLayout::kFailureAlertKey).value_or(false);
}

std::optional<PKLFailureAlertTexts> PKLFailureAlertFor(const PKLProgramEnd& inEnd,
                                                       int inPassedOnSignal,
                                                       const PKLBundle& inBundle) {
  const PKLTaskStatus& status = inEnd.status;
  if (inEnd.ran >= kPKLFailureAlertTime) return std::nullopt;
  if (status.signaled ? status.signal == inPassedOnSignal : status.code == 0) return std::nullopt;
  PKLFailureAlertTexts texts;
  texts.message = PKLFilledText(inBundle, "PKL_PROGRAMFAILURE", inBundle.localizedBundleName());
  texts.informative =
      status.signaled
          ? PKLFilledText(inBundle, "PKL_PROGRAMSIGNAL",
                          std::to_string(status.signal) + " (" + PKLSignalName(status.signal) + ")")
          : PKLFilledText(inBundle, "PKL_PROGRAMEXITSTATUS", std::to_string(status.code));
  if (inEnd.errorTail && !inEnd.errorTail->empty())
    texts.informative += "\n\n" + PKLFilledText(inBundle, "PKL_PROGRAMERRORS", "") + "\n" +
                         ShownLines(*inEnd.errorTail);
  return texts;
}

}  // namespace veltomark_pkl
