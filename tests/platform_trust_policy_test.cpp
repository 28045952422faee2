// The trusted-keys policy file: where it lies, when it is in force, and every way it
// can be unfit to rely on, for root and for an unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "PKLPlatform/Trust/PKLTrustPolicy.h"
#include "PKLStandard/Linux/crypto/CKeyText.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;
using State = PKLTrustPolicy::State;

namespace {

// Fills the whole seed with one byte, so the same number gives the same key in every run. KeyOf(1)
// is the key the files list, and KeyOf(2) is one they do not.
CEd25519PublicKey KeyOf(std::uint8_t inSeedByte) {
  CEd25519Seed seed;
  seed.fill(inSeedByte);
  return CEd25519SecretKey(seed).PublicKey();
}

// An absolute configuration folder wins. A relative, unset or empty one counts as not given and
// leads to .config in the home, and a home that is missing or relative gives no path at all.
TEST(TrustPolicy, PathFollowsTheBaseDirectoryRules) {
  EXPECT_EQ(PKLTrustedKeysPath("/cfg", "/home/u"), "/cfg/veltopkl/trusted-keys");
  EXPECT_EQ(PKLTrustedKeysPath("relative", "/home/u"), "/home/u/.config/veltopkl/trusted-keys");
  EXPECT_EQ(PKLTrustedKeysPath(std::nullopt, "/home/u"), "/home/u/.config/veltopkl/trusted-keys");
  EXPECT_EQ(PKLTrustedKeysPath("", "/home/u"), "/home/u/.config/veltopkl/trusted-keys");
  EXPECT_FALSE(PKLTrustedKeysPath(std::nullopt, "home"));
  EXPECT_FALSE(PKLTrustedKeysPath(std::nullopt, std::nullopt));
}

// One folder `veltopkl` with a file `trusted-keys`, as each case leaves them.
struct PolicyCase {
  // Also the name of the case's own folder under the root, so two cases must not share one.
  const char* name;
  // Called when the folder exists with mode 0700 and the file does not, so a case only has to make
  // its own difference.
  std::function<void(const std::string& folder, const std::string& file)> make;
  State state;
  // Empty in the other states, where it matches whatever the failure says, since every text
  // contains the empty one.
  const char* reason;  // a part of the reason, for unsafe
};

// Built at the first call and kept, so the key is derived once. The line ends in a newline, so a
// case can append a second line directly.
const std::string& KeyLine() {
  static const std::string line = CPublicKeyLine(KeyOf(1), "release") + "\n";
  return line;
}

// Cuts at the last slash: /r/case/veltopkl gives /r/case. It expects a path that has a slash and
// does not end in one.
std::string Parent(const std::string& inPath) {
  return inPath.substr(0, inPath.rfind('/'));
}

// The mode is set by chmod after writing because the umask applies when a file is created and
// could take away the very write bits a case is about, as in 0620.
void WriteKeys(const std::string& inFile, const std::string& inText, mode_t inMode = 0600) {
  pkltest::WriteFile(inFile, inText);
  chmod(inFile.c_str(), inMode);
}

const std::vector<PolicyCase>& Cases() {
  static const std::vector<PolicyCase> cases = {
      {"no folder", [](const std::string& d, const std::string&) { rmdir(d.c_str()); },
       State::absent, ""},
      {"no file", [](const std::string&, const std::string&) {}, State::absent, ""},
      {"only comments",
       [](const std::string&, const std::string& f) { WriteKeys(f, "# none yet\n\n"); },
       State::absent, ""},
      {"one key", [](const std::string&, const std::string& f) { WriteKeys(f, KeyLine()); },
       State::enforced, ""},
      {"readable by all",
       [](const std::string&, const std::string& f) { WriteKeys(f, KeyLine(), 0644); },
       State::enforced, ""},
      {"group may write",
       [](const std::string&, const std::string& f) { WriteKeys(f, KeyLine(), 0620); },
       State::unsafe, "writable by other users"},
      {"anyone may write",
       [](const std::string&, const std::string& f) { WriteKeys(f, KeyLine(), 0602); },
       State::unsafe, "writable by other users"},
      {"folder anyone may write",
       [](const std::string& d, const std::string& f) {
         // The file keeps its private mode of 0600. What makes it unfit is that anyone who may
         // write to the folder could put another file in its place.
         WriteKeys(f, KeyLine());
         chmod(d.c_str(), 0777);
       },
       State::unsafe, "writable by other users"},
      // The way to the folder: a parent others may change makes the policy unsafe
      // whether the file is there or was renamed away; a part that is missing in a
      // folder nobody else may change is no policy.
      {"a parent anyone may write",
       [](const std::string& d, const std::string& f) {
         WriteKeys(f, KeyLine());
         // The parent is the folder of this one case, so opening it to everyone does not touch the
         // cases beside it.
         chmod(Parent(d).c_str(), 0777);
       },
       State::unsafe, "writable by other users"},
      {"a parent renamed away",
       [](const std::string& d, const std::string& f) {
         WriteKeys(f, KeyLine());
         chmod(Parent(d).c_str(), 0777);
         // After the rename the file is simply missing, which elsewhere means absent. Here anyone
         // could have moved it away to switch the policy off, so the state must be unsafe.
         rename(d.c_str(), (d + ".away").c_str());
       },
       State::unsafe, "writable by other users"},
      {"a sticky parent",
       [](const std::string& d, const std::string& f) {
         WriteKeys(f, KeyLine());
         // With the sticky bit others may add entries but not rename or remove the user's folder,
         // so the policy stays in force despite the write bits.
         chmod(Parent(d).c_str(), 01777);
       },
       State::enforced, ""},
      {"a plain file named veltopkl",
       [](const std::string& d, const std::string&) {
         // The emptied name is taken by a plain file, so the path to the keys runs through
         // something that is not a folder. That must not pass for a file that is merely missing.
         rmdir(d.c_str());
         WriteKeys(d, KeyLine());
       },
       State::unsafe, "not a folder"},
      {"a symbolic link",
       [](const std::string& d, const std::string& f) {
         // The link is relative and leads to a valid key file with the right owner and mode in the
         // same folder, so being a link is all that is wrong with it.
         WriteKeys(d + "/real", KeyLine());
         symlink("real", f.c_str());
       },
       State::unsafe, "symbolic link"},
      {"a folder", [](const std::string&, const std::string& f) { pkltest::MakeDirs(f); },
       State::unsafe, "not a plain file"},
      {"a line that is no key",
       [](const std::string&, const std::string& f) { WriteKeys(f, KeyLine() + "ed25519 AAAA\n"); },
       State::unsafe, "line 2 is not a public key"},
      // An empty file names no key, whatever its owner: it is no policy.
      {"empty", [](const std::string&, const std::string& f) { WriteKeys(f, ""); }, State::absent,
       ""},
  };
  return cases;
}

// Runs every case with the folders owned by inUid and read for inUid; 0 when all held.
int RunCases(const std::string& inRoot, uid_t inUid) {
  // The count is what the caller compares with 0 when the cases run under the other account.
  int failures = 0;
  for (const PolicyCase& c : Cases()) {
    const std::string folder = inRoot + "/" + c.name + "/veltopkl";
    const std::string file = folder + "/trusted-keys";
    pkltest::MakeDirs(folder);
    // Sets the starting mode outright, whatever the umask made of it, and before make, so that a
    // case can still change or remove the folder.
    chmod(folder.c_str(), 0700);
    c.make(folder, file);
    PKLTrustPolicy policy = PKLReadTrustPolicy(file, inUid);
    bool held =
        policy.state == c.state && policy.failure.Line().find(c.reason) != std::string::npos;
    // An enforced policy has to tell keys apart: it trusts the one in the file and refuses another
    // that is just as valid.
    if (c.state == State::enforced)
      held = held && policy.trusts(KeyOf(1)) && !policy.trusts(KeyOf(2));
    // In the other states even the key written in the file must be refused, as in the cases where
    // the file lists it but others may write to it.
    if (c.state != State::enforced) held = held && !policy.trusts(KeyOf(1));
    EXPECT_TRUE(held) << c.name << ": state " << static_cast<int>(policy.state) << ", reason "
                      << policy.failure.Line();
    failures += held ? 0 : 1;
  }
  return failures;
}

TEST(TrustPolicy, CasesForThisUser) {
  pkltest::TempDir root;
  // The result can be dropped because the checks inside run in this process and fail the test
  // themselves.
  RunCases(root.path(), geteuid());
}

TEST(TrustPolicy, CasesForAnUnprivilegedUser) {
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  pkltest::TempDir root;
  // The other account has to own the root folder to create the case folders in it.
  ASSERT_EQ(chown(root.path().c_str(), *user, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(pkltest::RunAsUnprivileged([&] { return RunCases(root.path(), getuid()); }), 0);
}

// A file of someone else's is never the user's policy, in either direction.
TEST(TrustPolicy, AnotherUsersFileIsUnsafe) {
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  pkltest::TempDir root;
  // The path and the file are opened for reading by everyone, so the user can reach the file and
  // the refusal must come from its owner, not from a failed open.
  chmod(root.path().c_str(), 0755);
  const std::string folder = root / "veltopkl";
  const std::string file = folder + "/trusted-keys";
  pkltest::MakeDirs(folder);
  chmod(folder.c_str(), 0755);
  WriteKeys(file, KeyLine(), 0644);
  // root's file, read for the user
  EXPECT_EQ(pkltest::RunAsUnprivileged([&] {
              // The uid is taken inside the function, where it is that of the unprivileged account
              // and not root's.
              PKLTrustPolicy policy = PKLReadTrustPolicy(file, getuid());
              return policy.state == State::unsafe &&
                             policy.failure.Line().find("owned by another user") !=
                                 std::string::npos
                         ? 0
                         : 1;
            }),
            0);
  // the user's file, read for root
  ASSERT_EQ(chown(file.c_str(), *user, static_cast<gid_t>(-1)), 0);
  // Only the file changed hands; its folder still belongs to root. Root could read it in any case,
  // so the owner has to be compared.
  PKLTrustPolicy policy = PKLReadTrustPolicy(file, 0);
  EXPECT_EQ(policy.state, State::unsafe);
  EXPECT_NE(policy.failure.Line().find("owned by another user"), std::string::npos)
      << policy.failure.Line();
}

TEST(TrustPolicy, CurrentUserFromTheEnvironment) {
  pkltest::TempDir config;
  pkltest::MakeDirs(config / "veltopkl");
  chmod((config / "veltopkl").c_str(), 0700);
  WriteKeys(config / "veltopkl/trusted-keys", KeyLine());
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string before setenv, because the pointer from getenv may no longer hold once
  // the variable is changed.
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // The variable is put back right after this call, ahead of the checks, so later tests in this
  // process find the environment as it was.
  PKLTrustPolicy policy = PKLCurrentTrustPolicy();
  if (previous)
    setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(policy.state, State::enforced);
  EXPECT_EQ(policy.path, config / "veltopkl/trusted-keys");
}

}  // namespace
