// Kept payloads: bundles made with --keep-unpacked keep their unpacked payload in the
// user's cache folder and start from it the next time. Each case opens bundles as a user
// would, in a scene of its own; the probe in the payload records where it ran from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Background.h"
#include "tests/support/InfoEdit.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WebServer.h"

using namespace pkltest;

namespace {

constexpr const char* kStamp = "stamp.plist";

// The folder an entry is in, from the program path the probe saw: E/Data/run.sh.
std::string FolderOf(const ProbeRecord& inRecord) {
  std::size_t at = inRecord.argv0.find("/Data/");
  return at == std::string::npos ? "" : inRecord.argv0.substr(0, at);
}

std::string LastComponent(const std::string& inPath) {
  return inPath.substr(inPath.rfind('/') + 1);
}

bool IsKey(const std::string& inName) {
  return inName.size() == 64 && inName.find_first_not_of("0123456789abcdef") == std::string::npos;
}

ino_t InodeOf(const std::string& inPath) {
  struct stat info;
  return lstat(inPath.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Gives the value of inKey in the entry's stamp (a string there) another text, keeping
// the stamp's mode.
void EditStamp(const std::string& inEntry, const std::string& inKey, const std::string& inValue) {
  const std::string stamp = inEntry + "/" + kStamp;
  struct stat info;
  ASSERT_EQ(stat(stamp.c_str(), &info), 0);
  chmod(inEntry.c_str(), 0700);
  chmod(stamp.c_str(), 0600);
  std::string text = ReadFile(stamp);
  const std::size_t key = text.find("<key>" + inKey + "</key>");
  ASSERT_NE(key, std::string::npos) << text;
  const std::size_t from = text.find("<string>", key) + 8;
  text.replace(from, text.find("</string>", from) - from, inValue);
  WriteFile(stamp, text, 0600);
  chmod(stamp.c_str(), info.st_mode & 07777);
  chmod(inEntry.c_str(), 0500);
}

// An entry made long enough ago for the system to have written it back.
void Settle(const std::string& inEntry) {
  EditStamp(inEntry, "PKLMadeAt", "0");
}

// Incompressible bytes, so that a payload takes room and time to unpack.
void WriteNoise(const std::string& inPath, std::size_t inSize) {
  WriteFile(inPath, RandomBytes(inSize, inSize));
}

class KeepTest : public ::testing::Test {
 protected:
  explicit KeepTest(std::optional<uid_t> inUser = std::nullopt) : m_Scene(inUser) {}

  void SetUp() override {
    if (!Exists(BinDir() + "/pkl-launcher")) GTEST_SKIP() << "the launcher is not built";
    for (const char* folder : {"payload", "records"}) MakeDirs(m_Scene / folder);
    WriteProbe(m_Scene / "payload/run.sh");
    if (m_Scene.User()) {
      Chown(m_Scene / "records", *m_Scene.User());
    }
  }

  // The kept bundle Name.app of the payload folder inData (payload/ when empty); without
  // an identifier when inId is empty.
  std::string Keeping(const std::string& inName, const std::string& inId = "org.example.keep",
                      const std::string& inData = "", const std::vector<std::string>& inMore = {}) {
    std::vector<std::string> arguments = {"--data", inData.empty() ? m_Scene / "payload" : inData,
                                          "--exec", "$Data$/run.sh", "--keep-unpacked"};
    if (!inId.empty()) arguments.insert(arguments.end(), {"--id", inId});
    arguments.insert(arguments.end(), inMore.begin(), inMore.end());
    return m_Scene.Pack(inName, arguments);
  }

  RunOptions Options(const std::string& inRecord) const {
    RunOptions options = m_Scene.Options();
    options.env["PROBE_OUT"] = m_Scene / ("records/" + inRecord);
    options.env["PROBE_RELEASE"] = std::nullopt;
    return options;
  }

  // Opens the bundle and gives the folder its program ran from.
  std::string RunFrom(const std::string& inBundle, const RunOptions& inOptions, int inStatus = 0) {
    RunResult result = LaunchScene::Open(inBundle, inOptions);
    EXPECT_EQ(result.status, inStatus) << result.err;
    const std::string record = inOptions.env.at("PROBE_OUT").value();
    if (!Exists(record)) return "";
    std::string folder = FolderOf(ReadProbeRecord(record));
    unlink(record.c_str());
    return folder;
  }

  std::string Cache() const { return m_Scene.Home() + "/.cache/veltopkl"; }
  // The entries' names in a cache folder.
  static std::vector<std::string> Keys(const std::string& inCache) {
    std::vector<std::string> keys;
    for (const std::string& name : Entries(inCache))
      if (IsKey(name)) keys.push_back(name);
    return keys;
  }
  // Anything in a cache folder but entries and lock files: folders being made.
  static std::vector<std::string> Unfinished(const std::string& inCache) {
    std::vector<std::string> rest;
    for (const std::string& name : Entries(inCache))
      if (!IsKey(name) && !IsLockFile(inCache, name)) rest.push_back(name);
    return rest;
  }

  RunResult Pklpack(const std::vector<std::string>& inArguments) const {
    RunOptions options = m_Scene.Options();
    return pkltest::Pklpack(inArguments, options);
  }

  LaunchScene m_Scene;
};

TEST_F(KeepTest, TheSecondLaunchStartsFromTheEntryWithoutUnpacking) {
  const std::string bundle = Keeping("Kept");
  const std::string first = RunFrom(bundle, Options("run"));
  ASSERT_EQ(Keys(Cache()).size(), 1u);
  EXPECT_EQ(first, Cache() + "/" + Keys(Cache()).front());
  EXPECT_TRUE(Exists(first + "/" + kStamp));
  EXPECT_TRUE(Exists(first + "/Info/Startup.xml"));
  struct stat info;
  ASSERT_EQ(stat((first + "/Data/run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u) << "the entry is read-only";
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);

  const ino_t program = InodeOf(first + "/Data/run.sh");
  EXPECT_EQ(RunFrom(bundle, Options("run")), first);
  EXPECT_EQ(InodeOf(first + "/Data/run.sh"), program) << "the payload was unpacked again";
  EXPECT_EQ(WorkingFolders(m_Scene.UserTemp()), std::vector<std::string>{})
      << "a warm launch makes no working folder";
  EXPECT_EQ(Unfinished(Cache()), std::vector<std::string>{});

  // A bundle made without the option goes on as before.
  const std::string plain =
      m_Scene.Pack("Plain", {"--data", m_Scene / "payload", "--exec", "$Data$/run.sh"});
  const std::string working = RunFrom(plain, Options("plain"));
  EXPECT_EQ(working.rfind(m_Scene.UserTemp() + "/VeltoPKL_TEMP", 0), 0u) << working;
  EXPECT_FALSE(Exists(working));
  EXPECT_EQ(Keys(Cache()).size(), 1u);
  EXPECT_NE(Pklpack({"info", bundle}).out.find("\nkept unpacked: yes\n"), std::string::npos);
  EXPECT_EQ(Pklpack({"info", plain}).out.find("kept unpacked"), std::string::npos);
}

TEST_F(KeepTest, CacheOffAndRefresh) {
  const std::string bundle = Keeping("Kept");
  RunOptions off = Options("off");
  off.env["PKL_CACHE"] = "off";
  // Off: nothing is kept, and what is kept is not used.
  std::string folder = RunFrom(bundle, off);
  EXPECT_EQ(folder.rfind(m_Scene.UserTemp() + "/VeltoPKL_TEMP", 0), 0u) << folder;
  EXPECT_FALSE(Exists(Cache()) && !Keys(Cache()).empty());
  const std::string entry = RunFrom(bundle, Options("run"));
  ASSERT_EQ(Keys(Cache()).size(), 1u);
  folder = RunFrom(bundle, off);
  EXPECT_EQ(folder.rfind(m_Scene.UserTemp() + "/VeltoPKL_TEMP", 0), 0u) << folder;

  // Refresh: unpacked again into a new entry in the same place.
  const ino_t before = InodeOf(entry + "/Data/run.sh");
  RunOptions refresh = Options("refresh");
  refresh.env["PKL_CACHE"] = "refresh";
  EXPECT_EQ(RunFrom(bundle, refresh), entry);
  EXPECT_NE(InodeOf(entry + "/Data/run.sh"), before);
  EXPECT_TRUE(Exists(entry + "/" + kStamp));
  EXPECT_EQ(Keys(Cache()).size(), 1u);
  EXPECT_EQ(Unfinished(Cache()), std::vector<std::string>{});
}

TEST_F(KeepTest, ANewVersionMakesANewEntryAndTheOldOneIsSwept) {
  const std::string bundle = Keeping("Kept");
  const std::string old = RunFrom(bundle, Options("old"));
  ASSERT_TRUE(IsKey(LastComponent(old))) << old;
  WriteFile(m_Scene / "payload/version", "2\n");
  Keeping("Kept", "org.example.keep", "", {"--force"});
  const std::string made = RunFrom(bundle, Options("new"));
  EXPECT_TRUE(IsKey(LastComponent(made))) << made;
  EXPECT_NE(made, old);
  EXPECT_TRUE(Exists(made + "/Data/version"));
  EXPECT_FALSE(Exists(old)) << "the older version's entry stays";
  EXPECT_EQ(Keys(Cache()), std::vector<std::string>{LastComponent(made)});
}

// A kept bundle updated in place by `pklpack update`: the next launch makes the new
// release's entry afresh and sweeps the one the installed release had made.
TEST_F(KeepTest, AnUpdatedBundleMakesItsEntryAfreshAndTheOldOneIsSwept) {
  MakeDirs(m_Scene / "www");
  WebServer server(WebServer::Kind::nginx, m_Scene / "www");
  if (!server.Started()) GTEST_SKIP() << "needs nginx (nginx-light)";
  ASSERT_EQ(Pklpack({"keygen", m_Scene / "key"}).status, 0);
  auto release = [&](int inRelease) {
    const std::string bundle =
        Keeping("Kept", "org.example.keep", "",
                {"--sign", m_Scene / "key", "--update-url", server.Url() + "/up", "--release",
                 std::to_string(inRelease), "--force"});
    RunResult published =
        Pklpack({"publish", bundle, m_Scene / "www/up", "--sign", m_Scene / "key"});
    EXPECT_EQ(published.status, 0) << published.err;
    return bundle;
  };
  MakeDirs(m_Scene / "installed");
  const std::string bundle = m_Scene / "installed/Kept.app";
  ASSERT_EQ(pkltest::Run({"/bin/cp", "-a", release(1), bundle}).status, 0);
  const std::string old = RunFrom(bundle, Options("old"));
  ASSERT_TRUE(IsKey(LastComponent(old))) << old;
  ASSERT_EQ(Keys(Cache()), std::vector<std::string>{LastComponent(old)});

  WriteFile(m_Scene / "payload/version", "2\n");
  release(2);
  RunOptions direct = m_Scene.Options();
  WithoutProxies(direct);
  RunResult updated = pkltest::Pklpack({"update", bundle}, direct);
  ASSERT_EQ(updated.status, 0) << updated.err;
  const std::string made = RunFrom(bundle, Options("new"));
  EXPECT_TRUE(IsKey(LastComponent(made))) << made;
  EXPECT_NE(made, old);
  EXPECT_EQ(ReadFile(made + "/Data/version"), "2\n");
  EXPECT_FALSE(Exists(old)) << "the installed release's entry stays";
  EXPECT_EQ(Keys(Cache()), std::vector<std::string>{LastComponent(made)});
  EXPECT_EQ(Unfinished(Cache()), std::vector<std::string>{});
}

// Only the same bundle's older versions are swept: the same identifier and the same
// verified signer, or, unsigned, made from the same path. A bundle that claims another's
// identifier makes none of its entries cold.
TEST_F(KeepTest, OnlyTheSameBundlesOlderVersionsAreSwept) {
  const std::string unsignedEntry = RunFrom(Keeping("Kept"), Options("kept"));
  WriteFile(m_Scene / "payload/version", "claimer\n");
  const std::string claimersEntry = RunFrom(Keeping("Claimer"), Options("claimer"));
  EXPECT_TRUE(Exists(unsignedEntry)) << "another path's launch swept the entry";

  // Signed, under a policy that trusts both keys.
  MakeDirs(m_Scene / "keys");
  MakeDirs(m_Scene / "config/veltopkl");
  chmod((m_Scene / "config/veltopkl").c_str(), 0700);
  std::string keys;
  for (const char* key : {"first", "second"}) {
    ASSERT_EQ(Pklpack({"keygen", m_Scene / ("keys/" + std::string(key))}).status, 0);
    keys += ReadFile(m_Scene / ("keys/" + std::string(key) + ".pub"));
  }
  WriteFile(m_Scene / "config/veltopkl/trusted-keys", keys, 0600);
  auto guarded = [&](const std::string& inRecord) {
    RunOptions options = Options(inRecord);
    options.env["XDG_CONFIG_HOME"] = m_Scene / "config";
    return options;
  };
  auto signedBy = [&](const std::string& inName, const char* inKey) {
    WriteFile(m_Scene / "payload/version", inName + "\n");
    return Keeping(inName, "org.example.keep", "",
                   {"--sign", m_Scene / ("keys/" + std::string(inKey))});
  };
  const std::string signedEntry = RunFrom(signedBy("Signed", "first"), guarded("signed"));
  const std::string othersEntry = RunFrom(signedBy("Other", "second"), guarded("other"));
  EXPECT_TRUE(Exists(signedEntry)) << "another signer's launch swept the entry";
  // The first signer's next version, wherever it lies, replaces its entry.
  const std::string nextEntry = RunFrom(signedBy("Moved", "first"), guarded("moved"));
  EXPECT_FALSE(Exists(signedEntry)) << "the signer's older version stays";
  for (const std::string& entry : {unsignedEntry, claimersEntry, othersEntry, nextEntry})
    EXPECT_TRUE(Exists(entry)) << entry;
}

// An entry whose program still runs stays through every sweep and cache clear, even
// after its launcher was killed; once the program ends, the next sweep removes it.
TEST_F(KeepTest, AProgramStillRunningKeepsItsEntry) {
  const std::string first = Keeping("First", "org.example.first");
  WriteFile(m_Scene / "payload/version", "2\n");
  const std::string second = Keeping("Second", "org.example.second");
  RunOptions held = Options("first");
  held.env["PROBE_RELEASE"] = m_Scene / "release";
  Background running = LaunchScene::Start(first, held, m_Scene / "first");
  ASSERT_TRUE(WaitForFile(m_Scene / "records/first"));
  const std::string entry = FolderOf(ReadProbeRecord(m_Scene / "records/first"));
  ASSERT_TRUE(IsKey(LastComponent(entry))) << entry;
  // Unused for longer than the limit, as the sweep sees it.
  const struct timespec longAgo[2] = {{time(nullptr) - 31 * 86400, 0},
                                      {time(nullptr) - 31 * 86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (entry + "/" + kStamp).c_str(), longAgo, AT_SYMLINK_NOFOLLOW), 0);

  RunResult cleared = Pklpack({"cache", "clear", "org.example.first"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "in use, kept: " + LastComponent(entry) + "\nremoved 0\n");
  kill(running.pid(), SIGKILL);
  running.Finish();
  RunFrom(second, Options("second"));
  EXPECT_TRUE(Exists(entry + "/" + kStamp)) << "swept while its program runs";
  EXPECT_TRUE(Exists(entry + "/Data/run.sh"));

  WriteFile(m_Scene / "release", "");
  ASSERT_TRUE(WaitFor([&] {
    int fd = open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
  }));
  RunFrom(second, Options("second"));
  EXPECT_FALSE(Exists(entry)) << "an entry unused for 30 days stays";
  RunResult list = Pklpack({"cache", "list"});
  EXPECT_NE(list.out.find("  org.example.second  Second  "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("org.example.first"), std::string::npos) << list.out;
  cleared = Pklpack({"cache", "clear", "org.example.second"});
  EXPECT_EQ(cleared.out, "removed 1\n") << cleared.err;
  EXPECT_EQ(Keys(Cache()), std::vector<std::string>{});
}

// The cache follows its bundles: an entry whose bundle is gone from its place goes with
// the next keeping launch of any bundle, or with cache clear --gone; desktop remove takes
// the entries of the bundle it removes; cache list names each entry's bundle and totals.
TEST_F(KeepTest, EntriesGoWithTheirBundle) {
  const std::string first = Keeping("First", "org.example.first");
  WriteFile(m_Scene / "payload/version", "2\n");
  const std::string second = Keeping("Second", "org.example.second");
  const std::string firstEntry = RunFrom(first, Options("first"));
  const std::string secondEntry = RunFrom(second, Options("second"));
  ASSERT_TRUE(IsKey(LastComponent(firstEntry)) && IsKey(LastComponent(secondEntry)));

  RunResult list = Pklpack({"cache", "list"});
  EXPECT_NE(list.out.find("  bundle " + first + "\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  bundle " + second + "\n"), std::string::npos) << list.out;
  std::uint64_t total = 0;
  for (std::size_t at = 0; (at = list.out.find("  ", at)) != std::string::npos;) {
    const std::size_t bytes = list.out.find(" bytes  last used", at);
    const std::size_t line = list.out.find('\n', at);
    if (bytes != std::string::npos && bytes < line) {
      const std::size_t number = list.out.rfind("  ", bytes - 1) + 2;
      total += std::stoull(list.out.substr(number, bytes - number));
    }
    at = line;
  }
  EXPECT_GT(total, 0u);
  EXPECT_NE(list.out.find("\ntotal " + std::to_string(total) + " bytes in 2 entries\n"),
            std::string::npos)
      << list.out;

  // Gone from its place: the other bundle's next launch takes its entry.
  pkltest::Run({"/bin/rm", "-rf", first});
  EXPECT_NE(Pklpack({"cache", "list"}).out.find("  bundle " + first + " (gone)\n"),
            std::string::npos);
  RunFrom(second, Options("second"));
  EXPECT_FALSE(Exists(firstEntry)) << "the entry of a bundle that is gone stays";
  EXPECT_TRUE(Exists(secondEntry));

  // Another identifier at the same place counts as gone too; cache clear --gone takes it.
  const std::string renamed = Keeping("Second", "org.example.other", "", {"--force"});
  ASSERT_EQ(renamed, second);
  RunResult cleared = Pklpack({"cache", "clear", "--gone"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "removed 1\n");
  EXPECT_FALSE(Exists(secondEntry));

  // desktop remove takes the bundle's entries with its menu entry.
  const std::string third = Keeping("Third", "org.example.third");
  const std::string thirdEntry = RunFrom(third, Options("third"));
  RunOptions desktop = m_Scene.Options();
  desktop.env["XDG_DATA_HOME"] = m_Scene / "data";
  ASSERT_EQ(pkltest::Pklpack({"desktop", "add", third}, desktop).status, 0);
  RunResult removed = pkltest::Pklpack({"desktop", "remove", third}, desktop);
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("\nkept payloads removed: 1\n"), std::string::npos) << removed.out;
  EXPECT_FALSE(Exists(thirdEntry));
  EXPECT_EQ(Keys(Cache()), std::vector<std::string>{});
}

TEST_F(KeepTest, TenLaunchesAtOnceMakeOneEntry) {
  const std::string bundle = Keeping("Kept", "");
  std::vector<Background> launches;
  Gate gate;
  for (int i = 0; i < 10; ++i) {
    RunOptions options = Options("run" + std::to_string(i));
    launches.push_back(
        LaunchScene::Start(bundle, options, m_Scene / ("log" + std::to_string(i)), &gate));
  }
  gate.Open();
  std::vector<std::string> folders;
  for (int i = 0; i < 10; ++i) {
    RunResult result = launches[i].Finish();
    EXPECT_EQ(result.status, 0) << result.err;
    folders.push_back(FolderOf(ReadProbeRecord(m_Scene / ("records/run" + std::to_string(i)))));
  }
  ASSERT_EQ(Keys(Cache()).size(), 1u);
  const std::string entry = Cache() + "/" + Keys(Cache()).front();
  for (const std::string& folder : folders)
    EXPECT_TRUE(folder == entry || folder.rfind(m_Scene.UserTemp() + "/VeltoPKL_TEMP", 0) == 0)
        << folder;
  EXPECT_EQ(Unfinished(Cache()), std::vector<std::string>{});
  EXPECT_EQ(WorkingFolders(m_Scene.UserTemp()), std::vector<std::string>{});
}

TEST_F(KeepTest, AKilledMakingLeavesNoUsableEntry) {
  MakeDirs(m_Scene / "big");
  WriteProbe(m_Scene / "big/run.sh");
  for (int i = 0; i < 8; ++i) WriteNoise(m_Scene / ("big/noise" + std::to_string(i)), 8 << 20);
  const std::string bundle = Keeping("Big", "org.example.big", m_Scene / "big");
  Background making = LaunchScene::Start(bundle, Options("killed"), m_Scene / "killed");
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& name : Unfinished(Cache()))
      if (Exists(Cache() + "/" + name + "/Data")) return true;
    return making.Poll();
  }));
  ASSERT_FALSE(making.Poll()) << "the making ended before it could be killed";
  making.Kill();
  // Whatever has the entry's name is whole; a folder being made is not one.
  for (const std::string& key : Keys(Cache()))
    EXPECT_TRUE(Exists(Cache() + "/" + key + "/" + kStamp)) << key;

  const std::string entry = RunFrom(bundle, Options("next"));
  EXPECT_TRUE(IsKey(LastComponent(entry))) << entry;
  EXPECT_TRUE(Exists(entry + "/" + kStamp));
  EXPECT_EQ(ListTree(entry + "/Data"), ListTree(m_Scene / "big"));
  EXPECT_EQ(Unfinished(Cache()), std::vector<std::string>{}) << "the killed making is swept";
}

// An entry's stamp is written readable by its owner only, naming the boot the entry was
// made in and when: during that boot the entry is used as it is, and a launch once the
// system has had time to write it back puts its files on disk and completes the stamp
// (readable by all). An entry without its stamp, or with an incomplete one of another
// boot (its files may not have reached the disk before the machine stopped), is unpacked
// again.
TEST_F(KeepTest, AnIncompleteEntryIsUsedOnlyDuringItsBoot) {
  const std::string bundle = Keeping("Kept");
  const std::string entry = RunFrom(bundle, Options("run"));
  ASSERT_TRUE(IsKey(LastComponent(entry)));
  const std::string stamp = entry + "/" + kStamp;
  auto stampMode = [&] {
    struct stat info;
    return stat(stamp.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  };
  EXPECT_EQ(stampMode(), 0400u);
  const ino_t made = InodeOf(entry + "/Data/run.sh");
  // Used as it is while the system writes it back, completed after.
  EXPECT_EQ(RunFrom(bundle, Options("run")), entry);
  EXPECT_EQ(stampMode(), 0400u) << "completed before the system had time to write it back";
  Settle(entry);
  EXPECT_EQ(RunFrom(bundle, Options("run")), entry);
  EXPECT_EQ(InodeOf(entry + "/Data/run.sh"), made) << "the entry of this boot was unpacked again";
  EXPECT_EQ(stampMode(), 0444u) << "the settled entry was left incomplete";

  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"removed",
       [&] {
         chmod(entry.c_str(), 0700);
         ASSERT_EQ(unlink(stamp.c_str()), 0);
         chmod(entry.c_str(), 0500);
       }},
      {"incomplete, of another boot",
       [&] {
         ASSERT_EQ(chmod(stamp.c_str(), 0400), 0);
         EditStamp(entry, "PKLBootId", "00000000-0000-4000-8000-000000000000");
       }},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    spoil();
    const ino_t before = InodeOf(entry + "/Data/run.sh");
    EXPECT_EQ(RunFrom(bundle, Options("run")), entry);
    EXPECT_NE(InodeOf(entry + "/Data/run.sh"), before) << "the unusable entry was used";
    EXPECT_EQ(stampMode(), 0400u);
    Settle(entry);
    EXPECT_EQ(RunFrom(bundle, Options("run")), entry);
    EXPECT_EQ(stampMode(), 0444u);
  }
}

// Where this boot cannot be told from the next (the kernel's boot id cannot be read), the
// launch that makes an entry puts its files on disk while the program runs and completes
// it before it ends.
TEST_F(KeepTest, WithoutABootIdTheLaunchThatMakesTheEntryCompletesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "hiding the boot id needs root";
  const std::string bundle = Keeping("Kept");
  const std::string report = m_Scene / "records/mode";
  int status = RunInChild([&]() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("/dev/null", "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) != 0)
      return 99;
    const std::string entry = RunFrom(bundle, Options("run"));
    struct stat info;
    if (entry.empty() || stat((entry + "/" + kStamp).c_str(), &info) != 0) return 1;
    WriteFile(report, std::to_string(info.st_mode & 07777));
    return 0;
  });
  if (status == 99) GTEST_SKIP() << "cannot hide the boot id in a private mount namespace";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(report), std::to_string(0444));
}

// A launch whose entry's files cannot be put on disk (its syncfs fails) runs its program
// from the entry and says so; the entry stays incomplete, used during this boot, and a
// later launch completes it.
TEST_F(KeepTest, AnEntryWhoseFilesCannotBePutOnDiskStaysIncomplete) {
  const std::string bundle = Keeping("Kept");
  RunOptions failing = Options("failing");
  Preload(failing, "failing_syncfs");
  const std::string entry = RunFrom(bundle, failing);
  ASSERT_TRUE(IsKey(LastComponent(entry))) << entry;
  const ino_t made = InodeOf(entry + "/Data/run.sh");
  Settle(entry);

  RunResult again = LaunchScene::Open(bundle, failing);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err,
            "pkl-launcher: the kept payload is not complete, a launch after a restart unpacks it "
            "again: " +
                entry + ": cannot be put on disk: Input/output error\n");
  EXPECT_EQ(FolderOf(ReadProbeRecord(m_Scene / "records/failing")), entry);
  unlink((m_Scene / "records/failing").c_str());
  struct stat info;
  ASSERT_EQ(stat((entry + "/" + kStamp).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0400u);
  RunResult list = Pklpack({"cache", "list"});
  EXPECT_NE(list.out.find(LastComponent(entry)), std::string::npos) << list.out;

  EXPECT_EQ(RunFrom(bundle, Options("next")), entry);
  EXPECT_EQ(InodeOf(entry + "/Data/run.sh"), made) << "the entry was unpacked again";
  ASSERT_EQ(stat((entry + "/" + kStamp).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// The window module is loaded only for a window or an alert: a warm start shows none
// and never tries it, where a cold one does (a module that does not load says so).
TEST_F(KeepTest, AWarmStartLoadsNoWindowModule) {
  const std::string bundle = Keeping("Kept");
  RunOptions options = Options("run");
  options.env["DISPLAY"] = ":65000";
  options.env["PKL_UI"] = "auto";
  options.env["PKL_WINDOW_MODULE"] = m_Scene / "no-such-module.so";
  RunResult cold = LaunchScene::Open(bundle, options);
  EXPECT_EQ(cold.status, 0) << cold.err;
  EXPECT_NE(cold.err.find("pkl-launcher: windows on the console: "), std::string::npos) << cold.err;
  ASSERT_EQ(Keys(Cache()).size(), 1u);
  RunResult warm = LaunchScene::Open(bundle, options);
  EXPECT_EQ(warm.status, 0) << warm.err;
  EXPECT_EQ(warm.err, "");
  EXPECT_EQ(FolderOf(ReadProbeRecord(m_Scene / "records/run")), Cache() + "/" + Keys(Cache())[0]);
}

// A cache folder that may not be trusted is passed over for the temporary directory's.
TEST_F(KeepTest, AnUntrustedCacheFolderIsNotUsed) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& inFolder, const std::string& inElsewhere);
  };
  const Case cases[] = {
      {"a link",
       [](const std::string& inFolder, const std::string& inElsewhere) {
         ASSERT_EQ(symlink(inElsewhere.c_str(), inFolder.c_str()), 0);
       }},
      {"another user's",
       [](const std::string& inFolder, const std::string&) {
         MakeDirs(inFolder);
         chmod(inFolder.c_str(), 0700);
         Chown(inFolder, 4242);
       }},
      {"group-writable",
       [](const std::string& inFolder, const std::string&) {
         MakeDirs(inFolder);
         chmod(inFolder.c_str(), 0770);
       }},
  };
  const std::string bundle = Keeping("Kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xdg = m_Scene / (std::string("xdg-") + c.name[2]);
    const std::string elsewhere = m_Scene / (std::string("elsewhere-") + c.name[2]);
    MakeDirs(xdg);
    MakeDirs(elsewhere);
    chmod(elsewhere.c_str(), 0700);
    c.spoil(xdg + "/veltopkl", elsewhere);
    RunOptions options = Options("run");
    options.env["XDG_CACHE_HOME"] = xdg;
    const std::string folder = RunFrom(bundle, options);
    EXPECT_EQ(folder.rfind(m_Scene.UserTemp() + "/cache/", 0), 0u) << folder;
    EXPECT_EQ(ListTree(elsewhere), std::vector<std::string>{});
    struct stat info;
    ASSERT_EQ(lstat((xdg + "/veltopkl").c_str(), &info), 0);
    if (S_ISDIR(info.st_mode)) {
      EXPECT_EQ(ListTree(xdg + "/veltopkl"), std::vector<std::string>{});
    }
  }
}

// A cache that has not the room the bundle records for its payload gets no entry: the
// launch runs from a working folder. A bundle that records no size (made before sizes
// were) fills the disk while its entry is made: 74, or a run from a working folder, and
// never a half entry left.
TEST_F(KeepTest, AFullCacheLeavesNoHalfEntry) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  MakeDirs(m_Scene / "big");
  WriteProbe(m_Scene / "big/run.sh");
  WriteNoise(m_Scene / "big/noise", 3 << 20);
  const std::string recorded = Keeping("Big", "org.example.big", m_Scene / "big");
  const std::string unrecorded = Keeping("Old", "org.example.old", m_Scene / "big");
  ForgetPayloadSize(unrecorded);

  const std::string small = m_Scene / "small";
  MakeDirs(small);
  if (mount("pkltest", small.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  for (const std::string& bundle : {recorded, unrecorded}) {
    SCOPED_TRACE(bundle);
    RunOptions options = Options("full");
    options.env["XDG_CACHE_HOME"] = small;
    RunResult result = LaunchScene::Open(bundle, options);
    EXPECT_EQ(Keys(small + "/veltopkl"), std::vector<std::string>{});
    EXPECT_EQ(Unfinished(small + "/veltopkl"), std::vector<std::string>{});
    EXPECT_EQ(WorkingFolders(m_Scene.UserTemp()), std::vector<std::string>{});
    if (bundle == recorded) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.err.find("pkl-launcher: not keeping the payload: no room in " + small +
                                "/veltopkl: "),
                std::string::npos)
          << result.err;
      EXPECT_EQ(FolderOf(ReadProbeRecord(m_Scene / "records/full"))
                    .rfind(m_Scene.UserTemp() + "/VeltoPKL_TEMP", 0),
                0u);
    } else {
      EXPECT_TRUE(result.status == 74 || result.status == 0) << result.status << result.err;
    }
    unlink((m_Scene / "records/full").c_str());
  }
  umount2(small.c_str(), MNT_DETACH);
}

// The same as an unprivileged user, whose modes are not overruled.
class KeepAsUserTest : public KeepTest {
 protected:
  KeepAsUserTest() : KeepTest(UnprivilegedUser()) {}
  void SetUp() override {
    if (!m_Scene.User()) GTEST_SKIP() << "no unprivileged account";
    KeepTest::SetUp();
  }
};

TEST_F(KeepAsUserTest, TheEntryIsMadeUsedAndClearedByItsUser) {
  const std::string bundle = Keeping("Kept");
  const std::string entry = RunFrom(bundle, Options("run"));
  ASSERT_TRUE(IsKey(LastComponent(entry))) << entry;
  struct stat info;
  ASSERT_EQ(stat(entry.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, *m_Scene.User());
  const ino_t program = InodeOf(entry + "/Data/run.sh");
  EXPECT_EQ(RunFrom(bundle, Options("run")), entry);
  EXPECT_EQ(InodeOf(entry + "/Data/run.sh"), program);
  RunResult cleared = Pklpack({"cache", "clear"});
  EXPECT_EQ(cleared.out, "removed 1\n") << cleared.err;
  EXPECT_FALSE(Exists(entry));
}

// A XDG_CACHE_HOME that does not exist yet is made, private to its user, and the entry
// goes there rather than into the temporary folder's cache.
TEST_F(KeepAsUserTest, AMissingCacheHomeIsMadePrivate) {
  const std::string bundle = Keeping("Kept");
  const std::string home = m_Scene.Home() + "/fresh/cache";
  RunOptions options = Options("run");
  options.env["XDG_CACHE_HOME"] = home;
  const std::string entry = RunFrom(bundle, options);
  EXPECT_EQ(entry.rfind(home + "/veltopkl/", 0), 0u) << entry;
  for (const std::string& folder : {m_Scene.Home() + "/fresh", home, home + "/veltopkl"}) {
    SCOPED_TRACE(folder);
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, *m_Scene.User());
  }
}

}  // namespace
