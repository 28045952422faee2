// Attacks on a signed bundle opened under a trusted-keys policy, one table through one
// fixture, in both forms: a file that serves other bytes on a later read (or on the
// first ones), as a file server or an in-place writer can, preloaded into the launcher
// (tests/modules/two_faced.c), a window module put in the bundle's place, and a way to
// the policy that others may change. Each row says what the launch must end with;
// whatever it is, nothing unsigned runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

constexpr const char* kIdentifier = "org.attack.good";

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

  // A fresh signed bundle in inForm.
  std::string Bundle(BundleForm inForm) {
    const std::string folder = m_Scene.Bundles() + "/Good.app";
    pkltest::Run({"/bin/rm", "-rf", folder, LaunchScene::OneFilePath(folder)});
    m_Scene.Pack("Good", {"--data", m_Scene / "payload", "--exec", "$Data$/run.sh", "--id",
                          kIdentifier, "--sign", m_Scene / "keys/release"});
    return m_Scene.InForm(folder, inForm);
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

  // Preloads the two faces onto inPlace: the own bytes for the first inGood reads of each
  // byte (or, inOtherFirst, the other bytes for those), inOther's (or one bit changed)
  // after.
  void TwoFaced(RunOptions& ioOptions, const Place& inPlace, int inGood, bool inOtherFirst,
                const std::string& inOther = {}) {
    Preload(ioOptions, "two_faced");
    ioOptions.env["TWO_FACED_FILE"] = inPlace.file.substr(inPlace.file.rfind('/'));
    ioOptions.env["TWO_FACED_FROM"] = std::to_string(inPlace.from);
    ioOptions.env["TWO_FACED_TO"] = std::to_string(inPlace.to);
    ioOptions.env["TWO_FACED_K"] = std::to_string(inGood);
    if (inOtherFirst) ioOptions.env["TWO_FACED_FIRST"] = "1";
    if (!inOther.empty()) ioOptions.env["TWO_FACED_OTHER"] = inOther;
    ioOptions.env["TWO_FACED_REPORT"] = m_Scene / "records/reads";
  }

  LaunchScene m_Scene;
};

struct Attack {
  std::string name;
  // Alters the bundle or the launch's options; the bundle is fresh and signed.
  std::function<void(LauncherAttack&, const std::string& bundle, BundleForm, RunOptions&)> arm;
  int status;           // the launcher's
  std::string refusal;  // the policy's reason in "<bundle>: <reason>", "" when it opens
  int mostReads;        // the most reads of a byte the two faces saw; 0: not looked at
};

TEST_F(LauncherAttack, NothingUnsignedRuns) {
  const std::string payload = "Contents/Resources/Data.datx";
  const std::string plist = "Contents/Info.plist";
  const std::string module = "Contents/PlugIns/pklgtk.so";
  std::vector<Attack> table;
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
  }
  // A module whose constructor would run when loaded, in place of the window module: in
  // the folder form the file is replaced; in the one file, the bytes after the first read
  // (the verification's) are the other module's.
  table.push_back({"window module replaced",
                   [module](LauncherAttack& t, const std::string& b, BundleForm f, RunOptions& o) {
                     const std::string evil = ReadFile(LibDir() + "/pkltest_constructor_module.so");
                     o.env["PKL_UI"] = "auto";
                     o.env["DISPLAY"] = ":99";
                     o.env["MODULE_MARK"] = t.m_Scene / "records/constructor";
                     if (f == BundleForm::folder) {
                       WriteFile(b + "/" + module, evil, 0755);
                       return;
                     }
                     const Place place = PlaceOf(b, f, module);
                     ASSERT_LE(evil.size(), place.to - place.from);
                     const std::string other = t.OtherFace(place, [&evil](std::string bytes) {
                       return evil + std::string(bytes.size() - evil.size(), '\0');
                     });
                     t.TwoFaced(o, place, 1, false, other);
                   },
                   77, "altered", 0});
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
      const std::string bundle = Bundle(form);
      RunOptions options = Options();
      attack.arm(*this, bundle, form, options);
      for (const char* record : {"records/run", "records/reads", "records/constructor"})
        unlink((m_Scene / record).c_str());
      RunResult run = LaunchScene::Open(bundle, options);
      EXPECT_EQ(run.status, attack.status) << run.err;
      EXPECT_FALSE(Exists(m_Scene / "records/constructor")) << "the module's constructor ran";
      if (attack.refusal.empty()) {
        EXPECT_TRUE(Exists(m_Scene / "records/run")) << run.err;
      } else {
        EXPECT_FALSE(Exists(m_Scene / "records/run")) << run.err;
        EXPECT_NE(run.err.find(bundle + ": " + attack.refusal), std::string::npos) << run.err;
      }
      if (attack.mostReads > 0) {
        EXPECT_EQ(ReadFile(m_Scene / "records/reads"), std::to_string(attack.mostReads) + "\n");
      }
    }
  }
}

}  // namespace
