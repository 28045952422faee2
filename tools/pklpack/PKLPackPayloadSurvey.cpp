#include "tools/pklpack/PKLPackPayloadSurvey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string_view>

#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Menu/PKLDesktopEntry.h"
#include "PKLStandard/Common/CDottedVersion.h"
#include "PKLStandard/Linux/elf/CElfNeeds.h"
#include "PKLStandard/Linux/io/CMappedFile.h"
#include "PKLStandard/Linux/io/CUniqueFd.h"
#include "tools/pklpack/PKLPackFailure.h"
#include "tools/pklpack/PKLPackSystemLibraries.h"
#include "tools/pklpack/PKLPackTreeMirror.h"

namespace veltomark_pkl {

namespace fs = std::filesystem;

namespace {

// A symbolic link of the payload that leads outside it.
struct ExternalLink {
  std::string relative;  // below the payload folder
  std::string target;    // as stored in the link
  fs::path outside;      // where it leads, on the source's side
};

// Where a link at inRelative (below the payload) leads, when that is outside the
// payload: an absolute target, or a relative one climbing above the payload's top.
std::optional<fs::path> OutsideTarget(const std::string& inSource, const fs::path& inRelative,
                                      const std::string& inTarget) {
  const fs::path target(inTarget);
  if (target.is_absolute()) return target;
  // Judged from the text alone, without following links. For bin/x, the target ../lib/y becomes
  // lib/y and stays inside, while ../../lib/y becomes ../lib/y and is outside. An absolute target
  // counts as outside even when it points into the source folder.
  const fs::path joined = (inRelative.parent_path() / target).lexically_normal();
  if (!joined.empty() && *joined.begin() == "..")
    return fs::path(inSource) / inRelative.parent_path() / target;
  return std::nullopt;
}

// The needs of a regular file that starts like an ELF file, read through a read-only
// mapping; nothing for any other file; the failure when it cannot be mapped or does not
// read as an ELF file.
CResult<std::optional<CElfNeeds>> ElfNeedsOf(const std::string& inPath, std::uint64_t inSize) {
  if (inSize < 4) return std::optional<CElfNeeds>();
  CUniqueFd fd(open(inPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd.IsValid()) return std::optional<CElfNeeds>();
  char magic[4];
  if (pread(fd.Get(), magic, sizeof magic, 0) != sizeof magic ||
      !IsElfFile(std::string_view(magic, sizeof magic)))
    return std::optional<CElfNeeds>();
  const CMappedFile mapped(fd.Get(), static_cast<std::size_t>(inSize));
  if (!mapped.IsValid()) return CFailure(CFailureKind::system, errno, inPath);
  CResult<CElfNeeds> needs = ReadElfNeeds(mapped.Text());
  if (!needs) return needs.failure();
  return std::optional<CElfNeeds>(std::move(*needs));
}

}  // namespace

PKLBundleRequirements PKLPackPayloadSurvey::requirements(
    const std::optional<std::string>& inProgram) const {
  PKLBundleRequirements needs;
  needs.payloadBytes = bytes;
  needs.payloadEntries = entries;
  // With several machines the architecture stays unset unless the program settles it. If the
  // payload has x86_64 and aarch64 files and inProgram is an x86_64 one, x86_64 is recorded. A
  // program that is not an ELF file, such as a script, is not in elfFiles and changes nothing.
  if (architectures.size() == 1) needs.architecture = architectures.begin()->first;
  if (inProgram) {
    auto program = elfFiles.find(*inProgram);
    if (program != elfFiles.end()) needs.architecture = program->second;
  }
  needs.glibcVersion = glibcVersion;
  return needs;
}

std::optional<CFailure> SurveyPKLPackPayload(const std::string& inStage,
                                             const std::string& inSource, bool inCopyExternalLinks,
                                             PKLPackPayloadSurvey& outSurvey) {
  auto shown = [](const fs::path& inRelative) { return "Data/" + inRelative.string(); };
  std::error_code error;

  // The links first, so that copies are in place before the walk that measures.
  if (inCopyExternalLinks) {
    std::vector<ExternalLink> links;
    for (auto it = fs::recursive_directory_iterator(inStage, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_symlink(error)) continue;
      const fs::path relative = it->path().lexically_relative(inStage);
      const std::string target = fs::read_symlink(it->path(), error).string();
      if (error) break;
      if (std::optional<fs::path> outside = OutsideTarget(inSource, relative, target))
        links.push_back({relative.string(), target, *outside});
    }
    if (error) return CFailure(CFailureKind::system, error.value(), inStage);
    for (const ExternalLink& link : links) {
      std::error_code missing;
      const fs::path real = fs::canonical(link.outside, missing);
      if (missing) continue;  // dangles: stays a link, and the walk below says so
      const std::string staged = (fs::path(inStage) / link.relative).string();
      if (unlink(staged.c_str()) != 0)
        return CFailure(CFailureKind::system, errno, shown(link.relative));
      CTreeCopyOptions copy = PKLPackMirrorOptions(true);
      if (std::optional<CFailure> failure = PKLPackMirrorTree(real.string(), staged, copy))
        return failure;
    }
  }

  outSurvey.entries = 1;
  std::set<std::string> names;                             // of every file and link
  std::map<std::string, std::vector<std::string>> needed;  // library -> the files needing it
  for (auto it = fs::recursive_directory_iterator(inStage, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(inStage);
    const std::string path = it->path().string();
    ++outSurvey.entries;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
      return CFailure(CFailureKind::system, errno, shown(relative));
    if (!S_ISDIR(st.st_mode)) names.insert(relative.filename().string());
    if (S_ISLNK(st.st_mode)) {
      const std::string target = fs::read_symlink(it->path(), error).string();
      if (error) break;
      std::optional<fs::path> outside = OutsideTarget(inSource, relative, target);
      if (!outside) {
        // Within the payload: it leads to what the payload holds, or dangles everywhere.
        std::error_code missing;
        if (!fs::exists(it->path(), missing))
          outSurvey.warnings.push_back(shown(relative) + " -> " + target +
                                       " leads to nothing the payload holds: it dangles "
                                       "wherever the bundle is opened");
        continue;
      }
      std::error_code missing;
      const bool exists = fs::exists(*outside, missing);
      if (!exists)
        outSurvey.warnings.push_back(shown(relative) + " -> " + target +
                                     " leads outside the payload, to nothing: it dangles "
                                     "wherever the bundle is opened");
      else
        outSurvey.warnings.push_back(
            shown(relative) + " -> " + target +
            (target.starts_with('/') ? " is an absolute link" : " leads outside the payload") +
            ": the bundle needs that file on every machine that opens it "
            "(--copy-external-links stores its content instead)");
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    outSurvey.bytes += static_cast<std::uint64_t>(st.st_size);
    if (relative.extension() == ".desktop" && st.st_size <= 65536) {
      CResult<std::string> text = PKLReadBundleText(path, 65536);
      if (auto entry = text ? PKLReadDesktopEntry(*text) : std::nullopt) {
        auto found = entry->find("StartupWMClass");
        if (found != entry->end() && IsPKLWindowClass(found->second))
          outSurvey.windowClasses.emplace(relative.string(), found->second);
      }
    }
    CResult<std::optional<CElfNeeds>> read =
        ElfNeedsOf(path, static_cast<std::uint64_t>(st.st_size));
    if (!read) {
      outSurvey.warnings.push_back(
          shown(relative) + ": not read as an ELF file: " + PKLPackFailureLine(read.failure()));
      continue;
    }
    const std::optional<CElfNeeds>& needs = *read;
    if (!needs) continue;
    for (const std::string& library : needs->libraries)
      needed[library].push_back(relative.string());
    const std::string machine = ElfMachineName(*needs);
    outSurvey.architectures.emplace(machine, relative.string());
    outSurvey.elfFiles.emplace(relative.string(), machine);
    std::optional<std::string> glibc = HighestGlibcVersion(*needs);
    if (glibc &&
        (!outSurvey.glibcVersion || CompareDottedVersions(*glibc, *outSurvey.glibcVersion) > 0)) {
      outSurvey.glibcVersion = glibc;
      outSurvey.glibcFile = relative.string();
    }
  }
  if (error) return CFailure(CFailureKind::system, error.value(), inStage);
  // A library is there when some file of the payload has its name: the loader finds it
  // through a run path or the program's own library path, which only the payload knows.
  for (const auto& [library, files] : needed) {
    if (names.count(library) || IsPKLPackSystemLibrary(library)) continue;
    outSurvey.warnings.push_back(
        shown(files.front()) +
        (files.size() > 1 ? " (and " + std::to_string(files.size() - 1) + " more)" : "") +
        " needs " + library +
        ", which the payload does not carry and not every system has: it will not start "
        "where that library is missing");
  }
  if (outSurvey.architectures.size() > 1) {
    std::string list;
    for (const auto& [machine, file] : outSurvey.architectures)
      list += (list.empty() ? "" : ", ") + machine + " (" + shown(file) + ")";
    outSurvey.warnings.push_back("the payload holds programs for several machines: " + list);
  }
  return std::nullopt;
}

}  // namespace veltomark_pkl
