/*
 * Sets up a private set of user folders, packs bundles into it and runs their openers there. The
 * constructor makes the folders that Options() then names in the environment, Pack and InForm
 * produce a bundle in either form, and Open or Start runs the path that Opener works out. The free
 * functions list folders afterwards and sort lock files from real leftovers. Pack comes before
 * InForm, since it makes the scratch folder that a conversion also uses.
 */
#include "tests/support/LaunchScene.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace pkltest {

namespace {

// The length test comes first, because the subtraction would wrap around for a text shorter than
// the ending.
bool EndsWith(const std::string& inText, const std::string& inEnd) {
  return inText.size() >= inEnd.size() &&
         inText.compare(inText.size() - inEnd.size(), inEnd.size(), inEnd) == 0;
}

}  // namespace

LaunchScene::LaunchScene(std::optional<uid_t> inUser) : m_User(inUser), m_Dir(StagingRoot()) {
  for (const std::string& folder : {Tmp(), Home(), RunDir(), Bundles()}) MakeDirs(folder);
  // An explicit chmod sets the exact mode, since what mkdir gives depends on the umask.
  chmod(RunDir().c_str(), 0700);
  // The bundles folder is left out, so it stays with the account running the tests and the scene's
  // user can open bundles but not change that folder.
  if (m_User)
    for (const std::string& folder : {Tmp(), Home(), RunDir()}) Chown(folder, *m_User);
  chmod(Tmp().c_str(), 01777);
}

uid_t LaunchScene::Uid() const {
  return m_User ? *m_User : geteuid();
}

RunOptions LaunchScene::Options() const {
  RunOptions options;
  options.env = {{"TMPDIR", Tmp()},
                 {"HOME", Home()},
                 {"XDG_RUNTIME_DIR", RunDir()},
                 {"PKL_UI", "console"},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"LANG", "C"},
                 {"LC_ALL", std::nullopt},
                 {"LC_MESSAGES", std::nullopt},
                 {"XDG_CACHE_HOME", std::nullopt},
                 {"PKL_CACHE", std::nullopt}};
  options.uid = m_User;
  options.timeoutSeconds = 300;
  return options;
}

std::string LaunchScene::Pack(const std::string& inName,
                              const std::vector<std::string>& inArguments) const {
  const std::string bundle = Bundles() + "/" + inName + ".app";
  std::vector<std::string> arguments = {"create", bundle};
  arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
  // pklpack's own scratch folders stay out of the places a launch uses.
  const std::string scratch = m_Dir / "packing";
  MakeDirs(scratch);
  RunOptions options;
  options.env["TMPDIR"] = scratch;
  options.timeoutSeconds = 1800;
  RunResult result = Pklpack(arguments, options);
  // A failure is only recorded, so the path is returned even when no bundle was made there.
  EXPECT_EQ(result.status, 0) << "pklpack failed: " << result.err;
  return bundle;
}

std::string FormName(BundleForm inForm) {
  return inForm == BundleForm::folder ? "Folder" : "OneFile";
}

std::string LaunchScene::OneFilePath(const std::string& inBundle) {
  // Drops the four characters of ".app", which the path has to end in: "/s/bundles/Demo.app" gives
  // "/s/bundles/Demo".
  return inBundle.substr(0, inBundle.size() - 4);
}

std::string LaunchScene::InForm(const std::string& inBundle, BundleForm inForm) const {
  if (inForm == BundleForm::folder) return inBundle;
  const std::string file = OneFilePath(inBundle);
  // A file from an earlier call is reused as it is, so later changes to the folder bundle do not
  // reach it.
  if (Exists(file)) return file;
  RunOptions options;
  options.env["TMPDIR"] = m_Dir / "packing";
  RunResult result = Pklpack({"convert", inBundle, file}, options);
  EXPECT_EQ(result.status, 0) << "pklpack convert failed: " << result.err;
  return file;
}

std::string LaunchScene::Opener(const std::string& inBundle) {
  struct stat st;
  // Links are followed here, so a link to a one-file bundle is its own opener too.
  if (stat(inBundle.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return inBundle;
  // "/s/bundles/Demo.app" gives the name "Demo.app" and so the opener "/s/bundles/Demo.app/Demo".
  // A trailing slash would leave the name empty, so the path must come without one.
  std::string name = inBundle.substr(inBundle.rfind('/') + 1);
  return inBundle + "/" + name.substr(0, name.size() - 4);
}

RunResult LaunchScene::Open(const std::string& inBundle, const RunOptions& inOptions,
                            const std::vector<std::string>& inArguments) {
  std::vector<std::string> argv = {Opener(inBundle)};
  argv.insert(argv.end(), inArguments.begin(), inArguments.end());
  return Run(argv, inOptions);
}

Background LaunchScene::Start(const std::string& inBundle, const RunOptions& inOptions,
                              const std::string& inLogStem, const Gate* inGate) {
  return Background({Opener(inBundle)}, inOptions, inLogStem, inGate);
}

void Chown(const std::string& inPath, uid_t inUser) {
  // An account without a passwd entry gets a group with the same number as its user id.
  passwd* pw = getpwuid(inUser);
  if (lchown(inPath.c_str(), inUser, pw ? pw->pw_gid : inUser) != 0)
    ADD_FAILURE() << "cannot give " << inPath << " to " << inUser;
}

std::vector<std::string> Entries(const std::string& inFolder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(inFolder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives names in no set order; sorting lets tests compare lists directly.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsLockFile(const std::string& inFolder, const std::string& inName) {
  struct stat st;
  if (lstat((inFolder + "/" + inName).c_str(), &st) != 0) return false;
  // All three conditions must hold, so a ".lock" file with content in it counts as a leftover.
  return S_ISREG(st.st_mode) && st.st_size == 0 && EndsWith(inName, ".lock");
}

std::vector<std::string> Leftovers(const std::string& inUserTemp) {
  std::vector<std::string> out;
  for (const auto& name : Entries(inUserTemp))
    if (!IsLockFile(inUserTemp, name)) out.push_back(name);
  return out;
}

std::vector<std::string> WorkingFolders(const std::string& inUserTemp) {
  std::vector<std::string> out;
  for (const auto& name : Entries(inUserTemp))
    if (name.rfind("VeltoPKL_TEMP", 0) == 0) out.push_back(inUserTemp + "/" + name);
  return out;
}

std::vector<std::string> LeftoversBelow(const std::string& inRoot) {
  std::vector<std::string> out;
  for (const std::string& path : ListTree(inRoot)) {
    // ListTree marks folders with a trailing slash. "a/VeltoPKL_TEMP1/" is trimmed to
    // "a/VeltoPKL_TEMP1", whose last part "VeltoPKL_TEMP1" is the name tested.
    bool folder = path.back() == '/';
    std::string trimmed = folder ? path.substr(0, path.size() - 1) : path;
    std::string name = trimmed.substr(trimmed.rfind('/') + 1);
    // Unlike IsLockFile, this goes by the name alone and needs something before the ending:
    // "x.lock" passes, while a file called just ".lock" is reported.
    bool lock = !folder && name.size() > 5 && EndsWith(name, ".lock");
    // Other folders are not reported themselves, but files inside them are, because the list
    // covers the whole tree.
    if (folder ? name.rfind("VeltoPKL_TEMP", 0) == 0 : !lock) out.push_back(path);
  }
  return out;
}

std::string Join(const std::vector<std::string>& inItems) {
  std::string out;
  for (const auto& item : inItems) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? "(nothing)" : out;
}

}  // namespace pkltest
