// Choosing the window system: PKL_UI, the display variables and every way a window
// module can fail, each falling back to the console; and what crosses into a module.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

#include "PKLPlatform/Application/PKLWindowSystemLoader.h"
#include "PKLPlatform/Windows/PKLWindowSystemModule.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// Path of a fake window module; the kind says how it behaves, such as working, lacking its entry
// point or having another version.
std::string Module(const std::string& inKind) {
  return pkltest::LibDir() + "/pkltest_window_" + inKind + ".so";
}

// The interface's version number, plus inAhead.
std::string Version(unsigned inAhead) {
  return std::to_string(PKL_WINDOW_MODULE_VERSION + inAhead);
}

// One row of the choice table. Null and "" differ for the variables: null removes the variable, ""
// sets it to nothing, and both must count as no display.
struct LoaderCase {
  const char* name;
  const char* ui;       // PKL_UI, null for unset
  const char* display;  // DISPLAY
  const char* wayland;  // WAYLAND_DISPLAY
  std::string module;   // PKL_WINDOW_MODULE
  bool windows;         // the module's windows chosen (else the console)
  std::string notice;   // a part of the notice, "" for no notice
};

// The window system for a bundle, loaded with a command line as the launcher's.
std::unique_ptr<PKLWindowSystem> Load(const std::string& inBundle, std::string& outNotice) {
  // The loader takes the addresses of argc and argv, so they have to be variables it may change.
  // The array ends with a null pointer as a real argument vector does, and it lives only for this
  // call.
  int argc = 1;
  char name[] = "pkl-launcher";
  char* args[] = {name, nullptr};
  char** argv = args;
  return PKLLoadWindowSystem(inBundle, {"org.example.hello", "Hello", ""}, &argc, &argv, outNotice);
}

void SetOrUnset(const char* inName, const char* inValue) {
  if (inValue)
    setenv(inName, inValue, 1);
  else
    unsetenv(inName);
}

TEST(WindowSystemLoader, Choice) {
  const LoaderCase cases[] = {
      {"console asked for", "console", ":9", nullptr, Module("works"), false, ""},
      {"no display", nullptr, nullptr, nullptr, Module("works"), false, ""},
      {"empty display", "auto", "", "", Module("works"), false, ""},
      {"gtk asked for without display", "gtk", nullptr, nullptr, Module("works"), false,
       "no display"},
      {"auto with X", nullptr, ":9", nullptr, Module("works"), true, ""},
      {"auto with Wayland", "auto", nullptr, "wayland-0", Module("works"), true, ""},
      {"gtk with X", "gtk", ":9", nullptr, Module("works"), true, ""},
      {"module missing, auto", nullptr, ":9", nullptr, Module("missing"), false,
       "pkltest_window_missing.so"},
      {"module missing, gtk", "gtk", ":9", nullptr, Module("missing"), false,
       "pkltest_window_missing.so"},
      {"display cannot be opened", "gtk", ":9", nullptr, Module("no_display"), false,
       "no window system"},
      {"no entry point", "auto", ":9", nullptr, Module("no_entry"), false,
       "no PKLWindowModuleTable"},
      {"another version, auto", nullptr, ":9", nullptr, Module("wrong_version"), false,
       "pkltest_window_wrong_version.so: window module version " + Version(1) +
           ", the launcher takes version " + Version(0)},
      {"another version, gtk", "gtk", ":9", nullptr, Module("wrong_version"), false,
       "window module version " + Version(1)},
      {"the version before, without the question", "gtk", ":9", nullptr, Module("version_3"), true,
       ""},
      {"an operation missing", "gtk", ":9", nullptr, Module("missing_operation"), false,
       "has no runCriticalAlert"},
      {"unresolved symbol", "auto", ":9", nullptr, Module("unresolved"), false,
       "pkltest_symbol_nobody_defines"},
      {"unknown PKL_UI", "windows", ":9", nullptr, Module("works"), true, "PKL_UI=windows"},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetOrUnset("PKL_UI", c.ui);
    SetOrUnset("DISPLAY", c.display);
    SetOrUnset("WAYLAND_DISPLAY", c.wayland);
    setenv("PKL_WINDOW_MODULE", c.module.c_str(), 1);
    std::string notice;
    auto system = Load("/nonexistent/Hello.app", notice);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->showsWindows(), c.windows);
    if (c.notice.empty())
      EXPECT_EQ(notice, "");
    else
      EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
    EXPECT_EQ(notice.find('\n'), std::string::npos);
    // A module asks a question from version 4 on; before, and on the console, nobody
    // answers.
    setenv("PKLTEST_QUESTION_ANSWER", "1", 1);
    const bool asks = c.windows && c.module == Module("works");
    EXPECT_EQ(system->runQuestion("Question?", "", {"A", "B", "C"}, 2),
              asks ? std::optional<std::size_t>(1) : std::nullopt);
    unsetenv("PKLTEST_QUESTION_ANSWER");
  }
}

TEST(WindowSystemLoader, ModuleFromTheBundle) {
  pkltest::TempDir dir;
  pkltest::MakeDirs(dir / "Hello.app/Contents/PlugIns");
  // The working fake takes the place of the bundle's own module, so windows here prove that the
  // loader looked in Contents/PlugIns.
  pkltest::WriteFile(dir / "Hello.app/Contents/PlugIns/pklgtk.so",
                     pkltest::ReadFile(Module("works")), 0755);
  // Left set by an earlier test in the same process, this would decide the choice instead of the
  // bundle.
  unsetenv("PKL_WINDOW_MODULE");
  unsetenv("PKL_UI");
  setenv("DISPLAY", ":9", 1);
  std::string notice;
  EXPECT_TRUE(Load(dir / "Hello.app", notice)->showsWindows());
  EXPECT_EQ(notice, "");
  // No such bundle exists: the console is chosen, and the notice gives the full path that was
  // tried.
  EXPECT_FALSE(Load(dir / "Other.app", notice)->showsWindows());
  EXPECT_NE(notice.find(dir / "Other.app/Contents/PlugIns/pklgtk.so"), std::string::npos);
}

// A fake module (inKind), loaded as the launcher loads it.
std::unique_ptr<PKLWindowSystem> LoadWorkingModule(const std::string& inKind = "works") {
  unsetenv("PKL_UI");
  setenv("DISPLAY", ":9", 1);
  setenv("PKL_WINDOW_MODULE", Module(inKind).c_str(), 1);
  std::string notice;
  auto system = Load("/nonexistent/Hello.app", notice);
  EXPECT_EQ(notice, "");
  return system;
}

// How many of the launcher's callbacks have returned into the fake module.
int CallbacksReturned() {
  // RTLD_NOLOAD yields a handle only when the module is already loaded, so the count comes from
  // the copy the window system uses and not from a fresh one at zero. Call this while a system
  // from LoadWorkingModule is alive.
  void* handle = dlopen(Module("works").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr) << dlerror();
  auto count = reinterpret_cast<int (*)()>(dlsym(handle, "pkltest_window_callbacks_returned"));
  EXPECT_NE(count, nullptr) << dlerror();
  // Drops just the reference taken above. The loader's own reference keeps the module mapped,
  // which is why the function can still be called on the next line.
  dlclose(handle);
  return count ? count() : -1;
}

TEST(WindowSystemModule, ACallbackThatThrowsReturnsToTheModuleAndTheWaiterGetsTheError) {
  auto system = LoadWorkingModule();
  ASSERT_TRUE(system->showsWindows());
  int before = CallbacksReturned();
  bool ran = false;
  EXPECT_EQ(system->performOnMainThread([&] { ran = true; }, true), std::nullopt);
  EXPECT_TRUE(ran);
  EXPECT_EQ(CallbacksReturned(), before + 1);
  try {
    system->performOnMainThread([] { throw std::runtime_error("from the task"); }, true);
    ADD_FAILURE() << "the error did not reach the waiting caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "from the task");
  }
  // The module's frame was returned to, not unwound: it counted the callback.
  EXPECT_EQ(CallbacksReturned(), before + 2);
}

// A call the module does not take is the caller's failure, told as such; the task never
// runs (and, posted, is freed on the launcher's side).
TEST(WindowSystemModule, ACallTheModuleDoesNotTakeIsAFailure) {
  auto system = LoadWorkingModule("no_calls");
  ASSERT_TRUE(system->showsWindows());
  for (bool wait : {true, false}) {
    bool ran = false;
    const std::optional<CFailure> failure =
        system->performOnMainThread([&ran] { ran = true; }, wait);
    ASSERT_TRUE(failure) << wait;
    EXPECT_EQ(failure->Line(), "the window module could not take a call for the main thread");
    EXPECT_FALSE(ran);
  }
}

TEST(WindowSystemModuleDeathTest, ATaskNobodyWaitsForThatThrowsEndsTheProcessOnTheLauncherSide) {
  // The threadsafe style runs the test program anew for the child instead of going on from a plain
  // fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The module is loaded inside the statement, so this happens in the child. Nobody waits for the
  // task, so its error has no caller to go to; the process must end with the error's text on
  // standard error, where the pattern is looked for.
  EXPECT_DEATH(
      {
        auto system = LoadWorkingModule();
        system->performOnMainThread([] { throw std::runtime_error("nobody waits"); }, false);
      },
      "nobody waits");
}

}  // namespace
