#include "PKLPlatform/Menu/PKLMenuOffer.h"

#include <cerrno>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Menu/PKLDesktopEntry.h"
#include "PKLPlatform/Menu/PKLDesktopPlaces.h"
#include "PKLPlatform/Menu/PKLMenuEntries.h"
#include "PKLStandard/Linux/io/CAtomicFile.h"
#include "PKLStandard/Linux/io/CMakeFolders.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "PKLStandard/Linux/io/CWriteAll.h"

namespace veltomark_pkl {

namespace {

constexpr const char* kAnswersFolder = "veltopkl/menu-offers";
constexpr const char* kAdded = "added";
constexpr const char* kNever = "never";

// The file that keeps the answer for inIdentifier, below the user's state folder.
std::optional<std::string> AnswerFile(const std::string& inIdentifier) {
  CResult<PKLDesktopPlaces> places = PKLFindDesktopPlaces();
  if (!places) return std::nullopt;
  return PKLPathByAppendingComponent(PKLPathByAppendingComponent(places->stateHome, kAnswersFolder),
                                     inIdentifier);
}

std::optional<CFailure> KeepAnswer(const std::string& inIdentifier, const char* inAnswer) {
  std::optional<std::string> file = AnswerFile(inIdentifier);
  if (!file)
    return CFailure(CFailureKind::system, 0, "",
                    "cannot tell the state folder: XDG_STATE_HOME and HOME are not absolute paths");
  const std::string folder = PKLPathDeletingLastComponent(*file);
  if (!MakeFolders(folder, AT_FDCWD, 0700)) return CFailure(CFailureKind::system, errno, folder);
  CAtomicFile kept(*file, 0600);
  if (!kept.IsOpen() || !WriteAll(kept.Descriptor(), std::string(inAnswer) + "\n") ||
      !kept.Commit())
    return CFailure(CFailureKind::system, errno, *file);
  return std::nullopt;
}

}  // namespace

bool PKLWantsMenuOffer(const PKLBundle& inBundle, const std::string& inStartedAs) {
  if (!inBundle.boolForInfoDictionaryKey(PKLBundleLayout::kOfferMenuEntryKey).value_or(false))
    return false;
  std::optional<std::string> id = inBundle.bundleIdentifier();
  if (!id || !IsPKLDesktopIdentifier(*id)) return false;
  CResult<PKLDesktopPlaces> places = PKLFindDesktopPlaces();
  if (!places) return false;
  if (inStartedAs == PKLPathByAppendingComponent(places->dataHome, PKLMenuEntryLink(*id)))
    return false;
  if (PKLMenuEntryFor(inBundle.bundlePath(), *id)) return false;
  std::optional<std::string> file = AnswerFile(*id);
  // An answer that cannot be read is none: the question comes again.
  CResult<std::string> answer = file ? PKLReadBundleText(*file, 64) : CResult<std::string>("");
  return !(answer &&
           (*answer == std::string(kAdded) + "\n" || *answer == std::string(kNever) + "\n"));
}

std::optional<CFailure> PKLAnswerMenuOffer(const PKLBundle& inBundle, PKLMenuOfferAnswer inAnswer,
                                           PKLMenuOpenerSearch inSearch) {
  const std::string id = inBundle.bundleIdentifier().value_or("");
  switch (inAnswer) {
    case PKLMenuOfferAnswer::notNow:
      return std::nullopt;
    case PKLMenuOfferAnswer::never:
      return KeepAnswer(id, kNever);
    case PKLMenuOfferAnswer::add:
      break;
  }
  CResult<std::optional<std::string>> opener = PKLFindMenuOpener(inSearch);
  if (!opener) return opener.failure();
  CResult<std::string> entry = PKLAddMenuEntry({inBundle.bundlePath(), *opener, false});
  if (!entry) return entry.failure();
  return KeepAnswer(id, kAdded);
}

}  // namespace veltomark_pkl
