/*
 * Asks the user whether the bundle should get a menu entry and passes the answer to
 * PKLAnswerMenuOffer. The question's texts and buttons come from the bundle's string tables, and
 * the chosen button's index leads back to the answer. Nothing is returned: a failure ends here in
 * an alert or a line, and the launch never sees it.
 */
#include "PKLCore/Linux/Classes/PKLMenuOfferStep.h"

#include <vector>

#include "PKLCore/Linux/Classes/PKLLaunchReport.h"
#include "PKLCore/Linux/Classes/PKLLocalizedText.h"
#include "PKLPlatform/Application/PKLApplication.h"
#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Menu/PKLMenuEntries.h"
#include "PKLPlatform/Menu/PKLMenuOffer.h"
#include "PKLStandard/Common/CShownText.h"

namespace veltomark_pkl {

void PKLOfferMenuEntry(PKLApplication& inApplication, const PKLBundle& inBundle,
                       const PKLMenuOfferContext& inContext) {
  if (!inApplication.windowSystem().mayShowWindows() ||
      !PKLWantsMenuOffer(inBundle, inContext.startedAs))
    return;
  // In the order shown, the one that adds last and taking Enter.
  const std::vector<std::pair<PKLMenuOfferAnswer, const char*>> answers = {
      {PKLMenuOfferAnswer::never, "PKL_MENUOFFERNEVER"},
      {PKLMenuOfferAnswer::notNow, "PKL_MENUOFFERNOTNOW"},
      {PKLMenuOfferAnswer::add, "PKL_MENUOFFERADD"},
  };
  // Filled in the order of answers, since the index runQuestion returns is used on answers; the
  // default button is the last, index 2 of 3.
  std::vector<std::string> buttons;
  for (const auto& [answer, key] : answers) buttons.push_back(PKLFilledText(inBundle, key));
  const std::string name = inBundle.localizedBundleName();
  const std::optional<std::size_t> chosen = inApplication.windowSystem().runQuestion(
      PKLFilledText(inBundle, "PKL_MENUOFFER", name),
      PKLFilledText(inBundle, "PKL_MENUOFFERDETAIL", name), buttons, answers.size() - 1);
  const PKLMenuOfferAnswer answer = chosen ? answers[*chosen].first : PKLMenuOfferAnswer::notNow;
  std::optional<CFailure> failure = PKLAnswerMenuOffer(inBundle, answer, inContext.opener);
  if (!failure) return;
  // A failure after "add" can also come when the entry does exist. The alert is therefore kept for
  // the case where no entry is found for this bundle's path and identifier; otherwise only the
  // line below is written.
  if (answer == PKLMenuOfferAnswer::add &&
      !PKLMenuEntryFor(inBundle.bundlePath(), inBundle.bundleIdentifier().value_or(""))) {
    inApplication.windowSystem().runCriticalAlert(
        PKLFilledText(inBundle, "PKL_MENUENTRYFAILURE", name), PKLFilledText(inBundle, "PKL_OK"),
        CShownText(failure->Line(), true));
    PKLLaunchReport("the menu entry was not added: " + failure->Line());
    return;
  }
  PKLLaunchReport("the answer to the menu entry's offer was not kept: " + failure->Line());
}

}  // namespace veltomark_pkl
