// Hostile environments for the user's temporary directory: a U that belongs to
// someone else, is open to others or is a link; TMPDIR relative, empty or unset;
// HOME unset or missing; T mounted noexec. The launcher takes the documented
// fallback (T/pkl-<uid>, then $XDG_RUNTIME_DIR/pkl, then $HOME/.cache/pkl, else
// status 73) and writes nothing anywhere else.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "tests/reliability/ReliabilitySupport.h"

using pklrel::Env;
using pklrel::Field;
using pklrel::Scene;
using pklrel::Script;

namespace {

// Where a case expects the launcher to unpack. PrivateTmp is the folder in the mount namespace's
// own /tmp, which the test process can't look into; None means no folder will do and the run ends
// with status 73.
enum class Place { UserTemp, Runtime, Cache, PrivateTmp, None };

// One row of the table. RunCase mounts first, then calls setup, then takes its snapshot, so
// whatever setup creates counts as already there.
struct Case {
  const char* name;
  Place expected;
  // Prepares the scene and the changes to the launcher's environment.
  std::function<void(Scene&, Env&)> setup;
  bool noexecTmpdir = false;  // TMPDIR is a tmpfs mounted noexec (root)
  bool privateTmp = false;    // the launcher sees a private, empty /tmp (root)
  // Read only when privateTmp is set; alone it changes nothing.
  bool privateTmpNoexec = false;
  bool needsRoot = false;  // the set-up gives a folder away
};

// A path without a slash comes back whole, since rfind gives npos, and "/x" gives an empty string.
// A trailing slash has to be cut off first, or only that slash goes.
std::string Dirname(const std::string& inPath) {
  return inPath.substr(0, inPath.rfind('/'));
}

// Every entry of the scene but its bundles, payloads, reports and logs, as text. The
// folder U that the run may use (with its ancestors and its lock files) is left out.
std::string Places(const Scene& inScene, const std::string& inAllowed) {
  // The result holds names only, so comparing two of them shows entries added or removed, not
  // changed contents or modes.
  std::string out;
  for (const std::string& place : {inScene.Root()}) {
    for (const auto& rel : pkltest::ListTree(place)) {
      bool ours = false;
      for (const char* skip : {"out/", "logs/", "bundles/", "data/"})
        ours = ours || rel.rfind(skip, 0) == 0;
      if (ours) continue;
      std::string full = place + "/" + rel;
      if (full.back() == '/') full.pop_back();
      // The slash added to both sides makes this match whole path parts: for /s/run/pkl, both
      // /s/run and /s/run/pkl itself pass, but /s/ru does not. An empty inAllowed turns off both
      // exceptions.
      bool ancestor = !inAllowed.empty() && (inAllowed + "/").rfind(full + "/", 0) == 0;
      // Only lock files directly in the folder are left out. A work folder that stays behind there
      // is still listed and makes the comparison fail. The Dirname test comes first so that the
      // substr after it starts within the string.
      bool lock = !inAllowed.empty() && Dirname(full) == inAllowed &&
                  pklrel::IsLockFile(inAllowed, full.substr(inAllowed.size() + 1));
      if (!ancestor && !lock) out += full + "\n";
    }
  }
  return out;
}

// Sets up one case, lists the scene, runs the launcher directly or in a private mount namespace,
// then checks the exit status, the folder the script ran from and that the scene's listing is
// unchanged.
void RunCase(const Case& inCase) {
  SCOPED_TRACE(inCase.name);
  Scene scene;
  if ((inCase.noexecTmpdir || inCase.privateTmp) && !pklrel::IsRoot())
    GTEST_SKIP() << "mounting needs root";
  if (inCase.privateTmp && scene.Root().rfind("/tmp/", 0) == 0)
    GTEST_SKIP() << "the scene lies under /tmp, which the private /tmp would hide";
  std::string bundle =
      scene.MakeBundle("Hostile", {{"run", Script("ran"), 0755}}, "run", "rel.hostile", "p");
  // Declared after scene, so it is destroyed before it and the mount object never outlives the
  // scene it was made for.
  std::unique_ptr<pklrel::TmpfsMount> noexec;
  Env env;
  if (inCase.noexecTmpdir) {
    // Mounted before setup runs, because a mount would hide anything already made in the folder.
    noexec = std::make_unique<pklrel::TmpfsMount>(scene.Tmp(), "size=16m,mode=1777", MS_NOEXEC);
    if (!noexec->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  if (inCase.needsRoot && !pklrel::IsRoot()) GTEST_SKIP() << "the set-up needs root";
  inCase.setup(scene, env);
  // A failed ASSERT in setup or MakeU leaves only that function, so the failure has to be looked
  // up here to stop the case.
  if (::testing::Test::HasFatalFailure()) return;

  std::string expectedFolder;
  switch (inCase.expected) {
    case Place::UserTemp:
      expectedFolder = scene.UserTemp();
      break;
    case Place::Runtime:
      expectedFolder = scene.RunDir() + "/pkl";
      break;
    case Place::Cache:
      expectedFolder = scene.Home() + "/.cache/pkl";
      break;
    case Place::PrivateTmp:
      expectedFolder = "/tmp/pkl-" + std::to_string(scene.Uid());
      break;
    case Place::None:
      break;
  }
  // The private /tmp is not part of the scene, so for PrivateTmp no entry of the scene is excused.
  const std::string allowed = inCase.expected == Place::PrivateTmp ? "" : expectedFolder;
  const std::string before = Places(scene, allowed);

  pkltest::RunResult result;
  if (inCase.privateTmp) {
    // A private mount namespace with an empty tmpfs on /tmp; what the run left in
    // it is listed before the namespace goes.
    const std::string script =
        std::string("mount -t tmpfs -o size=16m,mode=1777") +
        (inCase.privateTmpNoexec ? ",noexec" : "") +
        " tmpfs /tmp || exit 99\n"
        "cd \"$PKL_REL_CWD\" || exit 98\n"
        "\"$@\"; s=$?\n"
        "(cd /tmp && find . -mindepth 1 | sort) > \"$PKL_REL_OUT/tmp-listing\"\n"
        "exit $s\n";
    // The script changes to PKL_REL_CWD, the scene's root, so a TMPDIR of "tmp" taken as it stands
    // would lead into the scene, where Places sees it. It keeps the launcher's status in s,
    // because making the listing would overwrite $?.
    pkltest::RunOptions options = scene.Options(env);
    options.env["PKL_REL_CWD"] = scene.Root();
    // Private propagation keeps the tmpfs from showing up outside the namespace. The "sh" after
    // the script becomes $0, so "$@" is exactly the opener's command.
    result = pkltest::Run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                           "-c", script, "sh", Scene::Opener(bundle)},
                          options);
    // Status 99 comes from the script's failed mount, and status 1 counts as a skip only when
    // stderr starts with unshare's own name. A launcher that itself ends with 1 is therefore still
    // checked.
    if (result.status == 99 || (result.status == 1 && result.err.find("unshare") == 0))
      GTEST_SKIP() << "no private mount namespace here: " << result.err;
    std::string listing = scene.Report("tmp-listing");
    std::string kept;
    size_t at = 0;
    while (at < listing.size()) {
      size_t end = listing.find('\n', at);
      std::string line = listing.substr(at, end - at);
      at = end + 1;
      // The namespace runs as root, hence pkl-0. A line such as ./pkl-0/a.lock may stay, while
      // ./pkl-0/work goes into kept and fails the check.
      bool lock = line.rfind("./pkl-0/", 0) == 0 && line.size() > 5 &&
                  line.compare(line.size() - 5, 5, ".lock") == 0;
      if (line != "./pkl-0" && !lock) kept += line + "\n";
    }
    EXPECT_EQ(kept, "") << "left in /tmp";
    // Stricter than the check above: when /tmp is mounted noexec, not even an empty pkl-0 or a
    // lock file may be left in it.
    if (inCase.expected != Place::PrivateTmp) {
      EXPECT_EQ(listing, "") << "written to /tmp although it is not used";
    }
  } else {
    result = scene.Launch(bundle, env);
  }

  std::string report = scene.Report("ran");
  if (inCase.expected == Place::None) {
    EXPECT_EQ(result.status, 73) << result.err;
    EXPECT_FALSE(result.err.empty()) << "no alert on stderr";
    EXPECT_FALSE(scene.HasReport("ran"));
  } else {
    EXPECT_EQ(result.status, 0) << result.err;
    // Two levels up from the script is the work folder: /s/run/pkl/VeltoPKL_TEMP1/a/run gives
    // /s/run/pkl/VeltoPKL_TEMP1, whose parent must be the expected folder.
    std::string work = Dirname(Dirname(Field(report, "path")));
    EXPECT_EQ(Dirname(work), expectedFolder) << report << result.err;
    EXPECT_EQ(work.substr(expectedFolder.size() + 1).rfind("VeltoPKL_TEMP", 0), 0u) << work;
  }
  EXPECT_EQ(Places(scene, allowed), before) << "written outside the folder the run may use";
  // The private /tmp is left out because its contents were judged from the listing, and None has
  // no folder to look in.
  if (!expectedFolder.empty() && inCase.expected != Place::PrivateTmp) {
    EXPECT_TRUE(pklrel::Leftovers(expectedFolder).empty())
        << pklrel::Join(pklrel::Leftovers(expectedFolder));
  }
}

// U must not exist yet, or mkdir fails. The mode is set again with chmod because the umask cuts
// what mkdir is given: 0777 under a umask of 022 would become 0755. Giving U to another owner
// needs root.
void MakeU(Scene& inScene, mode_t inMode, std::optional<uid_t> inOwner = std::nullopt) {
  std::string u = inScene.UserTemp();
  ASSERT_EQ(mkdir(u.c_str(), 0700), 0);
  ASSERT_EQ(chmod(u.c_str(), inMode), 0);
  if (inOwner) pklrel::Chown(u, *inOwner);
}

const uid_t kStranger = 65534;

// The flags after setup go by position: noexecTmpdir, privateTmp, privateTmpNoexec, needsRoot. In
// an Env, nullopt stands for an unset variable, which is a different case from an empty string.
const Case kCases[] = {
    {"U fine", Place::UserTemp, [](Scene& s, Env&) { MakeU(s, 0700); }},
    {"U made by the launcher", Place::UserTemp, [](Scene&, Env&) {}},
    {"U owned by another user", Place::Runtime, [](Scene& s, Env&) { MakeU(s, 0700, kStranger); },
     false, false, false, true},
    {"U group-writable", Place::Runtime, [](Scene& s, Env&) { MakeU(s, 0770); }},
    {"U group-readable", Place::Runtime, [](Scene& s, Env&) { MakeU(s, 0750); }},
    {"U other-writable", Place::Runtime, [](Scene& s, Env&) { MakeU(s, 0703); }},
    {"U a link to a private folder", Place::Runtime,
     [](Scene& s, Env&) {
       // The target is private and lies next to HOME, so the link itself is the only thing that
       // speaks against U.
       std::string target = s.Home() + "/../linked";
       ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
       ASSERT_EQ(symlink(target.c_str(), s.UserTemp().c_str()), 0);
     }},
    {"U a file", Place::Runtime,
     [](Scene& s, Env&) { pkltest::WriteFile(s.UserTemp(), "", 0600); }},
    {"U unusable, runtime folder open to others", Place::Cache,
     [](Scene& s, Env&) {
       MakeU(s, 0777);
       ASSERT_EQ(mkdir((s.RunDir() + "/pkl").c_str(), 0770), 0);
       // Needed for the same reason as in MakeU: under a umask of 022 the folder would have come
       // out as 0750.
       chmod((s.RunDir() + "/pkl").c_str(), 0770);
     }},
    {"U unusable, no XDG_RUNTIME_DIR", Place::Cache,
     [](Scene& s, Env& e) {
       MakeU(s, 0777);
       e["XDG_RUNTIME_DIR"] = std::nullopt;
     }},
    {"U unusable, relative XDG_RUNTIME_DIR", Place::Cache,
     [](Scene& s, Env& e) {
       MakeU(s, 0777);
       // A relative path counts as no runtime folder at all, so the cache folder is next.
       e["XDG_RUNTIME_DIR"] = "run";
     }},
    {"U unusable, no XDG_RUNTIME_DIR, HOME unset", Place::None,
     [](Scene& s, Env& e) {
       MakeU(s, 0777);
       e["XDG_RUNTIME_DIR"] = std::nullopt;
       e["HOME"] = std::nullopt;
     }},
    {"U unusable, no XDG_RUNTIME_DIR, HOME missing", Place::None,
     [](Scene& s, Env& e) {
       MakeU(s, 0777);
       e["XDG_RUNTIME_DIR"] = std::nullopt;
       // HOME names a folder that does not exist. No folder is allowed in this case, so creating
       // it would show up in the listing.
       e["HOME"] = s.Home() + "/missing";
     }},
    {"HOME unset, U usable", Place::UserTemp, [](Scene&, Env& e) { e["HOME"] = std::nullopt; }},
    {"T noexec", Place::Runtime, [](Scene&, Env&) {}, true},
    {"T noexec, no XDG_RUNTIME_DIR", Place::Cache,
     [](Scene&, Env& e) { e["XDG_RUNTIME_DIR"] = std::nullopt; }, true},
    {"TMPDIR relative", Place::PrivateTmp, [](Scene&, Env& e) { e["TMPDIR"] = "tmp"; }, false,
     true},
    {"TMPDIR empty", Place::PrivateTmp, [](Scene&, Env& e) { e["TMPDIR"] = ""; }, false, true},
    {"TMPDIR unset", Place::PrivateTmp, [](Scene&, Env& e) { e["TMPDIR"] = std::nullopt; }, false,
     true},
    {"TMPDIR unset, /tmp noexec", Place::Runtime,
     [](Scene&, Env& e) { e["TMPDIR"] = std::nullopt; }, false, true, true},
};

// GoogleTest finds this through the namespace of Case and prints the name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const Case& inCase, std::ostream* out) {
  *out << inCase.name;
}

class ReliabilityHostile : public ::testing::TestWithParam<Case> {};

TEST_P(ReliabilityHostile, FallbacksHoldAndNothingElseIsWritten) {
  PKLREL_REQUIRE_TOOLS();
  RunCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReliabilityHostile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names may hold only letters, digits and underscores, so "U a
                           // file" becomes U_a_file. Case names must still differ after this
                           // change. The cast is there because isalnum is undefined for negative
                           // char values.
                           std::string name;
                           for (char c : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The same checks as the unprivileged user, whose U another user (root) made first.
TEST(ReliabilityHostileUser, ForeignUFallsBackForAPlainUser) {
  PKLREL_REQUIRE_TOOLS();
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  Scene scene(user);
  std::string bundle =
      scene.MakeBundle("Foreign", {{"run", Script("ran"), 0755}}, "run", "rel.foreign", "p");
  ASSERT_EQ(mkdir(scene.UserTemp().c_str(), 0700), 0);  // made by root, owned by root
  // Only the runtime folder is excused here, so even a lock file in root's U would count as a
  // change.
  const std::string before = Places(scene, scene.RunDir() + "/pkl");
  auto result = scene.Launch(bundle);
  EXPECT_EQ(result.status, 0) << result.err;
  std::string work = Dirname(Dirname(Field(scene.Report("ran"), "path")));
  EXPECT_EQ(Dirname(work), scene.RunDir() + "/pkl");
  EXPECT_EQ(Places(scene, scene.RunDir() + "/pkl"), before);
  EXPECT_TRUE(pklrel::Entries(scene.UserTemp()).empty());
}

}  // namespace
