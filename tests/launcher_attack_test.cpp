// Attacks on a signed bundle opened under a trusted-keys policy, one table through one
// fixture, in both forms: a file that serves other bytes on a later read (or on the
// first ones), from a file server (a FUSE file system, tests/modules/two_faced_fs.c)
// and as an in-place writer can (a read hook preloaded into the launcher,
// tests/modules/two_faced.c), a window module put in the bundle's place, and a way to
// the policy that others may change. Each row says what the launch must end with;
// whatever it is, nothing unsigned runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Background.h"
#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

constexpr const char* kIdentifier = "org.attack.good";
constexpr int kEither = -1;

// The data range of the tar member inMember of a one-file bundle: after its ustar
// header, which begins with its name, for the size the header records.
std::pair<std::size_t, std::size_t> MemberRange(const std::string& inFile,
                                                const std::string& inMember) {
  const std::string content = ReadFile(inFile);
  std::size_t header = content.find(inMember + std::string(1, '\0'));
  EXPECT_NE(header, std::string::npos) << inMember;
  if (header == std::string::npos) return {0, 0};
  const std::size_t size = std::stoul(content.substr(header + 124, 12), nullptr, 8);
  return {header + 512, header + 512 + size};
}

// Where the bytes of inMember lie: the file itself in the folder form, a range of the
// one file otherwise.
struct Place {
  std::string file;
  std::size_t from = 0, to = 0;
};

Place PlaceOf(const std::string& inBundle, BundleForm inForm, const std::string& inMember) {
  if (inForm == BundleForm::folder) {
    const std::string path = inBundle + "/" + inMember;
    return {path, 0, ReadFile(path).size()};
  }
  auto [from, to] = MemberRange(inBundle, inMember);
  return {inBundle, from, to};
}

class LauncherAttack : public ::testing::Test {
 public:
  void SetUp() override {
    if (!Exists(BinDir() + "/pkl-launcher")) GTEST_SKIP() << "the launcher is not built";
    for (const char* folder : {"payload", "keys", "config/veltopkl", "records", "other"})
      MakeDirs(m_Scene / folder);
    chmod((m_Scene / "config/veltopkl").c_str(), 0700);
    WriteProbe(m_Scene / "payload/run.sh");
    // Enough of a payload for several gzip members, so that reads come from several threads.
    WriteFile(m_Scene / "payload/noise.bin", RandomBytes(3 << 20, 23));
    ASSERT_EQ(Pklpack({"keygen", m_Scene / "keys/release"}).status, 0);
    WriteFile(m_Scene / "config/veltopkl/trusted-keys", ReadFile(m_Scene / "keys/release.pub"),
              0600);
  }

  // A fresh signed bundle in inForm, keeping its unpacked payload with inKeeping.
  std::string Bundle(BundleForm inForm, bool inKeeping) {
    const std::string folder = m_Scene.Bundles() + "/Good.app";
    pkltest::Run({"/bin/rm", "-rf", folder, LaunchScene::OneFilePath(folder)});
    std::vector<std::string> arguments = {
        "--data", m_Scene / "payload", "--exec", "$Data$/run.sh",
        "--id",   kIdentifier,         "--sign", m_Scene / "keys/release"};
    if (inKeeping) arguments.push_back("--keep-unpacked");
    m_Scene.Pack("Good", arguments);
    return m_Scene.InForm(folder, inForm);
  }

  // The payload's noise as the kept entry holds it; empty when there is no entry.
  std::string KeptNoise() const {
    const std::string cache = m_Scene.Home() + "/.cache/veltopkl";
    for (const std::string& path : ListTree(cache))
      if (path.ends_with("/Data/noise.bin")) return ReadFile(cache + "/" + path);
    return {};
  }

  RunOptions Options() const {
    RunOptions options = m_Scene.Options();
    options.env["XDG_CONFIG_HOME"] = m_Scene / "config";
    options.env["PROBE_OUT"] = m_Scene / "records/run";
    return options;
  }

  // The other face of inPlace: a copy of its file with inChange made to the range.
  std::string OtherFace(const Place& inPlace,
                        const std::function<std::string(std::string)>& inChange) {
    std::string content = ReadFile(inPlace.file);
    const std::string part = inChange(content.substr(inPlace.from, inPlace.to - inPlace.from));
    EXPECT_EQ(part.size(), inPlace.to - inPlace.from) << "the other face keeps the length";
    content.replace(inPlace.from, part.size(), part);
    const std::string other = m_Scene / "other/face";
    WriteFile(other, content);
    return other;
  }

  // The two faces of inPlace: the own bytes for the first inGood reads of each byte (or,
  // inOtherFirst, the other bytes for those), inOther's (or one bit changed) after. Given
  // by a read hook preloaded into the launcher, or with inServer by a file server the
  // bundle is then opened through (m_Opened).
  void TwoFaced(RunOptions& ioOptions, const Place& inPlace, int inGood, bool inOtherFirst,
                const std::string& inOther = {}, bool inServer = false) {
    RunOptions faces;
    faces.env["TWO_FACED_FROM"] = std::to_string(inPlace.from);
    faces.env["TWO_FACED_TO"] = std::to_string(inPlace.to);
    faces.env["TWO_FACED_K"] = std::to_string(inGood);
    if (inOtherFirst) faces.env["TWO_FACED_FIRST"] = "1";
    if (!inOther.empty()) faces.env["TWO_FACED_OTHER"] = inOther;
    faces.env["TWO_FACED_REPORT"] = m_Scene / "records/reads";
    if (!inServer) {
      Preload(faces, "two_faced");
      faces.env["TWO_FACED_FILE"] = inPlace.file.substr(inPlace.file.rfind('/'));
      for (auto& [name, value] : faces.env) ioOptions.env[name] = value;
      return;
    }
    const std::string mount = m_Scene / "mount";
    MakeDirs(mount);
    faces.env["TWO_FACED_SOURCE"] = m_Scene.Bundles();
    faces.env["TWO_FACED_FILE"] = inPlace.file.substr(m_Scene.Bundles().size() + 1);
    m_Server.emplace(std::vector<std::string>{LibDir() + "/pkltest_two_faced_fs", mount}, faces,
                     m_Scene / "records/server");
    const std::string bundle = m_Opened;
    m_Opened = mount + bundle.substr(m_Scene.Bundles().size());
    ASSERT_TRUE(WaitFor([&] { return Exists(m_Opened) || m_Server->Poll(); }, 60))
        << "the file server did not start";
  }

  // Unmounts the file server, which then writes its report.
  void StopServer() {
    if (!m_Server) return;
    RunResult unmounted = pkltest::Run({"/bin/umount", "-l", m_Scene / "mount"});
    EXPECT_TRUE(m_Server->Wait(60)) << unmounted.err << m_Server->Err();
    m_Server.reset();
  }

  // Whether a FUSE file system can be mounted here; the reason when not.
  bool CanServe(std::string& outReason) {
    if (!Exists(LibDir() + "/pkltest_two_faced_fs")) {
      outReason = "the file server is not built (no libfuse3)";
      return false;
    }
    const std::string folder = m_Scene.Bundles() + "/probe";
    MakeDirs(folder);
    WriteFile(folder + "/file", "x");
    RunOptions none;
    m_Opened = folder;
    TwoFaced(none, Place{folder + "/file", 0, 1}, 1, false, {}, true);
    const bool served = m_Server && !m_Server->Poll() && ReadFile(m_Opened + "/file") == "x";
    if (!served) outReason = m_Server ? m_Server->Result().err : "it did not start";
    StopServer();
    pkltest::Run({"/bin/rm", "-rf", folder});
    return served;
  }

  LaunchScene m_Scene;
  std::optional<Background> m_Server;
  std::string m_Opened;  // the bundle's path as opened
};

struct Attack {
  std::string name;
  // Alters the bundle or the launch's options; the bundle is fresh and signed.
  std::function<void(LauncherAttack&, const std::string& bundle, BundleForm, RunOptions&)> arm;
  // The launcher's; kEither where the system's own reads (the kernel's of a one-file
  // bundle it starts) may take the first faces: then refused, or opened with what was signed.
  int status;
  std::string refusal;  // the policy's reason in "<bundle>: <reason>", "" when it opens
  int mostReads;        // the most reads of a byte the two faces saw; 0: not looked at
  // A bundle that keeps its payload: the entry made holds the signed payload, and the
  // next launch, without the attack, starts from it.
  bool keeping = false;
};

TEST_F(LauncherAttack, NothingUnsignedRuns) {
  const std::string payload = "Contents/Resources/Data.datx";
  const std::string plist = "Contents/Info.plist";
  const std::string module = "Contents/PlugIns/pklgtk.so";
  std::vector<Attack> table;
  std::string noServer;
  const bool serving = CanServe(noServer);
  if (!serving)
    std::cout << "FUSE cannot mount here, the file server's rows are left out: " << noServer
              << "\n";
  for (int k = 1; k <= 4; ++k) {
    // The payload: each byte is read once, so only the own face is ever inflated.
    table.push_back(
        {"payload changes after " + std::to_string(k) + " reads",
         [payload, k](LauncherAttack& t, const std::string& b, BundleForm f, RunOptions& o) {
           t.TwoFaced(o, PlaceOf(b, f, payload), k, false);
         },
         0, "", 1});
    // Info.plist naming another identifier to its first reads: the signature is checked
    // on the bytes the launch uses, which are those first ones.
    table.push_back(
        {"Info.plist another for its first " + std::to_string(k) + " reads",
         [plist, k](LauncherAttack& t, const std::string& b, BundleForm f, RunOptions& o) {
           const Place place = PlaceOf(b, f, plist);
           const std::string other = t.OtherFace(place, [](std::string text) {
             std::size_t at = text.find(kIdentifier);
             EXPECT_NE(at, std::string::npos);
             text.replace(at, 15, "org.attack.evil");
             return text;
           });
           t.TwoFaced(o, place, k, true, other);
         },
         77, "altered", 0});
    if (k == 1) {
      table.push_back(
          {"payload changes after 1 read, kept",
           [payload](LauncherAttack& t, const std::string& b, BundleForm f, RunOptions& o) {
             t.TwoFaced(o, PlaceOf(b, f, payload), 1, false);
           },
           0, "", 1, true});
      if (serving)
        table.push_back(
            {"payload from a file server, changed after 1 read, kept",
             [payload](LauncherAttack& t, const std::string& b, BundleForm f, RunOptions& o) {
               t.TwoFaced(o, PlaceOf(b, f, payload), 1, false, {}, true);
             },
             0, "", 1, true});
    }
    if (!serving) continue;
    table.push_back(
        {"payload from a file server, changed after " + std::to_string(k) + " reads",
         [payload, k](LauncherAttack& t, const std::string& b, BundleForm f, RunOptions& o) {
           t.TwoFaced(o, PlaceOf(b, f, payload), k, false, {}, true);
         },
         0, "", 1});
    table.push_back(
        {"Info.plist from a file server, another for its first " + std::to_string(k) + " reads",
         [plist, k](LauncherAttack& t, const std::string& b, BundleForm f, RunOptions& o) {
           const Place place = PlaceOf(b, f, plist);
           const std::string other = t.OtherFace(place, [](std::string text) {
             std::size_t at = text.find(kIdentifier);
             EXPECT_NE(at, std::string::npos);
             text.replace(at, 15, "org.attack.evil");
             return text;
           });
           t.TwoFaced(o, place, k, true, other, true);
         },
         kEither, "altered", 0});
  }
  // A module whose constructor would run when loaded, in place of the window module: the
  // file replaced (in the one file, its member's bytes), or another face for every read
  // after the first. The module is read once, into the copy that is hashed and loaded:
  // replaced, it is refused; changed after that read, the signed module is what loads.
  auto withDisplay = [](LauncherAttack& t, RunOptions& o) {
    o.env["PKL_UI"] = "auto";
    o.env["DISPLAY"] = ":99";
    o.env["MODULE_MARK"] = t.m_Scene / "records/constructor";
  };
  auto evilFace = [module](LauncherAttack& t, const std::string& b, BundleForm f) {
    const std::string evil = ReadFile(LibDir() + "/pkltest_constructor_module.so");
    const Place place = PlaceOf(b, f, module);
    EXPECT_LE(evil.size(), place.to - place.from);
    return t.OtherFace(place, [&evil](std::string bytes) {
      return evil + std::string(bytes.size() - std::min(bytes.size(), evil.size()), '\0');
    });
  };
  table.push_back({"window module replaced",
                   [module, withDisplay, evilFace](LauncherAttack& t, const std::string& b,
                                                   BundleForm f, RunOptions& o) {
                     withDisplay(t, o);
                     const std::string other = evilFace(t, b, f);
                     WriteFile(PlaceOf(b, f, module).file, ReadFile(other), 0755);
                   },
                   77, "altered", 0});
  table.push_back({"window module changes after 1 read",
                   [module, withDisplay, evilFace](LauncherAttack& t, const std::string& b,
                                                   BundleForm f, RunOptions& o) {
                     withDisplay(t, o);
                     t.TwoFaced(o, PlaceOf(b, f, module), 1, false, evilFace(t, b, f));
                   },
                   0, "", 1});
  // The policy's way through a folder everyone may write: another user could rename the
  // policy away, so nothing opens, with or without a file there.
  table.push_back({"the policy's way made unsafe",
                   [](LauncherAttack& t, const std::string&, BundleForm, RunOptions& o) {
                     MakeDirs(t.m_Scene / "shared/config");
                     chmod((t.m_Scene / "shared").c_str(), 0777);
                     o.env["XDG_CONFIG_HOME"] = t.m_Scene / "shared/config";
                   },
                   77, "policy file unsafe", 0});

  for (BundleForm form : {BundleForm::folder, BundleForm::oneFile}) {
    for (const Attack& attack : table) {
      SCOPED_TRACE(FormName(form) + ": " + attack.name);
      for (const char* record : {"records/run", "records/reads", "records/constructor"})
        unlink((m_Scene / record).c_str());
      pkltest::Run({"/bin/rm", "-rf", m_Scene.Home() + "/.cache/veltopkl"});
      m_Opened = Bundle(form, attack.keeping);
      RunOptions options = Options();
      attack.arm(*this, m_Opened, form, options);
      const std::string bundle = m_Opened;
      RunResult run = LaunchScene::Open(bundle, options);
      StopServer();
      int status = attack.status;
      if (status == kEither) status = run.status == 0 ? 0 : 77;
      EXPECT_EQ(run.status, status) << run.err;
      EXPECT_FALSE(Exists(m_Scene / "records/constructor")) << "the module's constructor ran";
      if (status == 0) {
        EXPECT_TRUE(Exists(m_Scene / "records/run")) << run.err;
      } else {
        EXPECT_FALSE(Exists(m_Scene / "records/run")) << run.err;
        EXPECT_NE(run.err.find(bundle + ": " + attack.refusal), std::string::npos) << run.err;
      }
      if (attack.mostReads > 0) {
        EXPECT_EQ(ReadFile(m_Scene / "records/reads"), std::to_string(attack.mostReads) + "\n");
      }
      if (attack.keeping) {
        EXPECT_TRUE(KeptNoise() == ReadFile(m_Scene / "payload/noise.bin"))
            << "the kept entry differs from the signed payload";
        // The same bundle, opened where it lies, starts warm from the entry.
        unlink((m_Scene / "records/run").c_str());
        const std::string own = m_Scene.InForm(m_Scene.Bundles() + "/Good.app", form);
        EXPECT_EQ(LaunchScene::Open(own, Options()).status, 0);
        EXPECT_NE(ReadProbeRecord(m_Scene / "records/run").argv0.find("/.cache/veltopkl/"),
                  std::string::npos);
      }
    }
  }
}

}  // namespace
