#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "PKLStandard/Common/CDirectoryHolder.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;
using pkltest::Exists;
using pkltest::ListTree;
using pkltest::MakeDirs;
using pkltest::TempDir;
using pkltest::WriteFile;

// Allocation faults on demand: when the countdown is armed, the allocation it
// reaches zero at throws std::bad_alloc, once.
namespace {
std::atomic<long> g_AllocationsBeforeFault{-1};
}

// The replacements pair malloc with free; GCC cannot see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t inSize) {
  if (g_AllocationsBeforeFault.load() >= 0 && g_AllocationsBeforeFault.fetch_sub(1) == 0)
    throw std::bad_alloc();
  if (void* memory = std::malloc(inSize ? inSize : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* inMemory) noexcept {
  std::free(inMemory);
}
void operator delete(void* inMemory, std::size_t) noexcept {
  std::free(inMemory);
}
#pragma GCC diagnostic pop

namespace {

using Strings = std::vector<std::string>;

// Arms a fault at allocation inCount for the object's life; Fired() tells whether
// it was reached.
class AllocationFault {
 public:
  explicit AllocationFault(long inCount) { g_AllocationsBeforeFault = inCount; }
  ~AllocationFault() { g_AllocationsBeforeFault = -1; }
  bool Fired() const { return g_AllocationsBeforeFault.load() < 0; }
};

// Builds a holder with allocation inCount failing; true when the build threw. A
// build that threw without the fault firing is a failure of the test.
template <typename Build>
bool ThrowsUnderFault(long inCount, std::unique_ptr<CDirectoryHolder>& outHolder, Build inBuild) {
  AllocationFault fault(inCount);
  try {
    outHolder = inBuild();
  } catch (const std::bad_alloc&) {
    if (fault.Fired()) return true;
    ADD_FAILURE() << "threw without a fault";
  }
  return false;
}

// A folder with one file in it, to tell an untouched folder from a made one.
void MakeUsed(const std::string& inPath) {
  MakeDirs(inPath);
  WriteFile(inPath + "/leftover", "x");
}
bool IsUntouched(const std::string& inPath) {
  return Exists(inPath + "/leftover");
}
bool IsEmptyFolder(const std::string& inPath) {
  return Exists(inPath) && ListTree(inPath).empty();
}

std::string CurrentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// A copy would remove the same folders twice.
static_assert(!std::is_copy_constructible_v<CDirectoryHolder> &&
              !std::is_copy_assignable_v<CDirectoryHolder>);

TEST(DirectoryHolder, LeftoverFolderIsEmptiedThenRemoved) {
  TempDir dir;
  MakeUsed(dir / "work");
  MakeUsed(dir / "work/sub");
  const std::string before = CurrentFolder();
  {
    CDirectoryHolder holder(dir / "work", dir / "work");
    EXPECT_TRUE(IsEmptyFolder(dir / "work"));
    EXPECT_EQ(CurrentFolder(), before);
  }
  EXPECT_FALSE(Exists(dir / "work"));
}

// A link or a file at the path is taken away and a real folder made; a link's target
// keeps its content.
TEST(DirectoryHolder, WhatIsNotAFolderIsReplacedByOne) {
  TempDir dir;
  MakeUsed(dir / "target");
  symlink((dir / "target").c_str(), (dir / "link").c_str());
  WriteFile(dir / "file", "f");
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    CDirectoryHolder holder(dir / name, "");
    struct stat info;
    ASSERT_EQ(lstat((dir / name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(IsEmptyFolder(dir / name));
  }
  EXPECT_TRUE(IsUntouched(dir / "target"));
}

TEST(DirectoryHolder, MissingParentsAreMade) {
  TempDir dir;
  {
    CDirectoryHolder holder(dir / "p/q/work", dir / "p/q/work");
    EXPECT_TRUE(IsEmptyFolder(dir / "p/q/work"));
  }
  EXPECT_EQ(ListTree(dir.path()), (Strings{"p/", "p/q/"}));
}

TEST(DirectoryHolder, EmptyPathsMakeOrRemoveNothing) {
  TempDir dir;
  MakeUsed(dir / "remove-me");
  { CDirectoryHolder holder(dir / "kept", ""); }
  EXPECT_TRUE(IsEmptyFolder(dir / "kept"));
  { CDirectoryHolder holder("", dir / "remove-me"); }
  EXPECT_EQ(ListTree(dir.path()), (Strings{"kept/"}));
  { CDirectoryHolder holder("", ""); }
  EXPECT_EQ(ListTree(dir.path()), (Strings{"kept/"}));
}

TEST(DirectoryHolder, ListsAreIndependentAndInOrder) {
  TempDir dir;
  MakeUsed(dir / "a");
  MakeUsed(dir / "gone-early");
  MakeUsed(dir / "c");
  {
    CDirectoryHolder holder(Strings{dir / "a", dir / "a", dir / "made-only"},
                            Strings{dir / "a", dir / "gone-early", dir / "c"});
    // The same folder twice: made, then emptied and made again.
    EXPECT_TRUE(IsEmptyFolder(dir / "a"));
    EXPECT_TRUE(IsEmptyFolder(dir / "made-only"));
    EXPECT_TRUE(IsUntouched(dir / "c"));
    // Someone else removes a folder of the removal list first.
    std::filesystem::remove_all(dir / "gone-early");
  }
  EXPECT_EQ(ListTree(dir.path()), (Strings{"made-only/"}));
}

// A fault while a folder is made: the single-path constructor removes that folder,
// and the removal list is never touched.
TEST(DirectoryHolder, SinglePathConstructorUndoesAFailedMake) {
  TempDir dir;
  int faults = 0;
  for (long count = 0;; ++count) {
    SCOPED_TRACE("fault at allocation " + std::to_string(count));
    MakeUsed(dir / "remove");
    MakeUsed(dir / "make");
    // Several folders inside, so that a fault can come half way through emptying it.
    for (const char* sub : {"first-inner-folder", "second-inner-folder", "third-inner-folder"})
      MakeUsed(dir / "make/" + sub);
    const Strings initial = ListTree(dir / "make");
    std::string make = dir / "make", remove = dir / "remove";
    std::unique_ptr<CDirectoryHolder> holder;
    bool threw = ThrowsUnderFault(
        count, holder, [&] { return std::make_unique<CDirectoryHolder>(make, std::move(remove)); });
    if (!threw) break;
    ++faults;
    EXPECT_TRUE(IsUntouched(dir / "remove"));
    EXPECT_TRUE(!Exists(dir / "make") || ListTree(dir / "make") == initial);
  }
  EXPECT_GE(faults, 3);
}

// A fault while folder i of the list is made: folders 0..i-1 are removed again,
// folder i is left as the fault found it, later folders and the removal list are
// untouched.
TEST(DirectoryHolder, ListConstructorUndoesTheFoldersMadeBeforeAFault) {
  TempDir dir;
  const Strings make = {dir / "first-folder", dir / "second-folder", dir / "third-folder"};
  int faults = 0, faultsAfterTheFirst = 0;
  for (long count = 0;; ++count) {
    SCOPED_TRACE("fault at allocation " + std::to_string(count));
    for (const auto& path : make) MakeUsed(path);
    MakeUsed(dir / "remove");
    Strings remove = {dir / "remove"};
    std::unique_ptr<CDirectoryHolder> holder;
    bool threw = ThrowsUnderFault(
        count, holder, [&] { return std::make_unique<CDirectoryHolder>(make, std::move(remove)); });
    if (!threw) {
      for (const auto& path : make) EXPECT_TRUE(IsEmptyFolder(path));
      break;
    }
    ++faults;
    EXPECT_TRUE(IsUntouched(dir / "remove"));
    std::size_t untouched = 0;
    while (untouched < make.size() && !IsUntouched(make[untouched])) ++untouched;
    for (std::size_t i = untouched; i < make.size(); ++i) EXPECT_TRUE(IsUntouched(make[i]));
    for (std::size_t i = 0; i + 1 < untouched; ++i) EXPECT_FALSE(Exists(make[i])) << make[i];
    if (untouched >= 2) ++faultsAfterTheFirst;
  }
  EXPECT_GE(faultsAfterTheFirst, 2);
  EXPECT_GE(faults, 6);
}

// A fault in a removal ends the removals quietly: what follows in the list stays.
TEST(DirectoryHolder, DestructorSwallowsAFaultAndStops) {
  TempDir dir;
  int faultsInTheFirst = 0;
  for (long count = 0;; ++count) {
    SCOPED_TRACE("fault at allocation " + std::to_string(count));
    MakeUsed(dir / "first-removal");
    MakeUsed(dir / "first-removal/deeper-folder");
    MakeUsed(dir / "second-removal");
    auto holder = std::make_unique<CDirectoryHolder>(
        Strings{}, Strings{dir / "first-removal", dir / "second-removal"});
    bool fired;
    {
      AllocationFault fault(count);
      holder.reset();
      fired = fault.Fired();
    }
    if (!fired) {
      EXPECT_FALSE(Exists(dir / "first-removal"));
      EXPECT_FALSE(Exists(dir / "second-removal"));
      break;
    }
    if (Exists(dir / "first-removal")) {
      ++faultsInTheFirst;
      EXPECT_TRUE(IsUntouched(dir / "second-removal"));
    }
    std::filesystem::remove_all(dir / "first-removal");
    std::filesystem::remove_all(dir / "second-removal");
  }
  EXPECT_GE(faultsInTheFirst, 2);
}

}  // namespace
