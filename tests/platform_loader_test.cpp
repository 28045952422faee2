// Choosing the window system: PKL_UI, the display variables and every way a window
// module can fail, each falling back to the console.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "PKLPlatform/PKLWindowSystemLoader.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

std::string Module(const std::string& inKind) {
  return pkltest::LibDir() + "/pkltest_window_" + inKind + ".so";
}

struct LoaderCase {
  const char* name;
  const char* ui;       // PKL_UI, null for unset
  const char* display;  // DISPLAY
  const char* wayland;  // WAYLAND_DISPLAY
  std::string module;   // PKL_WINDOW_MODULE
  std::string system;   // the name of the system chosen
  std::string notice;   // a part of the notice, "" for no notice
};

void SetOrUnset(const char* inName, const char* inValue) {
  if (inValue)
    setenv(inName, inValue, 1);
  else
    unsetenv(inName);
}

TEST(WindowSystemLoader, Choice) {
  const LoaderCase cases[] = {
      {"console asked for", "console", ":9", nullptr, Module("works"), "console", ""},
      {"no display", nullptr, nullptr, nullptr, Module("works"), "console", ""},
      {"empty display", "auto", "", "", Module("works"), "console", ""},
      {"gtk asked for without display", "gtk", nullptr, nullptr, Module("works"), "console",
       "no display"},
      {"auto with X", nullptr, ":9", nullptr, Module("works"), "fake", ""},
      {"auto with Wayland", "auto", nullptr, "wayland-0", Module("works"), "fake", ""},
      {"gtk with X", "gtk", ":9", nullptr, Module("works"), "fake", ""},
      {"module missing, auto", nullptr, ":9", nullptr, Module("missing"), "console",
       "pkltest_window_missing.so"},
      {"module missing, gtk", "gtk", ":9", nullptr, Module("missing"), "console",
       "pkltest_window_missing.so"},
      {"display cannot be opened", "gtk", ":9", nullptr, Module("no_display"), "console",
       "no window system"},
      {"no entry point", "auto", ":9", nullptr, Module("no_entry"), "console",
       "no PKLCreateWindowSystem"},
      {"unresolved symbol", "auto", ":9", nullptr, Module("unresolved"), "console",
       "pkltest_symbol_nobody_defines"},
      {"unknown PKL_UI", "windows", ":9", nullptr, Module("works"), "fake", "PKL_UI=windows"},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetOrUnset("PKL_UI", c.ui);
    SetOrUnset("DISPLAY", c.display);
    SetOrUnset("WAYLAND_DISPLAY", c.wayland);
    setenv("PKL_WINDOW_MODULE", c.module.c_str(), 1);
    int argc = 1;
    char name[] = "pkl-launcher";
    char* args[] = {name, nullptr};
    char** argv = args;
    std::string notice;
    auto system = PKLLoadWindowSystem("/nonexistent/Hello.app", &argc, &argv, notice);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->name(), c.system);
    if (c.notice.empty())
      EXPECT_EQ(notice, "");
    else
      EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
    EXPECT_EQ(notice.find('\n'), std::string::npos);
  }
}

TEST(WindowSystemLoader, ModuleFromTheBundle) {
  pkltest::TempDir dir;
  pkltest::MakeDirs(dir / "Hello.app/Contents/PlugIns");
  pkltest::WriteFile(dir / "Hello.app/Contents/PlugIns/pklgtk.so",
                     pkltest::ReadFile(Module("works")), 0755);
  unsetenv("PKL_WINDOW_MODULE");
  unsetenv("PKL_UI");
  setenv("DISPLAY", ":9", 1);
  int argc = 1;
  char name[] = "pkl-launcher";
  char* args[] = {name, nullptr};
  char** argv = args;
  std::string notice;
  EXPECT_STREQ(PKLLoadWindowSystem(dir / "Hello.app", &argc, &argv, notice)->name(), "fake");
  EXPECT_EQ(notice, "");
  EXPECT_STREQ(PKLLoadWindowSystem(dir / "Other.app", &argc, &argv, notice)->name(), "console");
  EXPECT_NE(notice.find(dir / "Other.app/Contents/PlugIns/pklgtk.so"), std::string::npos);
}

}  // namespace
