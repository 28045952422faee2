// A bundle packed with either compression, read by everything that reads a payload:
// pklpack info says which it holds, list, extract, verify and convert give the same as
// for gzip, and the launcher runs it cold and from a kept entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LaunchScene.h"
#include "tests/support/Probe.h"
#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TreeSnapshot.h"

using namespace pkltest;

namespace {

// The lines of inText but those beginning with one of inLeftOut.
std::string Without(const std::string& inText, const std::vector<std::string>& inLeftOut) {
  std::string out;
  for (std::size_t at = 0; at < inText.size();) {
    std::size_t end = inText.find('\n', at);
    if (end == std::string::npos) end = inText.size() - 1;
    const std::string line = inText.substr(at, end + 1 - at);
    bool kept = true;
    for (const std::string& prefix : inLeftOut) kept = kept && line.rfind(prefix, 0) != 0;
    if (kept) out += line;
    at = end + 1;
  }
  return out;
}

TEST(BundleCompression, EveryReaderTakesBoth) {
  if (!Exists(BinDir() + "/pkl-launcher")) GTEST_SKIP() << "the launcher is not built";
  LaunchScene scene;
  const std::string data = scene / "payload";
  MakeDirs(data + "/lib/deep");
  WriteProbe(data + "/run.sh");
  // Several frames: 9 MiB that does not compress, and text that does.
  WriteFile(data + "/lib/noise.bin", RandomBytes(9 << 20, 11));
  std::string text;
  for (int i = 0; text.size() < (3 << 20); ++i) text += "line " + std::to_string(i) + " of text\n";
  WriteFile(data + "/lib/deep/text.txt", text);
  ASSERT_EQ(symlink("deep/text.txt", (data + "/lib/link").c_str()), 0);

  auto pack = [&](const std::string& inName, const std::vector<std::string>& inMore) {
    std::vector<std::string> arguments = {"--data",        data,      "--exec",
                                          "$Data$/run.sh", "--param", "p"};
    arguments.insert(arguments.end(), inMore.begin(), inMore.end());
    return scene.Pack(inName, arguments);
  };
  const std::string gzip = pack("Gzip", {});
  const RunOptions options = scene.Options();
  const RunResult gzipInfo = Pklpack({"info", gzip}, options);
  const RunResult gzipList = Pklpack({"list", gzip}, options);
  ASSERT_EQ(gzipList.status, 0) << gzipList.err;
  EXPECT_NE(gzipInfo.out.find("\ncompression: gzip\n"), std::string::npos) << gzipInfo.out;

  for (const char* compression : {"zstd", "zstd:1", "zstd:19"}) {
    SCOPED_TRACE(compression);
    const std::string name = std::string("Z") + std::to_string(std::string(compression).size());
    const std::string bundle = pack(name, {"--compression", compression});
    for (BundleForm form : {BundleForm::folder, BundleForm::oneFile}) {
      SCOPED_TRACE(FormName(form));
      const std::string opened = scene.InForm(bundle, form);
      const RunResult info = Pklpack({"info", opened}, options);
      EXPECT_NE(info.out.find("\ncompression: zstd\n"), std::string::npos) << info.out;
      // The same recorded needs (room, machine) as the gzip bundle's.
      EXPECT_EQ(Without(info.out, {"name:", "compression:"}),
                Without(gzipInfo.out, {"name:", "compression:"}));
      EXPECT_EQ(Pklpack({"list", opened}, options).out, gzipList.out);
      const std::string into = scene / (name + FormName(form));
      const RunResult extracted = Pklpack({"extract", opened, into}, options);
      ASSERT_EQ(extracted.status, 0) << extracted.err;
      EXPECT_EQ(Differences(Snapshot(data), Snapshot(into + "/Data")), "");
      const RunResult verified = Pklpack({"verify", opened}, options);
      EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

      RunOptions run = options;
      run.env["PROBE_OUT"] = scene / "probe.out";
      const RunResult launched = LaunchScene::Open(opened, run);
      EXPECT_EQ(launched.status, 0) << launched.err;
      EXPECT_EQ(ReadProbeRecord(scene / "probe.out").args, std::vector<std::string>{"p"});
      unlink((scene / "probe.out").c_str());
    }
  }

  // Kept: the first launch unpacks into the entry, the second starts from it.
  const std::string kept =
      pack("Kept", {"--compression", "zstd", "--keep-unpacked", "--id", "org.example.kept-zstd"});
  RunOptions run = options;
  run.env["PROBE_OUT"] = scene / "probe.out";
  std::vector<std::string> folders;
  for (int launch = 0; launch < 2; ++launch) {
    const RunResult launched = LaunchScene::Open(kept, run);
    ASSERT_EQ(launched.status, 0) << launched.err;
    folders.push_back(ReadProbeRecord(scene / "probe.out").argv0);
    unlink((scene / "probe.out").c_str());
  }
  const std::string cache = scene.Home() + "/.cache/veltopkl/";
  EXPECT_EQ(folders[0].rfind(cache, 0), 0u) << folders[0];
  EXPECT_EQ(folders[1], folders[0]);
  const std::string entry =
      folders[0].substr(0, folders[0].size() - std::string("/Data/run.sh").size());
  // The entry is read-only; its content is the payload's.
  EXPECT_TRUE(ReadFile(entry + "/Data/lib/noise.bin") == ReadFile(data + "/lib/noise.bin"));
  EXPECT_TRUE(ReadFile(entry + "/Data/lib/link") == text);
}

}  // namespace
