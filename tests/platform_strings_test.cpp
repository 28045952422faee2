// The .strings reader and the choice of language.
#include <gtest/gtest.h>

#include "PKLPlatform/Bundle/PKLLanguage.h"
#include "PKLPlatform/Bundle/PKLStringsTable.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// Feeds tables of inputs to the .strings parser and to the language chooser and compares complete
// results. A parser row holds a text, the pairs it must yield and the number of rejected entries,
// so it shows both what survives a bad entry and what is dropped. The locale rows hand their
// values straight to the chooser without touching the environment. The last test alone sets real
// variables, to check that the chooser's environment-reading form uses them.
struct StringsCase {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> expected;  // key, value
  int badEntries;
};

TEST(StringsTable, Table) {
  const StringsCase cases[] = {
      {"plain", "\"A\" = \"b\";", {{"A", "b"}}, 0},
      {"spacing and new lines",
       "  \"A\"\n=\n\t\"b\"  ;\n\"C\"=\"d\";",
       {{"A", "b"}, {"C", "d"}},
       0},
      {"escapes",
       R"("K\"1" = "q\"uote \\ back\nnew\ttab";)",
       {{"K\"1", "q\"uote \\ back\nnew\ttab"}},
       0},
      {"unknown escape keeps the character", R"("A" = "\'x\'";)", {{"A", "'x'"}}, 0},
      {"block and line comments",
       "/* head\n \"X\" = \"no\"; */\n\"A\" = /* mid */ \"b\"; // tail \"Y\" = \"no\";\n",
       {{"A", "b"}},
       0},
      {"utf-8 and a byte-order mark",
       "\xEF\xBB\xBF\"PKL_OK\" = \"\xE4\xBA\x86\xE8\xA7\xA3\";",
       {{"PKL_OK", "\xE4\xBA\x86\xE8\xA7\xA3"}},
       0},
      {"key alone is its own value", "\"A\";", {{"A", "A"}}, 0},
      {"later entry wins", "\"A\" = \"1\";\n\"A\" = \"2\";", {{"A", "2"}}, 0},
      {"empty value", "\"A\" = \"\";", {{"A", ""}}, 0},
      {"missing semicolon skips that line only", "\"A\" = \"1\"\n\"B\" = \"2\";", {{"B", "2"}}, 1},
      {"unquoted key", "A = \"1\";\n\"B\" = \"2\";", {{"B", "2"}}, 1},
      {"missing value", "\"A\" = ;\n\"B\" = \"2\";", {{"B", "2"}}, 1},
      {"unterminated string", "\"B\" = \"2\";\n\"A\" = \"open", {{"B", "2"}}, 1},
      {"unterminated comment", "\"B\" = \"2\";\n/* open", {{"B", "2"}}, 1},
      {"empty text", "", {}, 0},
  };
  for (const StringsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows expect 0 or 1, so the start value -1 fails the check if parse leaves the count
    // unwritten.
    int bad = -1;
    PKLStringsTable table = PKLStringsTable::parse(c.text, &bad);
    EXPECT_EQ(bad, c.badEntries);
    // The loop below looks up expected keys alone; the size is what exposes an extra entry, such
    // as "X" taken from inside a comment.
    EXPECT_EQ(table.size(), c.expected.size());
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(table.lookup(key).value_or("<missing>"), value);
  }
}

TEST(StringsTable, ReadsFilesAndReportsMissingOnes) {
  pkltest::TempDir dir;
  pkltest::WriteFile(dir / "Localizable.strings", "\"PKL_OK\" = \"OK\";\n");
  auto table = PKLStringsTable::readFile(dir / "Localizable.strings");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->lookup("PKL_OK").value_or(""), "OK");
  EXPECT_FALSE(table->lookup("PKL_NONE"));
  // A file that cannot be found gives an empty optional, which a caller can tell from a table
  // without entries.
  EXPECT_FALSE(PKLStringsTable::readFile(dir / "missing.strings"));
}

// A null pointer stands for an unset variable and "" for one that is set but empty.
struct LocaleCase {
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  std::vector<std::string> expected;
};

TEST(Language, FromLocaleVariables) {
  using V = std::vector<std::string>;
  // For "ja_JP.UTF-8" the encoding is cut off, giving ja_JP, then the bare language ja, then the
  // fixed tail en and Base. "en_GB.UTF-8" gives en just once, although it is both the bare
  // language and part of the tail. An empty LC_ALL passes the choice on to LC_MESSAGES, but "C"
  // settles it and leaves the tail alone.
  const LocaleCase cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", V{"ja_JP", "ja", "en", "Base"}},
      {nullptr, nullptr, "de", V{"de", "en", "Base"}},
      {nullptr, nullptr, "sr_RS@latin", V{"sr_RS", "sr", "en", "Base"}},
      {"fr_FR.UTF-8", "de_DE", "ja_JP", V{"fr_FR", "fr", "en", "Base"}},
      {"", "de_DE.UTF-8", "ja_JP", V{"de_DE", "de", "en", "Base"}},
      {nullptr, nullptr, nullptr, V{"en", "Base"}},
      {nullptr, nullptr, "", V{"en", "Base"}},
      {nullptr, nullptr, "C", V{"en", "Base"}},
      {nullptr, nullptr, "C.UTF-8", V{"en", "Base"}},
      {nullptr, nullptr, "POSIX", V{"en", "Base"}},
      // The first variable set decides, as for every program's messages.
      {"C", nullptr, "ja_JP.UTF-8", V{"en", "Base"}},
      {nullptr, nullptr, "en_GB.UTF-8", V{"en_GB", "en", "Base"}},
      // Never a path.
      {nullptr, nullptr, "../../x", V{"en", "Base"}},
      {nullptr, nullptr, "a/b", V{"en", "Base"}},
  };
  for (const LocaleCase& c : cases) {
    // Building a std::string from a null pointer is undefined, so unset variables are shown as
    // "-".
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") +
                 " " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(PKLLanguagesForLocale(c.lcAll, c.lcMessages, c.lang), c.expected);
  }
}

TEST(Language, ReadsTheEnvironment) {
  // LC_ALL is set but empty and LC_MESSAGES is removed, so LANG decides whatever environment the
  // test was started with.
  setenv("LC_ALL", "", 1);
  unsetenv("LC_MESSAGES");
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(PKLPreferredLanguages().front(), "ja_JP");
}

}  // namespace
