// Bundles: where the main bundle and its resources are, which file is a bundle's
// executable, Info.plist and the localisation tables; plus the path helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLPlatform/Bundle/PKLBundleDigests.h"
#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "PKLPlatform/Bundle/PKLStringsTable.h"
#include "PKLStandard/Linux/io/CPath.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// Checks how a bundle is found and read: the path helpers, the bundle's folder and resources, its
// executable, its recorded digests, Info.plist and the strings tables. Most tests build a small
// tree in a TempDir, ask a PKLBundle or one of the reader classes about it and compare the answer
// with paths under that same folder. Plist and Entry make the Info.plist texts that the bundle
// tests write before opening the bundle. The language tests also change the process environment,
// which outlives them, so each sets LANG and clears LC_ALL and LC_MESSAGES before its first
// lookup.
std::string Plist(const std::string& inEntries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
         inEntries + "</dict>\n</plist>\n";
}

// Key and value go into the XML unescaped, so a caller writes entities itself, as "A &amp; B"
// below. A value may hold newlines, which the digest lists rely on to record several files under
// one key.
std::string Entry(const std::string& inKey, const std::string& inValue) {
  return "  <key>" + inKey + "</key>\n  <string>" + inValue + "</string>\n";
}

TEST(Path, Helpers) {
  EXPECT_EQ(PKLPathByAppendingComponent("/a", "b"), "/a/b");
  EXPECT_EQ(PKLPathByAppendingComponent("/a/", "b"), "/a/b");
  EXPECT_EQ(PKLPathByAppendingComponent("/", "b"), "/b");
  // An empty base adds no slash: "/b" here would turn a relative path into an absolute one.
  EXPECT_EQ(PKLPathByAppendingComponent("", "b"), "b");
  EXPECT_EQ(PKLPathByAppendingComponent("/a", "b/c"), "/a/b/c");
  EXPECT_EQ(PKLPathLastComponent("/a/b.app/"), "b.app");
  EXPECT_EQ(PKLPathLastComponent("b"), "b");
  // The root has no name to give, so it answers with itself; below it is likewise its own parent.
  EXPECT_EQ(PKLPathLastComponent("/"), "/");
  EXPECT_EQ(PKLPathDeletingLastComponent("/a/b"), "/a");
  EXPECT_EQ(PKLPathDeletingLastComponent("/a"), "/");
  // A bare relative name has the empty string as its parent, not "." or "/", which keeps it apart
  // from "/a" one line up. Appending a component to that empty parent gives a relative path again.
  EXPECT_EQ(PKLPathDeletingLastComponent("a"), "");
  // Trailing and doubled slashes are dropped along with the last component: "a//b/" loses "b/" and
  // then both slashes, leaving "a".
  EXPECT_EQ(PKLPathDeletingLastComponent("a//b/"), "a");
  EXPECT_EQ(PKLPathDeletingLastComponent("/"), "/");
  EXPECT_EQ(PKLPathDeletingLastComponent(""), "");
  EXPECT_EQ(PKLPathLastComponent("a//b//"), "b");
  EXPECT_EQ(PKLPathLastComponent(""), "");
  EXPECT_EQ(PKLPathExtension("/x/Tool.app"), "app");
  EXPECT_EQ(PKLPathExtension("/x/Tool.app/"), "app");
  EXPECT_EQ(PKLPathExtension("/x/Tool.APP"), "APP");
  // Only a dot in the last component counts, so the "d" of the folder "x.d" is not taken for the
  // extension of "Tool".
  EXPECT_EQ(PKLPathExtension("/x.d/Tool"), "");
  EXPECT_EQ(PKLPathExtension("/x/a.tar.gz"), "gz");
  EXPECT_EQ(PKLPathLastComponentDeletingExtension("/x/Tool.app"), "Tool");
  EXPECT_EQ(PKLPathLastComponentDeletingExtension("/x/Tool"), "Tool");
  using Parts = std::vector<std::string>;
  EXPECT_EQ(PKLPathComponents("/a//b/"), (Parts{"a", "b"}));
  // Components are split but not resolved: ".." stays in the list, so a caller can see that a path
  // steps upwards.
  EXPECT_EQ(PKLPathComponents("a/../b"), (Parts{"a", "..", "b"}));
  EXPECT_EQ(PKLPathComponents("/"), Parts{});
  EXPECT_EQ(PKLPathComponents(""), Parts{});
}

// A final link is followed by all but PKLEntryExists, which sees the link itself.
TEST(Path, FileSystemQuestions) {
  pkltest::TempDir dir;
  pkltest::WriteFile(dir / "file", "x", 0644);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  // The target is relative, so it is resolved from the folder that holds the link, and "folder"
  // means the one made just above.
  ASSERT_EQ(symlink("folder", (dir / "to-folder").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
  struct Case {
    std::string name;
    bool fileExists, entryExists, isDirectory;
  };
  // The "dangling" row is the one that separates the questions: its target is missing, so
  // PKLFileExists says no while PKLEntryExists says yes. "to-folder" shows that PKLIsDirectory
  // answers for the target and not for the link.
  for (const Case& c : std::vector<Case>{{"missing", false, false, false},
                                         {"file", true, true, false},
                                         {"folder", true, true, true},
                                         {"to-folder", true, true, true},
                                         {"dangling", false, true, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PKLFileExists(dir / c.name), c.fileExists);
    EXPECT_EQ(PKLEntryExists(dir / c.name), c.entryExists);
    EXPECT_EQ(PKLIsDirectory(dir / c.name), c.isDirectory);
  }
  EXPECT_FALSE(PKLEntryExists(""));
}

TEST(Bundle, MainBundleFromTheExecutablesPlace) {
  // The test creates none of these paths, so the expected answers follow from the text of the
  // executable's path alone.
  auto inBundle = PKLBundle::bundleForExecutable("/opt/Hello.app/Contents/MacOS/pkl-launcher");
  EXPECT_EQ(inBundle->bundlePath(), "/opt/Hello.app");
  EXPECT_EQ(inBundle->resourcePath(), "/opt/Hello.app/Contents/Resources");
  auto flat = PKLBundle::bundleForExecutable("/opt/tools/pkl-launcher");
  EXPECT_EQ(flat->bundlePath(), "/opt/tools");
  EXPECT_EQ(flat->resourcePath(), "/opt/tools");
  // Being somewhere below Contents is not enough. The executable's folder must be MacOS for the
  // .app to be taken as the bundle; in "bin" the program counts as flat and its own folder is the
  // bundle.
  auto notMacOS = PKLBundle::bundleForExecutable("/opt/Hello.app/Contents/bin/pkl-launcher");
  EXPECT_EQ(notMacOS->bundlePath(), "/opt/Hello.app/Contents/bin");

  // This test program is in no bundle: its own folder is both.
  const PKLBundle& main = PKLBundle::mainBundle();
  // The expected path goes through canonical because the ".." in it, and any link on the way, must
  // be resolved before it can equal the bundle's own path.
  EXPECT_EQ(main.bundlePath(),
            std::filesystem::canonical(pkltest::BinDir() + "/../tests").string());
  EXPECT_EQ(main.resourcePath(), main.bundlePath());
}

// Each archive is named, placed and found in the digest list by the bundle itself: in
// Contents/Resources of a bundle folder, beside the launcher in a flat one.
TEST(Bundle, ArchivesAndTheirRecordedDigests) {
  pkltest::TempDir dir;
  // Two different digests are used so that an answer taken from the wrong line of a list shows up
  // as a mismatch.
  const std::string hex(64, 'a');
  const std::string other(64, 'b');
  pkltest::MakeDirs(dir / "A.app/Contents/Resources");
  pkltest::MakeDirs(dir / "flat");
  // Only the payload is listed here, so asking for the information archive must give no digest
  // while the list still counts as readable.
  pkltest::WriteFile(
      dir / "A.app/Contents/Info.plist",
      Plist(Entry("PKLFileDigests", "sha256:" + other + " Contents/Resources/Data.datx\n")));
  // The flat bundle lists both archives, one per line, with names relative to the bundle folder
  // and therefore without Contents/Resources.
  pkltest::WriteFile(dir / "flat/Info.plist",
                     Plist(Entry("PKLFileDigests", "sha256:" + hex + " Data.datx\nsha256:" + other +
                                                       " Info.datx\n")));
  pkltest::MakeDirs(dir / "broken.app/Contents");
  pkltest::WriteFile(dir / "broken.app/Contents/Info.plist",
                     Plist(Entry("PKLFileDigests", "not a digest line")));
  struct Case {
    std::unique_ptr<PKLBundle> bundle;
    std::string payloadListed;
    std::optional<std::string> payloadDigest, infoDigest;
    bool unreadable;
  };
  // None of the archives exist on disk, nor does the flat launcher: names, places and digests are
  // worked out from the layout and Info.plist only.
  Case cases[] = {
      {PKLBundle::bundleWithPath(dir / "A.app"), "Contents/Resources/Data.datx", other,
       std::nullopt, false},
      {PKLBundle::bundleForExecutable(dir / "flat/pkl-launcher"), "Data.datx", hex, other, false},
      {PKLBundle::bundleWithPath(dir / "broken.app"), "Contents/Resources/Data.datx", std::nullopt,
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle->bundlePath());
    const std::vector<PKLBundleArchive> archives = c.bundle->archives();
    ASSERT_EQ(archives.size(), 2u);
    // The order is part of what is checked: the information archive comes first and the payload
    // second, and the checks below index by it.
    EXPECT_EQ(archives[0].resource, PKLBundleResource::informationArchive);
    EXPECT_EQ(std::string(archives[0].topFolder), "Info");
    EXPECT_EQ(std::string(archives[1].topFolder), "Data");
    EXPECT_EQ(archives[1].listedPath, c.payloadListed);
    EXPECT_EQ(archives[1].label, c.bundle->bundlePath() + "/" + c.payloadListed);
    const PKLRecordedDigest data = c.bundle->recordedDigest(PKLBundleResource::payloadArchive);
    const PKLRecordedDigest info = c.bundle->recordedDigest(PKLBundleResource::informationArchive);
    // A missing digest has two meanings, and this flag tells them apart. For A.app's information
    // archive the list is fine and has no such entry; for broken.app the list itself cannot be
    // parsed, so neither archive has a digest.
    EXPECT_EQ(data.listUnreadable, c.unreadable);
    EXPECT_EQ(data.digest ? std::optional(CSha256Hex(*data.digest)) : std::nullopt,
              c.payloadDigest);
    EXPECT_EQ(info.digest ? std::optional(CSha256Hex(*info.digest)) : std::nullopt, c.infoDigest);
  }
}

TEST(Bundle, OnlyFoldersAreBundles) {
  pkltest::TempDir dir;
  pkltest::WriteFile(dir / "file", "x", 0755);
  // A folder needs no Contents or Info.plist to be accepted: this one holds a single plain file.
  EXPECT_TRUE(PKLBundle::bundleWithPath(dir.path()));
  EXPECT_FALSE(PKLBundle::bundleWithPath(dir / "file"));
  EXPECT_FALSE(PKLBundle::bundleWithPath(dir / "missing"));
  EXPECT_FALSE(PKLBundle::bundleWithPath(""));
}

// One bundle layout and the executable it should yield. Paths are relative to Tool.app, and an
// empty plist text means that no such file is written.
struct ExecutableCase {
  const char* name;
  std::vector<std::pair<std::string, mode_t>> files;  // relative path, mode (0 = folder)
  std::string plist;                                  // written to Contents/Info.plist
  std::string flatPlist;                              // written to Info.plist
  std::string expected;                               // relative, "" for none
};

// The cases fix the order of candidates: the name from Info.plist in Contents/MacOS, then the
// bundle's own name there, and only then the flat places. A candidate that is missing, a folder or
// not executable is passed over for the next. In the "../Evil" case the file Contents/Evil exists
// and is executable from Contents/MacOS, so an empty answer shows that the name was refused, not
// that nothing was found.
TEST(Bundle, ExecutablePathCandidates) {
  const std::string named = Plist(Entry("CFBundleExecutable", "Real"));
  const ExecutableCase cases[] = {
      {"named in Info.plist",
       {{"Contents/MacOS/Real", 0755}, {"Contents/MacOS/Tool", 0755}},
       named,
       "",
       "Contents/MacOS/Real"},
      {"named but missing: the bundle's own name",
       {{"Contents/MacOS/Tool", 0755}},
       named,
       "",
       "Contents/MacOS/Tool"},
      {"no Info.plist", {{"Contents/MacOS/Tool", 0755}}, "", "", "Contents/MacOS/Tool"},
      {"named but not executable",
       {{"Contents/MacOS/Real", 0644}, {"Contents/MacOS/Tool", 0755}},
       named,
       "",
       "Contents/MacOS/Tool"},
      {"named is a folder",
       {{"Contents/MacOS/Real", 0}, {"Contents/MacOS/Tool", 0755}},
       named,
       "",
       "Contents/MacOS/Tool"},
      {"flat bundle by name", {{"Tool", 0755}}, "", "", "Tool"},
      {"flat bundle named in its own Info.plist",
       {{"Real", 0755}, {"Tool", 0755}},
       "",
       named,
       "Real"},
      {"Contents/MacOS before the flat names",
       {{"Tool", 0755}, {"Contents/MacOS/Tool", 0755}},
       "",
       "",
       "Contents/MacOS/Tool"},
      {"named one flat, own name in MacOS",
       {{"Real", 0755}, {"Contents/MacOS/Tool", 0755}},
       named,
       "",
       "Contents/MacOS/Tool"},
      {"nothing executable", {{"Contents/MacOS/Tool", 0644}, {"Tool", 0600}}, "", "", ""},
      {"empty bundle", {}, "", "", ""},
      {"a name that leaves the bundle is not used",
       {{"Contents/Evil", 0755}},
       Plist(Entry("CFBundleExecutable", "../Evil")),
       "",
       ""},
  };
  for (const ExecutableCase& c : cases) {
    SCOPED_TRACE(c.name);
    pkltest::TempDir dir;
    // The folder's name matters: "Tool" is the fallback name that the cases expect when Info.plist
    // gives none that works.
    const std::string bundle = dir / "Tool.app";
    // Contents/MacOS is made for the flat cases too, so they also show that an empty one does not
    // stop the search.
    pkltest::MakeDirs(bundle + "/Contents/MacOS");
    for (const auto& [path, mode] : c.files) {
      if (mode == 0)
        pkltest::MakeDirs(bundle + "/" + path);
      else
        pkltest::WriteFile(bundle + "/" + path, "#!/bin/sh\n", mode);
    }
    if (!c.plist.empty()) pkltest::WriteFile(bundle + "/Contents/Info.plist", c.plist);
    if (!c.flatPlist.empty()) pkltest::WriteFile(bundle + "/Info.plist", c.flatPlist);
    auto found = PKLBundle::bundleWithPath(bundle)->executablePath();
    // When nothing is found, the fallback is the bundle path with a slash, which is also what an
    // empty expected value builds. One comparison thus covers both outcomes: for "empty bundle"
    // both sides are ".../Tool.app/".
    EXPECT_EQ(found.value_or(bundle + "/"), bundle + "/" + c.expected);
  }
}

TEST(Bundle, ExecutableByALinkCounts) {
  pkltest::TempDir dir;
  pkltest::MakeDirs(dir / "Tool.app/Contents/MacOS");
  pkltest::WriteFile(dir / "real", "#!/bin/sh\n", 0755);
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "Tool.app/Contents/MacOS/Tool").c_str()), 0);
  // The answer is the link's path inside the bundle, not the target it leads to outside.
  EXPECT_EQ(PKLBundle::bundleWithPath(dir / "Tool.app")->executablePath().value_or(""),
            dir / "Tool.app/Contents/MacOS/Tool");
}

TEST(Bundle, ExecutableTheUserMayNotRunIsSkipped) {
  auto user = pkltest::UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root and the user pkltest";
  pkltest::TempDir dir;
  pkltest::MakeDirs(dir / "Tool.app/Contents/MacOS");
  // Executable for its owner (root) only, then one for everybody.
  pkltest::WriteFile(dir / "Tool.app/Contents/MacOS/Real", "#!/bin/sh\n", 0744);
  pkltest::WriteFile(dir / "Tool.app/Contents/MacOS/Tool", "#!/bin/sh\n", 0755);
  pkltest::WriteFile(dir / "Tool.app/Contents/Info.plist",
                     Plist(Entry("CFBundleExecutable", "Real")));
  const std::string bundle = dir / "Tool.app";
  // Root owns Real and has its execute bit in 0744, so the named file wins here. The unprivileged
  // run below gets the others' bits, which allow reading only, and must fall back to Tool.
  EXPECT_EQ(PKLBundle::bundleWithPath(bundle)->executablePath().value_or(""),
            bundle + "/Contents/MacOS/Real");
  // The callback reports through its return value, 0 for the expected path. If the run yields no
  // value, -2 takes its place, so the check fails and does not pass by default.
  int asUser = pkltest::RunAsUnprivileged([&] {
                 auto found = PKLBundle::bundleWithPath(bundle)->executablePath();
                 return found && *found == bundle + "/Contents/MacOS/Tool" ? 0 : 1;
               }).value_or(-2);
  EXPECT_EQ(asUser, 0);
}

TEST(Bundle, InfoPlistKeepsStringValuesOnly) {
  pkltest::TempDir dir;
  pkltest::MakeDirs(dir / "A.app/Contents");
  // The non-string values sit between string ones, so the reader must skip them and still pair the
  // later keys with their own values. The last entry has comments inside its key and its value
  // plus a CDATA section, and the pieces must be joined: "Hel", "lo" and " World".
  pkltest::WriteFile(dir / "A.app/Contents/Info.plist",
                     Plist("  <!-- a comment -->\n" + Entry("CFBundleIdentifier", "org.example.a") +
                           "  <key>LSUIElement</key>\n  <true/>\n" +
                           "  <key>CFBundleVersions</key>\n  <array><string>1</string></array>\n" +
                           Entry("CFBundleName", "A &amp; B") + Entry("Empty", "") +
                           "  <key>Sp<!-- c -->lit</key>\n"
                           "  <string>Hel<!-- c -->lo<![CDATA[ World]]></string>\n"));
  auto bundle = PKLBundle::bundleWithPath(dir / "A.app");
  EXPECT_EQ(bundle->bundleIdentifier().value_or(""), "org.example.a");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName").value_or(""), "A & B");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Empty").value_or("<none>"), "");
  EXPECT_FALSE(bundle->objectForInfoDictionaryKey("LSUIElement"));
  EXPECT_FALSE(bundle->objectForInfoDictionaryKey("CFBundleVersions"));
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Split").value_or(""), "Hello World");
}

TEST(Bundle, MissingOrBrokenInfoPlistGivesNoIdentifier) {
  pkltest::TempDir dir;
  pkltest::MakeDirs(dir / "A.app/Contents");
  pkltest::MakeDirs(dir / "B.app/Contents");
  pkltest::MakeDirs(dir / "C.app/Contents");
  // This text breaks off inside the key element. C.app's is well-formed with the right key, but
  // its root is not plist, and A.app has no Info.plist at all.
  pkltest::WriteFile(dir / "B.app/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier");
  pkltest::WriteFile(dir / "C.app/Contents/Info.plist",
                     "<other><dict>" + Entry("CFBundleIdentifier", "x") + "</dict></other>");
  for (const char* name : {"A.app", "B.app", "C.app"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(PKLBundle::bundleWithPath(dir / name)->bundleIdentifier());
  }
}

TEST(Bundle, LocalizedStringsFollowTheLanguage) {
  pkltest::TempDir dir;
  const std::string resources = dir / "A.app/Contents/Resources";
  pkltest::MakeDirs(resources + "/en.lproj");
  pkltest::MakeDirs(resources + "/ja.lproj");
  pkltest::MakeDirs(resources + "/Base.lproj");
  // PKL_ONLY_EN is left out of the Japanese table to show that a key missing from the chosen table
  // is not looked up in the English one.
  pkltest::WriteFile(resources + "/en.lproj/Localizable.strings",
                     "\"PKL_OK\" = \"OK\";\n\"PKL_ONLY_EN\" = \"English\";\n");
  pkltest::WriteFile(resources + "/ja.lproj/Localizable.strings", "\"PKL_OK\" = \"了解\";\n");
  pkltest::WriteFile(resources + "/Base.lproj/Localizable.strings", "\"PKL_OK\" = \"Base\";\n");
  struct {
    const char* lang;
    const char* key;
    const char* expected;
  } cases[] = {
      {"ja_JP.UTF-8", "PKL_OK", "了解"},
      {"ja_JP.UTF-8", "PKL_ONLY_EN", "PKL_ONLY_EN"},  // one table; a missing key is itself
      {"de_DE.UTF-8", "PKL_OK", "OK"},
      {"C", "PKL_OK", "OK"},
      {"en_US.UTF-8", "PKL_MISSING", "PKL_MISSING"},
  };
  // Both variables take precedence over LANG for messages, so a value inherited from the shell
  // would override the cases.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.key);
    setenv("LANG", c.lang, 1);
    // The bundle is opened anew after LANG is set, so the case does not depend on when a bundle
    // object reads the language.
    EXPECT_EQ(PKLBundle::bundleWithPath(dir / "A.app")->localizedStringForKey(c.key), c.expected);
  }
  // Without English, Base; without any table, the key.
  setenv("LANG", "de", 1);
  // The tables are removed one at a time to walk the fallbacks for German: English, then Base,
  // then the key. The Japanese table remains throughout and must not be used for "de".
  ASSERT_EQ(unlink((resources + "/en.lproj/Localizable.strings").c_str()), 0);
  EXPECT_EQ(PKLBundle::bundleWithPath(dir / "A.app")->localizedStringForKey("PKL_OK"), "Base");
  ASSERT_EQ(unlink((resources + "/Base.lproj/Localizable.strings").c_str()), 0);
  EXPECT_EQ(PKLBundle::bundleWithPath(dir / "A.app")->localizedStringForKey("PKL_OK"), "PKL_OK");
}

// What the packager writes, every reader reads back as written; what XML cannot
// carry is refused instead of written broken.
TEST(PropertyList, WrittenListsReadBack) {
  pkltest::TempDir dir;
  PKLPropertyList list;
  list.setString("CFBundleIdentifier", "org.example.a");
  // The value holds markup characters, spaces at both ends and a CR LF. XML parsers turn a raw CR
  // LF into a single LF, so this checks that the line ending survives the round trip as well.
  list.setString("CFBundleName", " A & <B> \r\n\t ");
  list.setBool("PKLFlag", true);
  list.setString("CFBundleIdentifier", "org.example.b");  // replaced in place
  // The result is an optional failure: empty means that the file was written.
  auto written = list.writeNewFile(dir / "Info.plist");
  ASSERT_FALSE(written) << written->Line();
  // If the second write reported no failure, the default CFailure would stand in, so the
  // comparison can run without reading an empty optional.
  EXPECT_EQ(list.writeNewFile(dir / "Info.plist").value_or(CFailure()).error, EEXIST)
      << "an existing file was replaced";
  auto read = PKLPropertyList::readFile(dir / "Info.plist");
  ASSERT_TRUE(read) << read.failure().Line();
  EXPECT_EQ(*read, list);
  EXPECT_EQ(read->stringForKey("CFBundleIdentifier").value_or(""), "org.example.b");
  EXPECT_EQ(read->boolForKey("PKLFlag"), std::optional<bool>(true));
  // Types are not converted: a bool is not offered as a string, nor a string as a bool.
  EXPECT_FALSE(read->stringForKey("PKLFlag"));
  EXPECT_FALSE(read->boolForKey("CFBundleName"));

  PKLPropertyList control;
  // The hex escape takes in the "b" as well, so the string is "a" followed by the one character
  // 0x1B, a control character that XML 1.0 cannot hold even as a reference.
  control.setString("CFBundleName", std::string("a\x01b"));
  EXPECT_TRUE(control.writeNewFile(dir / "Control.plist"));
  // A refused list must leave no file behind, not even a partial one.
  EXPECT_FALSE(pkltest::Exists(dir / "Control.plist"));
}

// The size limit of a bundle's texts, probed at the limit and one byte either side.
TEST(BundleFile, TextLimit) {
  pkltest::TempDir dir;
  const std::uint64_t limit = PKLBundleLayout::kTextFileLimit;
  for (std::uint64_t size : {limit - 1, limit, limit + 1}) {
    SCOPED_TRACE(size);
    pkltest::WriteFile(dir / "text", std::string(size, 'x'));
    auto text = PKLReadBundleText(dir / "text", limit);
    // The limit is inclusive: a text of exactly that size is read whole, and one byte more is an
    // error, not a shortened text.
    EXPECT_EQ(static_cast<bool>(text), size <= limit);
    if (text) {
      EXPECT_EQ(text->size(), size);
    } else {
      EXPECT_EQ(text.failure().error, EFBIG);
      EXPECT_EQ(text.failure().context, dir / "text");
    }
  }
}

// A strings table the launcher would read only in part is never written.
TEST(StringsTable, WritesOnlyTablesThatReadWhole) {
  pkltest::TempDir dir;
  // The test makes no en.lproj folder, so the writer has to create it from the language name.
  auto failure = PKLStringsTable::writeNewFile(dir.path(), "en", "\"PKL_OK\" = \"OK\";\n");
  EXPECT_FALSE(failure) << failure->Line();
  EXPECT_EQ(PKLStringsTable::readFile(dir / "en.lproj/Localizable.strings")->lookup("PKL_OK"),
            std::optional<std::string>("OK"));
  // The value lacks its quotes, so the table would not parse to its end; the writer reports a
  // failure and the file must not appear.
  EXPECT_TRUE(PKLStringsTable::writeNewFile(dir.path(), "ja", "\"PKL_OK\" = OK;\n"));
  EXPECT_FALSE(pkltest::Exists(dir / "ja.lproj/Localizable.strings"));
}

// A fifo or a device as a strings table is passed over at once, for the next language.
TEST(Bundle, TablesThatAreNoFilesArePassedOver) {
  pkltest::TempDir dir;
  const std::string resources = dir / "A.app/Contents/Resources";
  pkltest::MakeDirs(resources + "/en.lproj");
  pkltest::MakeDirs(resources + "/Base.lproj");
  pkltest::WriteFile(resources + "/Base.lproj/Localizable.strings", "\"PKL_OK\" = \"Base\";\n");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  // With LANG "C" the English table is tried first, so the unusable entry put in its place is met
  // before Base.
  setenv("LANG", "C", 1);
  const std::string table = resources + "/en.lproj/Localizable.strings";
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "/dev/zero");
    // The result is ignored on purpose: in the first round there is nothing to remove, and in the
    // second this clears the fifo so that the link can take its name.
    unlink(table.c_str());
    // Each kind would hang a careless reader in its own way: opening a fifo for reading waits for
    // a writer that never comes, and /dev/zero never reaches an end.
    ASSERT_EQ(fifo ? mkfifo(table.c_str(), 0644) : symlink("/dev/zero", table.c_str()), 0);
    auto read = PKLStringsTable::readFile(table);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.failure().context, table);
    EXPECT_EQ(PKLBundle::bundleWithPath(dir / "A.app")->localizedStringForKey("PKL_OK"), "Base");
  }
}

}  // namespace
