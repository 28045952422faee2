// What a hostile bundle, a careless set-up or a program that leaves work behind
// cannot get past the launcher: relative programs, the single-instance guard after the
// launcher is killed, a working folder still in use, deep entry paths and a low
// descriptor limit.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PKLStandard/Linux/CPKLUtil.h"
#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/Digests.h"

using pklrel::Background;
using pklrel::Field;
using pklrel::Scene;
using pklrel::Script;

namespace {

// The scenes' users: the test's own and, where it exists, the unprivileged account.
std::vector<std::optional<uid_t>> Users() {
  std::vector<std::optional<uid_t>> users = {std::nullopt};
  if (auto user = pkltest::UnprivilegedUser()) users.push_back(user);
  return users;
}

const char* UserName(const std::optional<uid_t>& inUser) {
  return inUser ? "as pkltest" : "as the test's user";
}

// Replaces the bundle's information archive by one whose Startup.xml is inStartup,
// which pklpack itself would not write. The bundle then stands for one made before
// digests, as a hostile author would not leave a digest that gives the change away.
void ReplaceStartup(const Scene& inScene, const std::string& inBundle,
                    const std::string& inStartup) {
  const std::string info = inScene.Root() + "/info-" + std::to_string(getpid());
  pkltest::MakeDirs(info + "/Info");
  pkltest::WriteFile(info + "/Info/Startup.xml", inStartup);
  const std::string archive = info + "/Info.tar.gz";
  ASSERT_TRUE(veltomark_pkl::CPKLUtil::Compress(info + "/Info", archive));
  veltomark_pkl::CPKLUtil::Fake(archive, inBundle + "/Contents/Resources/Info.datx");
  veltomark_pkl::CPKLUtil::DeleteFolder(info);
  pkltest::ForgetDigests(inBundle);
}

// A payload entry: a folder when inContent is empty and the name ends in '/'.
struct PayloadEntry {
  std::string name;
  std::string content;
  mode_t mode = 0644;
};

// Replaces the bundle's payload archive by a gzip pax archive of exactly these
// entries, written with libarchive's writer, which stores any name as given (and
// takes the digests out, as above).
void ReplacePayload(const std::string& inBundle, const std::vector<PayloadEntry>& inEntries) {
  const std::string archive = inBundle + ".payload.tar.gz";
  ::archive* writer = archive_write_new();
  archive_write_set_format_pax(writer);
  archive_write_add_filter_gzip(writer);
  ASSERT_EQ(archive_write_open_filename(writer, archive.c_str()), ARCHIVE_OK);
  for (const PayloadEntry& e : inEntries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.name.c_str());
    const bool folder = e.name.back() == '/';
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : e.mode);
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << e.name.substr(0, 80);
    if (!e.content.empty()) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
  veltomark_pkl::CPKLUtil::Fake(archive, inBundle + "/Contents/Resources/Data.datx");
  unlink(archive.c_str());
  pkltest::ForgetDigests(inBundle);
}

// Runs argv under the given resource limits, in a forked child, as the scene's user
// would.
pkltest::RunResult RunLimited(const Scene& inScene, const std::vector<std::string>& inArgv,
                              const std::vector<std::pair<int, rlim_t>>& inLimits) {
  const std::string errPath = inScene.Logs() + "/limited.err";
  pkltest::RunResult result;
  result.status = pkltest::RunInChild([&] {
    for (const auto& [resource, value] : inLimits) {
      struct rlimit limit = {value, value};
      if (setrlimit(resource, &limit) != 0) return 99;
    }
    pkltest::RunOptions options = inScene.Options();
    options.timeoutSeconds = 300;
    pkltest::RunResult run = pkltest::Run(inArgv, options);
    pkltest::WriteFile(errPath, run.err);
    return run.status;
  });
  try {
    result.err = pkltest::ReadFile(errPath);
  } catch (...) {
  }
  return result;
}

// pklpack refuses an Exec that is not absolute once "$Data$" is replaced, or that names
// a file beside the payload folder rather than in it, given as --exec or inside
// --startup; what the launcher can start passes.
TEST(Hardening, PackerRefusesRelativeExec) {
  PKLREL_REQUIRE_TOOLS();
  Scene scene;
  pkltest::MakeDirs(scene.Root() + "/data/Rel");
  pkltest::WriteFile(scene.Root() + "/data/Rel/run", "#!/bin/sh\n", 0755);
  struct Case {
    const char* exec;
    bool accepted;
    const char* why = "not an absolute path";
  };
  const Case cases[] = {
      {"run", false},
      {"./run", false},
      {"Data/run", false},
      {"~/run", false},
      {" $Data$/run", false},
      {"$Data$run", false, "names Datarun beside the payload folder, not a file in it"},
      {"$Data$/run", true},
      {"$Data$", true},
      {"/usr/bin/env", true},
      {"$Data$/x.app", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    for (bool asStartupFile : {false, true}) {
      SCOPED_TRACE(std::string("Exec \"") + c.exec + (asStartupFile ? "\" in --startup" : "\""));
      const std::string bundle = scene.Root() + "/bundles/R" + std::to_string(index++) + ".app";
      std::vector<std::string> argv = {pkltest::StagedProgram("pklpack"), "create", bundle,
                                       "--data", scene.Root() + "/data/Rel"};
      if (asStartupFile) {
        const std::string startup = scene.Root() + "/Startup.xml";
        pkltest::WriteFile(
            startup, std::string("<?xml version=\"1.0\"?>\n<Startup Exec=\"") + c.exec + "\"/>\n");
        argv.insert(argv.end(), {"--startup", startup});
      } else {
        argv.insert(argv.end(), {"--exec", c.exec});
      }
      pkltest::RunResult result = pkltest::Run(argv);
      EXPECT_EQ(result.status, c.accepted ? 0 : 1) << result.err;
      EXPECT_EQ(pkltest::Exists(bundle), c.accepted);
      if (!c.accepted) {
        EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
      }
    }
  }
}

// A bundle whose Exec is relative, opened from a folder that holds a program of that
// name: nothing is started (126, with the reason on stderr), whatever the folder holds.
TEST(Hardening, LauncherNeverLooksExecUpInTheCurrentFolder) {
  PKLREL_REQUIRE_TOOLS();
  for (const auto& user : Users()) {
    SCOPED_TRACE(UserName(user));
    Scene scene(user);
    std::string bundle =
        scene.MakeBundle("Rel", {{"run", Script("bundled"), 0755}}, "run", "hard.rel");
    const std::string planted = scene.Root() + "/planted";
    pkltest::MakeDirs(planted + "/sub");
    for (const char* name : {"run", "sub/run"})
      pkltest::WriteFile(planted + "/" + name, Script("planted"), 0755);
    if (user) pklrel::Chown(scene.Root() + "/planted", *user);
    for (const char* exec : {"run", "sub/run", "$data$/../run"}) {
      SCOPED_TRACE(exec);
      ReplaceStartup(scene, bundle,
                     std::string("<?xml version=\"1.0\"?>\n<Startup Exec=\"") + exec + "\"/>\n");
      pkltest::RunOptions options = scene.Options();
      options.cwd = planted;
      pkltest::RunResult result = pkltest::Run({Scene::Opener(bundle)}, options);
      EXPECT_EQ(result.status, 126) << result.err;
      EXPECT_NE(result.err.find("not an absolute path"), std::string::npos) << result.err;
      EXPECT_FALSE(scene.HasReport("planted"));
      EXPECT_FALSE(scene.HasReport("bundled"));
      EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
          << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
    }
  }
}

// The launcher is killed (SIGKILL) while its program runs: the program still holds
// the instance lock, so a second launch of the same identifier is refused (75) until
// the program has ended; then it runs.
TEST(Hardening, KilledLauncherKeepsTheGuardWhileItsProgramRuns) {
  PKLREL_REQUIRE_TOOLS();
  pklrel::BecomeSubreaper();
  for (const auto& user : Users()) {
    SCOPED_TRACE(UserName(user));
    Scene scene(user);
    const std::string body = "while [ ! -e \"$PKL_REL_OUT/stop\" ]; do sleep 0.02; done\n";
    std::string bundle =
        scene.MakeBundle("Guard", {{"run", Script("ran", body), 0755}}, "run", "hard.guard");
    Background first = scene.Start(bundle, "first");
    ASSERT_TRUE(pklrel::WaitFor([&] { return scene.HasReport("ran"); }, 60)) << first.Err();
    const pid_t program = std::stoi(Field(scene.Report("ran"), "pid"));
    kill(first.pid(), SIGKILL);
    ASSERT_TRUE(first.Wait(30));
    ASSERT_TRUE(pklrel::Alive(program));

    pkltest::RunResult second = scene.Launch(bundle);
    EXPECT_EQ(second.status, 75) << second.err;

    pkltest::WriteFile(scene.Out() + "/stop", "");
    EXPECT_TRUE(pklrel::WaitFor(
        [&] {
          pklrel::ReapOrphans();
          return !pklrel::Alive(program);
        },
        30));
    unlink((scene.Out() + "/ran").c_str());
    pkltest::RunResult third = scene.Launch(bundle);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_TRUE(scene.HasReport("ran"));
    EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
        << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
  }
}

// The program leaves a child running (in a session of its own, as a daemon would)
// and ends: the launcher ends with the program's status but leaves the working folder,
// saying so, and the child's files stay usable; the next launch sweeps the folder
// once the child has gone.
TEST(Hardening, WorkingFolderStaysWhileALeftChildUsesIt) {
  PKLREL_REQUIRE_TOOLS();
  pklrel::BecomeSubreaper();
  for (const auto& user : Users()) {
    SCOPED_TRACE(UserName(user));
    Scene scene(user);
    const std::string body =
        "[ -e \"$PKL_REL_OUT/spawned\" ] && exit 0\n"
        ": > \"$PKL_REL_OUT/spawned\"\n"
        "d=$(dirname \"$0\")\n"
        "setsid sh -c 'while [ ! -e \"$PKL_REL_OUT/stop\" ]; do sleep 0.02; done;"
        " cat \"$1/data.txt\" > \"$PKL_REL_OUT/late.tmp\";"
        " mv \"$PKL_REL_OUT/late.tmp\" \"$PKL_REL_OUT/late\"' child \"$d\" </dev/null >/dev/null "
        "2>&1 &\n"
        "exit 4\n";
    std::string bundle = scene.MakeBundle(
        "Daemon", {{"run", Script("ran", body), 0755}, {"data.txt", "still here"}}, "run", "");
    pkltest::RunResult result = scene.Launch(bundle);
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("left the working folder"), std::string::npos) << result.err;
    std::vector<std::string> folders = pklrel::WorkingFolders(scene.UserTemp());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(pkltest::Exists(folders[0] + "/Data/data.txt"));

    // A launch while the child lives leaves the folder alone.
    pkltest::RunResult during = scene.Launch(bundle, {}, 60);
    EXPECT_TRUE(pkltest::Exists(folders[0] + "/Data/data.txt")) << during.err;

    pkltest::WriteFile(scene.Out() + "/stop", "");
    ASSERT_TRUE(pklrel::WaitFor([&] { return scene.HasReport("late"); }, 30));
    EXPECT_EQ(scene.Report("late"), "still here");
    // The child ends right after writing; its lock goes with it, and a launch then
    // sweeps the folder.
    EXPECT_TRUE(pklrel::WaitFor(
        [&] {
          pklrel::ReapOrphans();
          scene.Launch(bundle, {}, 60);
          return !pkltest::Exists(folders[0]);
        },
        30));
    EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
        << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
  }
}

// A payload entry whose path has very many components: within the limits it is
// unpacked and removed again, at `ulimit -n 100` too, past them it is refused like an
// escaping entry (74), the working folder goes, and memory stays small either way:
// the launcher runs in 512 MiB of address space (not under AddressSanitizer, which
// reserves far more).
TEST(Hardening, DeepEntryPaths) {
  PKLREL_REQUIRE_TOOLS();
  struct Case {
    long components;
    int status;
    rlim_t descriptors;  // 0: as many as may be had
  };
  const Case cases[] = {{1000, 0, 0}, {1000, 0, 100}, {100000, 74, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " components, descriptors " +
                 std::to_string(c.descriptors));
    Scene scene;
    const std::string body =
        "echo \"deep=$(find \"$(dirname \"$0\")/a\" -name leaf)\" >> \"$out\"\n";
    std::string bundle = scene.MakeBundle("Deep", {{"run", Script("ran", body), 0755}}, "run", "");
    std::string deep = "Data/";
    for (long i = 0; i < c.components; ++i) deep += "a/";
    ReplacePayload(
        bundle,
        {{"Data/", ""}, {"Data/run", Script("ran", body), 0755}, {deep, ""}, {deep + "leaf", "x"}});
    // As many descriptors as may be had, unless the case says, so that running out of
    // them does not hide what memory the walk takes.
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    if (c.descriptors != 0) files.rlim_max = c.descriptors;
#if defined(__SANITIZE_ADDRESS__)
    const rlim_t limit = RLIM_INFINITY;
#else
    const rlim_t limit = rlim_t(512) << 20;
#endif
    pkltest::RunResult result = RunLimited(scene, {Scene::Opener(bundle)},
                                           {{RLIMIT_AS, limit}, {RLIMIT_NOFILE, files.rlim_max}});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(scene.HasReport("ran"), c.status == 0);
    EXPECT_EQ(Field(scene.Report("ran"), "deep").ends_with("/a/leaf"), c.status == 0);
    EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
        << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
  }
}

// At `ulimit -n 100`, a payload of many folders unpacks: the folders the writer keeps
// open fit what the process may still open.
TEST(Hardening, LowDescriptorLimit) {
  PKLREL_REQUIRE_TOOLS();
  for (const auto& user : Users()) {
    SCOPED_TRACE(UserName(user));
    Scene scene(user);
    const std::string body =
        "echo \"count=$(find \"$(dirname \"$0\")/tree\" -type f | wc -l)\" >> \"$out\"\n";
    auto fill = [](const std::string& data) {
      for (int top = 0; top < 20; ++top) {
        for (int sub = 0; sub < 30; ++sub) {
          std::string dir = data + "/tree/" + std::to_string(top) + "/" + std::to_string(sub);
          pkltest::MakeDirs(dir);
          pkltest::WriteFile(dir + "/f", "x");
        }
      }
    };
    std::string bundle =
        scene.MakeBundle("Folders", {{"run", Script("ran", body), 0755}}, "run", "", "p", fill);
    pkltest::RunResult result = RunLimited(scene, {Scene::Opener(bundle)}, {{RLIMIT_NOFILE, 100}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Field(scene.Report("ran"), "count"), "600");
    EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
        << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
  }
}

// Where the system gives no thread at all (a task limit reached), pklpack and the
// launcher do their work on the thread they have: a payload of many gzip members and
// many files, with digests, made and opened, kept or not.
TEST(Hardening, NoThreadToBeHad) {
  PKLREL_REQUIRE_TOOLS();
  const char* asan = getenv("ASAN_OPTIONS");
  const pklrel::Env noThreads = {
      {"LD_PRELOAD", pkltest::LibDir() + "/pkltest_no_threads.so"},
      // A launcher built with AddressSanitizer lets a preloaded library come first.
      {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  const std::string body =
      "echo \"count=$(find \"$(dirname \"$0\")/tree\" -type f | wc -l)\" >> \"$out\"\n";
  for (const bool keeping : {false, true}) {
    SCOPED_TRACE(keeping ? "kept" : "not kept");
    Scene scene;
    const std::string data = scene / "data/Threads";
    pkltest::MakeDirs(data + "/tree");
    pkltest::WriteFile(data + "/run", Script("ran", body), 0755);
    for (int i = 0; i < 300; ++i)
      pkltest::WriteFile(data + "/tree/" + std::to_string(i), std::string(100, 'a' + i % 26));
    std::string noise(12 << 20, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
      noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    pkltest::WriteFile(data + "/tree/noise", noise);

    const std::string bundle = scene.Bundles() + "/Threads.app";
    std::vector<std::string> create = {"create", bundle,       "--data",  data,
                                       "--exec", "$Data$/run", "--param", "p"};
    if (keeping) create.push_back("--keep-unpacked");
    pkltest::RunOptions packing = scene.Options(noThreads);
    pkltest::RunResult packed = pkltest::Pklpack(create, packing);
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(pkltest::Pklpack({"verify", bundle}, scene.Options()).out, "ok\n");

    for (int launch = 0; launch < 2; ++launch) {
      SCOPED_TRACE("launch " + std::to_string(launch));
      pkltest::RunResult result = scene.Launch(bundle, noThreads);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(Field(scene.Report("ran"), "count"), "301");
      unlink((scene.Out() + "/ran").c_str());
      EXPECT_TRUE(pklrel::Leftovers(scene.UserTemp()).empty())
          << pklrel::Join(pklrel::Leftovers(scene.UserTemp()));
    }
  }
}

// The limits of an entry's path, each probed on both sides: a folder entry of that
// path is unpacked up to the limit and refused past it.
TEST(Hardening, EntryPathLimitsAtTheEdge) {
  auto path = [](size_t inComponents, size_t inLength) {
    std::string out;
    for (size_t i = 0; i + 1 < inComponents; ++i) out += std::string(200, 'd') + "/";
    return out + std::string(inLength - out.size(), 'e');
  };
  auto deep = [](size_t inComponents) {
    std::string out;
    for (size_t i = 0; i + 1 < inComponents; ++i) out += "a/";
    return out + "a";
  };
  struct Case {
    std::string name;
    bool unpacked;
  };
  const Case cases[] = {
      {path(21, 4095), true}, {path(21, 4096), true}, {path(21, 4097), false},
      {deep(1023), true},     {deep(1024), true},     {deep(1025), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.name.size()) + " bytes, " +
                 std::to_string(std::count(c.name.begin(), c.name.end(), '/') + 1) + " components");
    pkltest::TempDir dir;
    const std::string tar = dir / "a.tar";
    ::archive* writer = archive_write_new();
    archive_write_set_format_pax(writer);
    ASSERT_EQ(archive_write_open_filename(writer, tar.c_str()), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, (c.name + "/").c_str());
    archive_entry_set_filetype(entry, AE_IFDIR);
    archive_entry_set_perm(entry, 0755);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    EXPECT_EQ(veltomark_pkl::CPKLUtil::Extract(tar, dir / "W"), c.unpacked);
    // Looked at from its parent: the whole path may be longer than a call takes.
    const size_t slash = c.name.rfind('/');
    const int parent = open((dir / "W/" + c.name.substr(0, slash)).c_str(), O_PATH | O_CLOEXEC);
    struct stat st;
    EXPECT_EQ(parent >= 0 && fstatat(parent, c.name.c_str() + slash + 1, &st, 0) == 0, c.unpacked);
    if (parent >= 0) close(parent);
  }
}

// Someone other than the scene's user: the unprivileged account for root, an
// account-less number for that account.
uid_t Attacker(const Scene& inScene) {
  auto user = pkltest::UnprivilegedUser();
  return inScene.User() || !user ? 4242 : *user;
}

void Own(const std::string& inPath, uid_t inUid, gid_t inGid, mode_t inMode) {
  ASSERT_EQ(lchown(inPath.c_str(), inUid, inGid), 0) << inPath;
  ASSERT_EQ(chmod(inPath.c_str(), inMode), 0) << inPath;
}

// TMPDIR in places another user could rename in: each is refused, the launcher takes
// $XDG_RUNTIME_DIR/pkl instead and makes nothing in the hostile place; the places
// nobody else can change are taken. As root and as the unprivileged account.
TEST(Hardening, HostileParentsOfTheTemporaryPlace) {
  PKLREL_REQUIRE_TOOLS();
  if (!pklrel::IsRoot()) GTEST_SKIP() << "needs root to give folders to other users";
  struct Case {
    const char* name;
    // Makes P (the parent) and T (TMPDIR, inside P) as the case wants; inOther is
    // another user, inOwner the scene's user.
    std::function<void(const std::string& inP, const std::string& inT, uid_t inOther,
                       uid_t inOwner)>
        make;
    bool usable;
  };
  const Case cases[] = {
      {"T sticky, owned by root", [](auto, auto t, auto, auto) { Own(t, 0, 0, 01777); }, true},
      {"T the user's own, sticky", [](auto, auto t, auto, uid_t owner) { Own(t, owner, 0, 01777); },
       true},
      {"T writable by all, not sticky", [](auto, auto t, auto, auto) { Own(t, 0, 0, 0777); },
       false},
      {"T sticky, owned by another user",
       [](auto, auto t, uid_t other, auto) { Own(t, other, other, 01777); }, false},
      {"T owned by another user",
       [](auto, auto t, uid_t other, auto) { Own(t, other, other, 0755); }, false},
      {"T writable by its group", [](auto, auto t, uid_t other, auto) { Own(t, 0, other, 0775); },
       false},
      {"P writable by all, not sticky",
       [](auto p, auto t, auto, auto) {
         Own(t, 0, 0, 01777);
         Own(p, 0, 0, 0777);
       },
       false},
      {"P owned by another user",
       [](auto p, auto t, uid_t other, auto) {
         Own(t, 0, 0, 01777);
         Own(p, other, other, 0755);
       },
       false},
      {"T a link, in a trusted folder, to a trusted folder",
       [](auto p, auto t, auto, auto) {
         rmdir(t.c_str());
         pkltest::MakeDirs(p + "/real");
         Own(p + "/real", 0, 0, 01777);
         ASSERT_EQ(symlink("real", t.c_str()), 0);
       },
       true},
      {"T a link another user made in a sticky folder, to a trusted folder",
       [](auto p, auto t, uid_t other, auto) {
         rmdir(t.c_str());
         pkltest::MakeDirs(p + "/real");
         Own(p + "/real", 0, 0, 01777);
         Own(p, 0, 0, 01777);
         ASSERT_EQ(symlink("real", t.c_str()), 0);
         ASSERT_EQ(lchown(t.c_str(), other, other), 0);
       },
       false},
      {"T a link to a folder another user owns",
       [](auto p, auto t, uid_t other, auto) {
         rmdir(t.c_str());
         pkltest::MakeDirs(p + "/theirs");
         Own(p + "/theirs", other, other, 01777);
         ASSERT_EQ(symlink("theirs", t.c_str()), 0);
       },
       false},
      {"T below a folder left through \"..\" into another user's",
       [](auto p, auto t, uid_t other, auto) {
         rmdir(t.c_str());
         pkltest::MakeDirs(p + "/theirs/t");
         Own(p + "/theirs/t", 0, 0, 01777);
         Own(p + "/theirs", other, other, 0755);
         ASSERT_EQ(symlink("theirs/t/../t", t.c_str()), 0);
       },
       false},
  };
  for (const auto& user : Users()) {
    Scene scene(user);
    std::string bundle = scene.MakeBundle("Place", {{"run", Script("ran"), 0755}}, "run", "");
    int index = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(UserName(user)) + ": " + c.name);
      const std::string p = scene.Root() + "/p" + std::to_string(index++);
      const std::string t = p + "/t";
      pkltest::MakeDirs(t);
      c.make(p, t, Attacker(scene), scene.Uid());
      unlink((scene.Out() + "/ran").c_str());
      pkltest::RunResult result = scene.Launch(bundle, {{"TMPDIR", t}});
      EXPECT_EQ(result.status, 0) << result.err;
      const std::string expected = (c.usable ? t : scene.RunDir()) + "/pkl" +
                                   (c.usable ? "-" + std::to_string(scene.Uid()) : "") +
                                   "/VeltoPKL_TEMP.";
      EXPECT_EQ(Field(scene.Report("ran"), "path").rfind(expected, 0), 0u) << scene.Report("ran");
      if (!c.usable) {
        EXPECT_EQ(pklrel::Join(pklrel::Entries(t)), "(nothing)");
      }
    }
  }
}

// The race against a TMPDIR another user may rename in, for a minute in the long run
// (a few seconds in `make test`): the unprivileged account swaps the root user's
// pkl-0 for links to folders of its own, fills them with programs of its own and
// replaces any program it finds, while root opens a bundle again and again. No launch
// runs anything but the bundle's own program, and root writes nothing in the hostile
// place or in the attacker's folders.
TEST(Hardening, RaceAgainstAHostileTemporaryPlace) {
  PKLREL_REQUIRE_TOOLS();
  auto attacker = pkltest::UnprivilegedUser();
  if (!pklrel::IsRoot() || !attacker) GTEST_SKIP() << "needs root and the user pkltest";
  Scene scene;
  const std::string hostile = scene.Root() + "/hostile";
  const std::string theirs = scene.Root() + "/theirs";
  pkltest::MakeDirs(hostile + "/pkl-0");
  chmod((hostile + "/pkl-0").c_str(), 0700);  // root's own, as an earlier run left it
  Own(hostile, 0, 0, 0777);
  pkltest::MakeDirs(theirs);
  Own(theirs, *attacker, *attacker, 0755);
  const std::string evil = "#!/bin/sh\necho evil >> \"$PKL_REL_OUT/evil\"\n";
  std::string bundle = scene.MakeBundle(
      "Victim", {{"run", "#!/bin/sh\necho ok >> \"$PKL_REL_OUT/ok\"\n", 0755}}, "run", "");
  chmod(scene.Out().c_str(), 0777);  // so that a program of the attacker's could report

  pid_t loop = fork();
  if (loop == 0) {
    if (setgid(*attacker) != 0 || setuid(*attacker) != 0) _exit(1);
    // Swaps pkl-0 for a link to a folder of its own that holds a planted working
    // folder, and back, and replaces every Data/run it can reach.
    for (long round = 0;; ++round) {
      const std::string mine = theirs + "/u" + std::to_string(round % 4);
      for (const char* part : {"", "/VeltoPKL_TEMP.planted", "/VeltoPKL_TEMP.planted/Data"})
        mkdir((mine + part).c_str(), 0700);
      int fd = open((mine + "/VeltoPKL_TEMP.planted/Data/run").c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
      if (fd >= 0) {
        (void)!write(fd, evil.data(), evil.size());
        close(fd);
      }
      rename((hostile + "/pkl-0").c_str(), (hostile + "/old" + std::to_string(round)).c_str());
      symlink(mine.c_str(), (hostile + "/pkl-0").c_str());
      DIR* dir = opendir((hostile + "/pkl-0").c_str());
      std::vector<std::string> names;
      while (dirent* entry = dir ? readdir(dir) : nullptr) names.emplace_back(entry->d_name);
      if (dir) closedir(dir);
      for (const std::string& name : names) {
        const std::string run = hostile + "/pkl-0/" + name + "/Data/run";
        unlink(run.c_str());
        symlink((mine + "/VeltoPKL_TEMP.planted/Data/run").c_str(), run.c_str());
      }
      unlink((hostile + "/pkl-0").c_str());
      rename((hostile + "/old" + std::to_string(round)).c_str(), (hostile + "/pkl-0").c_str());
    }
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(pklrel::Scaled(5, 65));
  long launches = 0, failures = 0;
  while (std::chrono::steady_clock::now() < end) {
    pkltest::RunResult result = scene.Launch(bundle, {{"TMPDIR", hostile}});
    ++launches;
    if (result.status != 0) ++failures;
  }
  kill(loop, SIGKILL);
  waitpid(loop, nullptr, 0);

  EXPECT_GT(launches, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(scene.HasReport("evil")) << scene.Report("evil");
  const std::string ran = scene.Report("ok");
  EXPECT_EQ(static_cast<long>(std::count(ran.begin(), ran.end(), '\n')), launches);
  // Nothing of root's appeared in the hostile place or in the attacker's folders.
  std::vector<std::string> roots;
  for (const std::string& top : {hostile, theirs}) {
    for (const std::string& rel : pkltest::ListTree(top)) {
      struct stat st;
      const std::string path = top + "/" + rel;
      if (lstat(path.c_str(), &st) == 0 && st.st_uid == 0 && rel.rfind("pkl-0", 0) != 0 &&
          rel.rfind("old", 0) != 0)
        roots.push_back(path);
    }
  }
  EXPECT_EQ(pklrel::Join(roots), "(nothing)");
  std::printf("%ld launches against the swapping loop, %ld failed\n", launches, failures);
}

}  // namespace
