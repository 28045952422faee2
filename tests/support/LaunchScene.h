// The harness of the tests that open bundles as a user would: a private scene in the
// staging folder with the user's temporary directory, home and runtime folder (owned
// by the scene's user, root or the unprivileged account), bundles packed with
// pklpack, and the launcher run there, in the foreground or in the background, with
// the scene's environment. Also what a run may leave behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/Background.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

namespace pkltest {

// The two physical forms of a bundle: Name.app, and one executable file.
enum class BundleForm { folder, oneFile };
// "Folder" or "OneFile", for test names.
std::string FormName(BundleForm inForm);

class LaunchScene {
 public:
  // Root()/tmp (mode 1777, as /tmp), home, runtime (0700) and bundles; the first
  // three belong to inUser when given.
  explicit LaunchScene(std::optional<uid_t> inUser = std::nullopt);

  const std::string& Root() const { return m_Dir.path(); }
  std::string operator/(const std::string& inName) const { return m_Dir / inName; }
  std::string Tmp() const { return m_Dir / "tmp"; }
  std::string Home() const { return m_Dir / "home"; }
  std::string RunDir() const { return m_Dir / "runtime"; }
  std::string Bundles() const { return m_Dir / "bundles"; }
  std::optional<uid_t> User() const { return m_User; }
  uid_t Uid() const;
  // The user's temporary directory U under the scene's TMPDIR.
  std::string UserTemp() const { return UserTemp(Uid()); }
  std::string UserTemp(uid_t inUid) const { return Tmp() + "/pkl-" + std::to_string(inUid); }

  // A launch by the scene's user: TMPDIR, HOME and XDG_RUNTIME_DIR in the scene (so kept
  // payloads go to home/.cache/veltopkl), the console window system and no display, the
  // C locale; five minutes at most.
  RunOptions Options() const;

  // Packs Bundles()/inName.app with `pklpack create <bundle> inArguments...` and
  // expects it to succeed; gives the bundle's path.
  std::string Pack(const std::string& inName, const std::vector<std::string>& inArguments) const;

  // The folder bundle inBundle (Name.app) in inForm: itself, or a one-file bundle
  // converted from it with `pklpack convert` beside it (Name, without .app), the first
  // time it is asked for.
  std::string InForm(const std::string& inBundle, BundleForm inForm) const;
  // Where InForm puts the one-file bundle of inBundle.
  static std::string OneFilePath(const std::string& inBundle);

  // The opener at the top of a bundle: Name.app/Name, or a one-file bundle itself.
  static std::string Opener(const std::string& inBundle);
  // Opens the bundle through its opener with inOptions and waits for the launcher.
  static RunResult Open(const std::string& inBundle, const RunOptions& inOptions,
                        const std::vector<std::string>& inArguments = {});
  // The same in the background; its streams go to inLogStem.out and .err.
  static Background Start(const std::string& inBundle, const RunOptions& inOptions,
                          const std::string& inLogStem, const Gate* inGate = nullptr);

 private:
  std::optional<uid_t> m_User;
  TempDir m_Dir;
};

// Gives a path to inUser (and the user's group), links not followed.
void Chown(const std::string& inPath, uid_t inUser);

// Direct entries of a folder, sorted; empty when it cannot be read.
std::vector<std::string> Entries(const std::string& inFolder);

// Lock files are all a finished run may leave in the user's temporary directory: they
// are empty, and removing one while another launcher may take it is unsafe.
bool IsLockFile(const std::string& inFolder, const std::string& inName);

// What is in a folder besides lock files: leftovers of runs.
std::vector<std::string> Leftovers(const std::string& inUserTemp);

// The working folders (VeltoPKL_TEMP*) in the user's temporary directory, full paths.
std::vector<std::string> WorkingFolders(const std::string& inUserTemp);

// Leftovers anywhere below inRoot: working folders, and files other than lock files.
std::vector<std::string> LeftoversBelow(const std::string& inRoot);

// The items joined by ", ", or "(nothing)".
std::string Join(const std::vector<std::string>& inItems);

}  // namespace pkltest
