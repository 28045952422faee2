// The offer a bundle made with --offer-menu-entry (PKLOfferMenuEntry) makes on its first
// launch with a display: to add it to the applications menu. Whether a launch asks, and
// what each answer does. The answers that last are kept in
// $XDG_STATE_HOME/veltopkl/menu-offers/<identifier> ($XDG_STATE_HOME: ~/.local/state by
// default), one word: "added" or "never"; the folders are made with mode 0700, as the XDG
// base-directory rules ask. Main thread (reads the environment).
#pragma once

#include <optional>
#include <string>

#include "PKLPlatform/Menu/PKLMenuOpener.h"
#include "PKLStandard/Common/CFailure.h"

namespace veltomark_pkl {

class PKLBundle;

enum class PKLMenuOfferAnswer {
  add,     // writes the entry, as desktop add does, and asks no more
  notNow,  // changes nothing: the next launch asks again
  never,   // asks no more
};

// Whether this launch asks: the bundle records the offer and an identifier that can name
// an entry; the launch was not started by the bundle's own entry (inStartedAs, the path
// the launch was started by: the program a launcher runs as, or the bundle an opener was
// given, is not the entry's link, <data>/veltopkl/bin/<identifier>); no entry of ours
// for the bundle is there; and no lasting answer is kept for the identifier.
bool PKLWantsMenuOffer(const PKLBundle& inBundle, const std::string& inStartedAs);

// Does what inAnswer says for inBundle; for add, the entry runs the bundle through the
// opener inSearch finds. The failure when the entry or the answer could not be written
// (for add, an answer not kept leaves the entry, which keeps the question away as well).
std::optional<CFailure> PKLAnswerMenuOffer(const PKLBundle& inBundle, PKLMenuOfferAnswer inAnswer,
                                           PKLMenuOpenerSearch inSearch);

}  // namespace veltomark_pkl
