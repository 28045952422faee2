// pklpack desktop add, remove and list: the commands over the menu entries of bundles
// (PKLPlatform/Menu/PKLMenuEntries.h has the places and what each writes).
#include <unistd.h>

#include "PKLPlatform/Menu/PKLMenuEntries.h"
#include "PKLPlatform/Menu/PKLMenuOpener.h"
#include "PKLStandard/Common/CShownText.h"
#include "tools/pklpack/PKLPackCommands.h"

namespace veltomark_pkl {

namespace {

// The entry of inBundle written as desktop add writes it, through the installed opener
// when pklpack runs installed.
CResult<std::string> AddEntry(const std::string& inBundle, bool inForce) {
  // The search has two layers: a failed search stops the add, while a search that succeeds with
  // nothing found still goes on, with the empty opener handed to PKLAddMenuEntry.
  CResult<std::optional<std::string>> opener =
      PKLFindMenuOpener(PKLMenuOpenerSearch::besideProgram);
  if (!opener) return opener.failure();
  return PKLAddMenuEntry({inBundle, *opener, inForce});
}

}  // namespace

std::optional<PKLPackFailure> PKLPackDesktopAdd(const PKLPackArguments& inArguments,
                                                std::ostream& outText) {
  // The operand is read with at(), so a call without one throws instead of reading past the list.
  CResult<std::string> entry =
      AddEntry(inArguments.operands.at(0), inArguments.flag(PKLPackOptionName::kForce));
  if (!entry) return entry.failure();
  outText << *entry << '\n';
  return std::nullopt;
}

// Renews an entry that is already there and never makes a first one: with no entry for this bundle
// and identifier it returns success and touches nothing. The add runs without force, and the text
// it returns is dropped because there is no stream to print to.
std::optional<CFailure> PKLPackDesktopRefresh(const std::string& inBundle,
                                              const std::string& inIdentifier) {
  if (!PKLMenuEntryFor(inBundle, inIdentifier)) return std::nullopt;
  CResult<std::string> entry = AddEntry(inBundle, false);
  if (!entry) return entry.failure();
  return std::nullopt;
}

std::optional<PKLPackFailure> PKLPackDesktopRemove(const PKLPackArguments& inArguments,
                                                   std::ostream& outText) {
  CResult<PKLMenuRemoval> removal = PKLRemoveMenuEntry(inArguments.operands.at(0));
  if (!removal) return removal.failure();
  outText << "removed " << removal->entryPath << '\n';
  // Keys still in use are reported one to a line and do not turn the removal into a failure.
  for (const std::string& key : removal->inUse) outText << "in use, kept: " << key << '\n';
  // A count of zero prints no line at all.
  if (removal->keptPayloadsRemoved > 0)
    outText << "kept payloads removed: " << removal->keptPayloadsRemoved << '\n';
  return std::nullopt;
}

std::optional<PKLPackFailure> PKLPackDesktopList(const PKLPackArguments&, std::ostream& outText) {
  CResult<std::vector<PKLMenuListing>> listings = PKLListMenuEntries();
  if (!listings) return listings.failure();
  // Asked once before the loop, so that every row is shown by the same rule.
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  for (const PKLMenuListing& listing : *listings)
    outText << CShownText(listing.identifier, terminal) << "  "
            << CShownText(listing.bundlePath, terminal)
            << (listing.bundleGone ? "  (bundle gone)" : "") << '\n';
  return std::nullopt;
}

}  // namespace veltomark_pkl
