// The step of a launch that offers, once, to add a bundle made with --offer-menu-entry
// to the applications menu (PKLMenuOffer.h), before anything is unpacked: a question with
// "Add to menu", "Not now" and "Never for this application" where windows show (the
// console, and a window module that cannot ask, answer "Not now"). Whatever the answer,
// and whether the entry could be written or not, the launch goes on. Main thread.
#pragma once

#include <string>

#include "PKLPlatform/Menu/PKLMenuOpener.h"

namespace veltomark_pkl {

class PKLApplication;
class PKLBundle;

// How the launch was started, for the offer.
struct PKLMenuOfferContext {
  std::string startedAs;  // the launcher's argv[0], or the bundle an opener was given
  PKLMenuOpenerSearch opener = PKLMenuOpenerSearch::onPath;  // which opener an entry runs
};

// Asks when PKLWantsMenuOffer says so and does what the user answers; an entry that could
// not be written is told in a critical alert and a line, an answer not kept in a line.
void PKLOfferMenuEntry(PKLApplication& inApplication, const PKLBundle& inBundle,
                       const PKLMenuOfferContext& inContext);

}  // namespace veltomark_pkl
