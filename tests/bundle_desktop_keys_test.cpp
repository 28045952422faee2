// The bundle model's desktop keys: lists of strings in Info.plist, and the progress
// pause the launcher reads, with what it does with a value it cannot use.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// The body goes into the dict as it stands, with no escaping, so cases can pass markup such as
// CDATA and comments, and a plain text with & or < has to be escaped by the caller.
std::string Plist(const std::string& inBody) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + inBody + "</dict></plist>";
}

TEST(BundleDesktopKeys, ArraysOfStringsReadAndWriteBack) {
  struct Case {
    const char* body;
    // No value means the key gives no array at all, which is kept apart from an empty array that
    // was read.
    std::optional<std::vector<std::string>> array;
  };
  // One element that is no string refuses the whole array, not just that element. Of a repeated
  // key the last value counts: in the last case it is a string, so the earlier array does not
  // show.
  const std::vector<Case> cases = {
      {"<key>K</key><array><string>a</string><string>b c</string></array>",
       std::vector<std::string>{"a", "b c"}},
      {"<key>K</key><array/>", std::vector<std::string>{}},
      {"<key>K</key><array><!-- c --><string>a<![CDATA[b]]></string></array>",
       std::vector<std::string>{"ab"}},
      {"<key>K</key><array><string>a</string><integer>1</integer></array>", std::nullopt},
      {"<key>K</key><string>a</string>", std::nullopt},
      {"<key>K</key><array><string>a</string></array><key>K</key><string>b</string>", std::nullopt},
  };
  for (const Case& c : cases) {
    auto list = PKLPropertyList::parse(Plist(c.body));
    ASSERT_TRUE(list) << c.body << ": " << list.failure().Line();
    EXPECT_EQ(list->arrayForKey("K"), c.array) << c.body;
  }
  PKLPropertyList written;
  // The ampersand is not valid XML unless it is escaped on writing. The comparison below covers
  // the whole list, so both the array and the string have to come back unchanged.
  written.setArray("PKLCategories", {"Utility", "Office & more"});
  written.setString("CFBundleName", "Tool");
  auto back = PKLPropertyList::parse(written.text());
  ASSERT_TRUE(back) << back.failure().Line();
  EXPECT_EQ(*back, written);
}

TEST(BundleDesktopKeys, ProgressPauseInTenthsFromZeroToFive) {
  // The value is a number of seconds given in tenths, so "4.9" is 49. At most one digit may follow
  // the point, and a point needs digits on both sides. Signs, blanks, exponents and digits outside
  // ASCII give no value, nor does anything above 5.
  const std::vector<std::pair<const char*, std::optional<int>>> cases = {
      {"0", 0},
      {"1", 10},
      {"5", 50},
      {"0.1", 1},
      {"4.9", 49},
      {"5.0", 50},
      {"5.1", std::nullopt},
      {"6", std::nullopt},
      {"0.25", std::nullopt},
      {".5", std::nullopt},
      {"1.", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1e0", std::nullopt},
      {"١", std::nullopt},
  };
  for (const auto& [text, tenths] : cases)
    EXPECT_EQ(PKLBundle::progressPauseTenths(text), tenths) << "\"" << text << "\"";

  // The launcher's pause: the bundle's when it reads, one second otherwise.
  pkltest::TempDir scratch;
  // A value of 2.5 is 25 tenths and so 2500 milliseconds. A missing key, a number out of range and
  // a value that is no string all end at the same 1000, while an explicit 0 stays 0.
  const std::vector<std::pair<std::string, long>> bundles = {
      {"", 1000},
      {"<key>PKLProgressPause</key><string>0</string>", 0},
      {"<key>PKLProgressPause</key><string>2.5</string>", 2500},
      {"<key>PKLProgressPause</key><string>9</string>", 1000},
      {"<key>PKLProgressPause</key><true/>", 1000},
  };
  int n = 0;
  for (const auto& [body, milliseconds] : bundles) {
    // The counter gives each case a folder of its own, B1.app to B5.app, so no case meets the
    // Info.plist of another.
    const std::string folder = scratch / ("B" + std::to_string(++n) + ".app");
    pkltest::MakeDirs(folder + "/Contents");
    pkltest::WriteFile(folder + "/Contents/Info.plist", Plist(body));
    std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(folder);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->progressPause().count(), milliseconds) << body;
  }
}

TEST(BundleDesktopKeys, TheNameInTheUsersLanguageComesFromInfoPlistStrings) {
  pkltest::TempDir scratch;
  const std::string folder = scratch / "Tool.app";
  pkltest::MakeDirs(folder + "/Contents/Resources/ja.lproj");
  pkltest::WriteFile(folder + "/Contents/Info.plist",
                     Plist("<key>CFBundleName</key><string>Tool</string>"));
  pkltest::WriteFile(folder + "/Contents/Resources/ja.lproj/InfoPlist.strings",
                     "\"CFBundleName\" = \"道具\";\n");
  for (const auto& [lang, name] : {std::pair{"ja_JP.UTF-8", "道具"}, {"en_US.UTF-8", "Tool"}}) {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so one inherited from the caller's
    // environment would decide the language instead. The bundle is made after the change in each
    // round, and the settings stay in the process after the test.
    setenv("LANG", lang, 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(folder);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->localizedBundleName(), name) << lang;
    // The plain name comes from Info.plist and does not follow the language.
    EXPECT_EQ(bundle->bundleName(), "Tool");
  }
  std::unique_ptr<PKLBundle> bundle = PKLBundle::bundleWithPath(folder);
  // The tables are keyed by the folder name without .lproj, here "ja".
  auto tables = bundle->infoPlistTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables.at("ja").lookup("CFBundleName"), "道具");
}

}  // namespace
