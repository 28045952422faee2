// The same inputs give the same bundle: two packs of one payload, at different times, on
// different numbers of cores and by different users, compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/Staging.h"
#include "tests/support/TestSupport.h"

using namespace pkltest;

namespace {

// Equal trees: the same paths, every file the same bytes (cmp), every link the same target.
void ExpectSameTree(const std::string& inA, const std::string& inB) {
  std::vector<std::string> paths = ListTree(inA);
  ASSERT_EQ(paths, ListTree(inB));
  for (const std::string& path : paths) {
    if (path.back() == '/') continue;
    struct stat st;
    ASSERT_EQ(lstat((inA + "/" + path).c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) continue;
    RunResult same = pkltest::Run({"/usr/bin/cmp", inA + "/" + path, inB + "/" + path});
    EXPECT_EQ(same.status, 0) << path << ": " << same.out;
  }
}

class ReproducibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(m_Scratch / "payload/sub");
    MakeDirs(m_Scratch / "tmp");
    WriteFile(m_Scratch / "payload/run.sh", "#!/bin/sh\nexit 0\n", 0755);
    WriteFile(m_Scratch / "payload/sub/notes.txt", "some notes\n");
    // Enough bytes for several compressed members.
    std::string big;
    for (unsigned i = 0; big.size() < (6u << 20); ++i)
      big += std::to_string(i * 2654435761u) + (i % 7 ? " " : "\n");
    WriteFile(m_Scratch / "payload/sub/big.txt", big);
    ASSERT_EQ(symlink("sub/notes.txt", (m_Scratch / "payload/link").c_str()), 0);
    // The second pack runs as another user, when there is one: it must read the payload
    // and write its bundle.
    if (m_User) {
      for (const char* path : {"", "/tmp", "/payload", "/payload/sub"})
        ASSERT_EQ(chmod((m_Scratch.path() + path).c_str(), 0777), 0);
    }
  }

  // Packs the payload into out<inRun>/ in the given form; inCores is taskset's CPU list.
  std::string Pack(int inRun, bool inOneFile, const std::string& inCores,
                   const std::optional<std::string>& inSourceDateEpoch) {
    const std::string out = m_Scratch / ("out" + std::to_string(inRun));
    if (!Exists(out)) {
      MakeDirs(out);
      chmod(out.c_str(), 0777);
    }
    const std::string bundle = out + (inOneFile ? "/Hello" : "/Hello.app");
    std::vector<std::string> argv = {"/usr/bin/taskset",
                                     "-c",
                                     inCores,
                                     StagedProgram("pklpack"),
                                     "create",
                                     bundle,
                                     "--data",
                                     m_Scratch / "payload",
                                     "--exec",
                                     "$Data$/run.sh",
                                     "--param",
                                     "x",
                                     "--id",
                                     "org.example.hello"};
    if (inOneFile) argv.push_back("--one-file");
    RunOptions options;
    options.env["TMPDIR"] = m_Scratch / "tmp";
    options.env["SOURCE_DATE_EPOCH"] = inSourceDateEpoch;
    if (inRun == 2) options.uid = m_User;
    RunResult made = pkltest::Run(argv, options);
    EXPECT_EQ(made.status, 0) << made.err;
    return bundle;
  }

  std::optional<uid_t> m_User = UnprivilegedUser();
  TempDir m_Scratch;
};

TEST_F(ReproducibleTest, TwoPacksOfTheSameInputsAreTheSameBytes) {
  struct Case {
    bool oneFile;
    std::optional<std::string> sourceDateEpoch;
  };
  for (const Case& c : {Case{true, std::nullopt}, Case{false, std::nullopt},
                        Case{true, "1700000000"}, Case{false, "1700000000"}}) {
    SCOPED_TRACE(std::string(c.oneFile ? "one file" : "folder") +
                 (c.sourceDateEpoch ? ", SOURCE_DATE_EPOCH" : ""));
    const std::string first = Pack(1, c.oneFile, "0", c.sourceDateEpoch);
    // A second later (the files create writes are newer), on every core.
    sleep(1);
    if (c.sourceDateEpoch) {
      // Files touched after the epoch are packed with the epoch as their time.
      ASSERT_EQ(utimensat(AT_FDCWD, (m_Scratch / "payload/sub/notes.txt").c_str(), nullptr, 0), 0);
    }
    const std::string second = Pack(
        2, c.oneFile, "0-" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN) - 1), c.sourceDateEpoch);
    if (c.oneFile) {
      RunResult same = pkltest::Run({"/usr/bin/cmp", first, second});
      EXPECT_EQ(same.status, 0) << same.out;
    } else {
      ExpectSameTree(first, second);
    }
    if (c.sourceDateEpoch) {
      RunResult listed = Pklpack({"list", first});
      ASSERT_EQ(listed.status, 0) << listed.err;
      const std::string unpacked = m_Scratch / "unpacked";
      ASSERT_EQ(Pklpack({"extract", first, unpacked}).status, 0);
      struct stat st;
      ASSERT_EQ(stat((unpacked + "/Data/sub/notes.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, 1700000000);
      ASSERT_EQ(stat((unpacked + "/Info/Startup.xml").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, 1700000000);
      pkltest::Run({"/bin/rm", "-rf", unpacked});
    }
    pkltest::Run({"/bin/rm", "-rf", m_Scratch / "out1", m_Scratch / "out2"});
  }
}

}  // namespace
