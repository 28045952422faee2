// pklpack info and pklpack list: reading a bundle without running or changing it.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleRequirements.h"
#include "PKLPlatform/Bundle/PKLBundleVerification.h"
#include "PKLPlatform/Bundle/PKLOpenBundle.h"
#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CShownText.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Linux/archive/CArchiveOperations.h"
#include "PKLStandard/Linux/archive/CCompression.h"
#include "PKLStandard/Linux/archive/CContainerReader.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "PKLStandard/Linux/io/CWriteAll.h"
#include "tools/pklpack/PKLPackCommands.h"
#include "tools/pklpack/PKLPackFailure.h"
#include "tools/pklpack/PKLPackOpenResource.h"

namespace veltomark_pkl {

namespace {

// One line "key: value", the value (a text the bundle records) shown as list shows names.
void PrintField(std::ostream& outText, const std::string& inKey, const std::string& inValue) {
  // The terminal test is made on standard output for each field, and its answer decides how
  // CShownText shows the value. The key is written as it stands, so a caller that builds a key
  // from bundle text has to pass that part through CShownText itself.
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  outText << inKey << ':' << (inValue.empty() ? "" : " ") << CShownText(inValue, terminal) << '\n';
}

// The pause the launcher makes, in seconds ("0.5", "1"), and the recorded text beside it
// when the launcher does not take it.
std::string PauseText(const PKLBundle& inBundle, const std::string& inRecorded) {
  // Whole tenths of a second, so a count of 500 gives 5 and prints "0.5", while 1000 gives 10 and
  // prints "1" without a fraction.
  const long tenths = inBundle.progressPause().count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  // The pause in use comes first, and the recorded text is added only when it does not parse as a
  // pause, so the reader sees both.
  if (!PKLBundle::progressPauseTenths(inRecorded))
    text += " (recorded " + inRecorded + ": not 0 to 5 in tenths)";
  return text;
}

// Exec and Param as the launcher would read them: Info/Startup.xml (through its links
// within Info/) read from the information archive in place, into memory (no scratch
// folder), and parsed by the same loader from an anonymous memory file.
std::optional<PKLPackFailure> ReadStartup(const PKLBundle& inBundle, std::string& outExec,
                                          std::string& outParam) {
  // The label names the archive in every failure of reading it; a failure to hold the text in
  // memory is the command's own and carries no label.
  const PKLBundleArchive archive = inBundle.archive(PKLBundleResource::informationArchive);
  const std::string& path = archive.label;
  CResult<std::optional<PKLBundleFileRange>> opened =
      PKLPackOpenResource(inBundle, PKLBundleResource::informationArchive);
  if (!opened) return PKLPackFailure(path, opened.failure());
  // A bundle without this archive is no failure: outExec and outParam keep what the caller put in
  // them.
  if (!*opened) return std::nullopt;
  const PKLBundleFileRange& range = **opened;
  // The startup description is a few hundred bytes; anything past this is no such file.
  constexpr std::size_t MAX_STARTUP_LENGTH = 4 << 20;
  std::optional<std::string> text;
  CFailure failure;
  // The reader is given the archive's offset and length within the open file, so the archive can
  // be read where it lies, and the size limit bounds how much is held in memory.
  if (!ReadArchiveEntry(CContainerReader(range.fd.Get(), range.offset, range.length),
                        CArchiveRules{path, archive.topFolder}, "Info/Startup.xml",
                        MAX_STARTUP_LENGTH, text, failure))
    return PKLPackFailure(path, failure);
  // A read that succeeds without yielding a text also leaves both outputs untouched.
  if (!text) return std::nullopt;
  // The loader takes a path, so the text goes into a memory file that is reached through
  // /proc/self/fd. Opening that path gives a fresh file position at the start, although writing
  // left this descriptor's position at the end. The descriptor must stay open until the loader
  // returns, or the path names nothing.
  CUniqueFd memory(memfd_create("Startup.xml", MFD_CLOEXEC));
  if (!memory.IsValid() || !WriteAll(memory.Get(), *text))
    return CFailure(CFailureKind::system, errno, "cannot hold Info/Startup.xml in memory");
  std::unique_ptr<CStartupType> startup(
      CPKLXMLLoader::LoadStartupXML("/proc/self/fd/" + std::to_string(memory.Get())));
  // A description that the loader cannot turn into an object is passed over without a failure, and
  // info then shows Exec and Param empty.
  if (startup) {
    outExec = startup->m_Exec;
    outParam = startup->m_Param;
  }
  return std::nullopt;
}

// Puts a single space between items and none at the ends: "Game" and "Utility" become "Game
// Utility", and an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& inItems) {
  std::string text;
  for (const std::string& item : inItems) text += (text.empty() ? "" : " ") + item;
  return text;
}

// The keys desktop add and the launcher's windows read, each line only when the bundle
// has the key; the localised names and comments last, by language.
void PrintDesktopKeys(const PKLBundle& inBundle, std::ostream& outText) {
  // These two helpers print a line only for a key that is present, one for plain texts and one for
  // lists, which are joined with spaces.
  auto text = [&](const char* inLabel, const char* inKey) {
    if (auto value = inBundle.objectForInfoDictionaryKey(inKey))
      PrintField(outText, inLabel, *value);
  };
  auto list = [&](const char* inLabel, const char* inKey) {
    if (auto items = inBundle.arrayForInfoDictionaryKey(inKey))
      PrintField(outText, inLabel, Joined(*items));
  };
  text("version", PKLBundleLayout::kShortVersionKey);
  text("comment", PKLBundleLayout::kCommentKey);
  text("icon", PKLBundleLayout::kIconFileKey);
  std::vector<std::string> sizes;
  // Sizes are squares, so one number is enough: 256 is shown as "256x256".
  for (const auto& [size, path] : inBundle.iconSizeFiles())
    sizes.push_back(std::to_string(size) + "x" + std::to_string(size));
  if (!sizes.empty()) PrintField(outText, "icon sizes", Joined(sizes));
  list("categories", PKLBundleLayout::kCategoriesKey);
  list("MIME types", PKLBundleLayout::kMimeTypesKey);
  // The optional tells absence from false: a recorded false prints "no", and a missing key prints
  // nothing.
  if (auto terminal = inBundle.boolForInfoDictionaryKey(PKLBundleLayout::kTerminalKey))
    PrintField(outText, "terminal", *terminal ? "yes" : "no");
  if (auto windowClass = inBundle.objectForInfoDictionaryKey(PKLBundleLayout::kWindowClassKey))
    PrintField(outText, "window class", *windowClass);
  if (auto pause = inBundle.objectForInfoDictionaryKey(PKLBundleLayout::kProgressPauseKey))
    PrintField(outText, "progress pause", PauseText(inBundle, *pause));
  for (const auto& [language, table] : inBundle.infoPlistTables()) {
    for (const auto& [label, key] : {std::pair{"name", PKLBundleLayout::kNameKey},
                                     {"comment", PKLBundleLayout::kCommentKey}}) {
      // The language comes from the bundle and becomes part of the key, which PrintField does not
      // treat, so it goes through CShownText here, with the terminal form asked for wherever the
      // output goes. A German name is labelled "name[de]".
      if (auto value = table.lookup(key))
        PrintField(outText, std::string(label) + "[" + CShownText(language, true) + "]", *value);
    }
  }
}

}  // namespace

// Prints what the bundle records, with its signature and compression. The startup description is
// read before the first line is written, so a failure there leaves no output; a failure to open
// the payload comes last and follows lines already printed.
std::optional<PKLPackFailure> PKLPackInfo(const PKLPackArguments& inArguments,
                                          std::ostream& outText) {
  const std::string& inBundle = inArguments.operands.at(0);
  CResult<std::unique_ptr<PKLBundle>> opened = PKLOpenGivenBundle(inBundle);
  if (!opened) return opened.failure();
  const std::unique_ptr<PKLBundle>& bundle = *opened;
  std::string exec, param;
  if (std::optional<PKLPackFailure> failure = ReadStartup(*bundle, exec, param)) return failure;
  // Identifier, name, Exec and Param are printed even when empty, unlike the optional lines
  // further down.
  PrintField(outText, "identifier", bundle->bundleIdentifier().value_or(""));
  PrintField(outText, "name",
             bundle->objectForInfoDictionaryKey(PKLBundleLayout::kNameKey).value_or(""));
  PrintField(outText, "Exec", exec);
  PrintField(outText, "Param", param);
  // The signer only when its signature of Info.plist verifies.
  const PKLBundleVerification signature = PKLVerifyBundleSignature(inBundle);
  // The signer is dereferenced only in the valid case. A signature that is neither valid nor
  // invalid prints no line here.
  if (signature.signature == PKLBundleVerification::Signature::valid)
    PrintField(outText, "signer", CPublicKeyFingerprint(*signature.signer));
  else if (signature.signature == PKLBundleVerification::Signature::invalid)
    PrintField(outText, "signature",
               "does not verify" +
                   (signature.problems.empty() ? "" : " (" + signature.problems.front() + ")"));
  // A missing key counts as false, so the line appears only for a recorded true. The failure alert
  // below is the reverse: comparing the optional with false matches only a recorded false, and a
  // missing key prints nothing.
  if (bundle->infoDictionary().boolForKey(PKLBundleLayout::kKeepUnpackedKey).value_or(false))
    PrintField(outText, "kept unpacked", "yes");
  // Off is the exception among the bundles create makes.
  if (bundle->infoDictionary().boolForKey(PKLBundleLayout::kFailureAlertKey) == false)
    PrintField(outText, "failure alert", "no");
  if (bundle->infoDictionary().boolForKey(PKLBundleLayout::kOfferMenuEntryKey).value_or(false))
    PrintField(outText, "menu entry offer", "yes");
  PrintDesktopKeys(*bundle, outText);
  // What the payload's programs need, when the bundle records it.
  const PKLBundleRequirements needs = PKLBundleRequirements::fromInfo(bundle->infoDictionary());
  // Each need is recorded on its own, so either line can appear without the other.
  if (needs.architecture) PrintField(outText, "architecture", *needs.architecture);
  if (needs.glibcVersion) PrintField(outText, "glibc", *needs.glibcVersion);
  // The payload's compressed form, as its first bytes show it.
  CResult<std::optional<PKLBundleFileRange>> payload =
      PKLPackOpenResource(*bundle, PKLBundleResource::payloadArchive);
  if (!payload)
    return PKLPackFailure(bundle->archive(PKLBundleResource::payloadArchive).label,
                          payload.failure());
  // Without a payload there is no compression to tell, and the command still succeeds.
  if (!*payload) return std::nullopt;
  const PKLBundleFileRange& range = **payload;
  PrintField(outText, "compression",
             DescribeCompression(CContainerReader(range.fd.Get(), range.offset, range.length)));
  return std::nullopt;
}

// Walks the bundle's archives in the order archives() gives them and writes each entry as it is
// met. When an archive turns out damaged partway, the names read up to then are already printed
// before the failure is returned.
std::optional<PKLPackFailure> PKLPackList(const PKLPackArguments& inArguments,
                                          std::ostream& outText) {
  const std::string& inBundle = inArguments.operands.at(0);
  CResult<std::unique_ptr<PKLBundle>> bundle = PKLOpenGivenBundle(inBundle);
  if (!bundle) return bundle.failure();
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  for (const PKLBundleArchive& archive : (*bundle)->archives()) {
    const std::string& path = archive.label;
    CResult<std::optional<PKLBundleFileRange>> opened =
        PKLPackOpenResource(**bundle, archive.resource);
    if (!opened) return PKLPackFailure(path, opened.failure());
    // An absent archive is skipped, so a bundle with only one of them still lists.
    if (!*opened) continue;
    const PKLBundleFileRange& range = **opened;
    CFailure failure;
    bool read = ListArchive(
        CContainerReader(range.fd.Get(), range.offset, range.length),
        CArchiveRules{path, archive.topFolder},
        [&](const CListedEntry& inEntry) {
          // Paths and link targets are texts from the archive, so all three go through CShownText
          // with the same terminal setting.
          outText << CShownText(inEntry.path, terminal);
          // An entry without a link has an empty target and prints its path alone; a symbolic link
          // reads "a -> b", a hard link "a link to b".
          if (!inEntry.symlinkTarget.empty())
            outText << " -> " << CShownText(inEntry.symlinkTarget, terminal);
          if (!inEntry.hardlinkTarget.empty())
            outText << " link to " << CShownText(inEntry.hardlinkTarget, terminal);
          outText << '\n';
        },
        failure);
    // The flag is checked before failure is used, since failure has meaning only when the listing
    // returned false.
    if (!read) return PKLPackFailure(path, failure);
  }
  return std::nullopt;
}

}  // namespace veltomark_pkl
