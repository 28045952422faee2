// The startup description: which attributes bind, what gives no description, and
// that every load is independent and drops the default parser.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "PKLStandard/Common/CPKLError.h"
#include "PKLStandard/Common/CPKLXMLLoader.h"
#include "PKLStandard/Common/CStartupType.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLParser.h"
#include "PKLStandard/Common/PKLXMLDefine.h"
#include "tests/support/TestSupport.h"

using namespace veltomark_pkl;

namespace {

// Takes ownership of the object the loader returns. A null result becomes an empty pointer, which
// the tests compare with nullptr.
std::unique_ptr<CStartupType> Load(const std::string& inPath) {
  return std::unique_ptr<CStartupType>(CPKLXMLLoader::LoadStartupXML(inPath));
}

}  // namespace

// The XML texts in this test program spell the names out, so they are pinned here as literals; a
// changed definition would stop existing descriptions from binding.
TEST(StartupDescription, AttributeNamesAreTheSystemsOwn) {
  EXPECT_STREQ(ATTR_EXEC, "Exec");
  EXPECT_STREQ(ATTR_PARAM, "Param");
}

// Each case pairs a document with the values it must bind. A pair of empty strings and nullopt
// mean different things: "<root/>" is a valid description with nothing set, while malformed or
// rootless text gives no object at all. Names must match exactly, so "exec" and "n:Exec" leave
// Exec empty, and attributes of child elements do not count.
TEST(StartupDescription, LoadsTheRootElementsExecAndParam) {
  struct Case {
    const char* what;
    const char* xml;
    std::optional<std::pair<std::string, std::string>> bound;  // nullopt: no description
  } const cases[] = {
      {"both and a third",
       "<root Exec=\"$Data$/Tool.app\" Param=\"-v\" Other=\"x\"/>",
       {{"$Data$/Tool.app", "-v"}}},
      {"any root name, declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Startup Param=\"p\" Exec=\"e\"></Startup>",
       {{"e", "p"}}},
      {"other letter case", "<root exec=\"e\" PARAM=\"p\"/>", {{"", ""}}},
      {"namespace prefix", "<root xmlns:n=\"urn:n\" n:Exec=\"e\" Param=\"p\"/>", {{"", "p"}}},
      {"only Param", "<root Param=\"p\"/>", {{"", "p"}}},
      {"neither", "<root/>", {{"", ""}}},
      {"empty values", "<root Exec=\"\" Param=\"\"/>", {{"", ""}}},
      {"child element ignored", "<root><child Exec=\"e\" Param=\"p\"/>text</root>", {{"", ""}}},
      {"child ignored, root read",
       "<root Exec=\"r\"><root Exec=\"c\" Param=\"c\"/></root>",
       {{"r", ""}}},
      {"references resolved",
       "<root Exec=\"a &amp; b\" Param=\"&lt;&#x41;&gt;\"/>",
       {{"a & b", "<A>"}}},
      {"spaces kept", "<root Exec=\"  /bin/tool  \" Param=\" x \"/>", {{"  /bin/tool  ", " x "}}},
      {"non-ASCII",
       "<root Exec=\"$Data$/T\xC3\xB6\xC3\xB6l.app\" Param=\"\xE6\x97\xA5\"/>",
       {{"$Data$/T\xC3\xB6\xC3\xB6l.app", "\xE6\x97\xA5"}}},
      {"carriage return reference", "<root Param=\"a&#xD;b\"/>", {{"", "a\rb"}}},
      {"malformed", "<root Exec=\"e\">", std::nullopt},
      {"empty file", "", std::nullopt},
      {"rootless", "<?xml version=\"1.0\"?><!-- no root -->", std::nullopt},
  };
  pkltest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases overwrite the same path, so a result carried over from the case before would show
    // up as a wrong value.
    std::string path = dir / "Startup.xml";
    pkltest::WriteFile(path, c.xml);
    std::unique_ptr<CStartupType> startup = Load(path);
    if (!c.bound) {
      EXPECT_EQ(startup, nullptr);
    } else {
      // Stops the test before the two lines below would read through a null pointer.
      ASSERT_NE(startup, nullptr);
      EXPECT_EQ(startup->m_Exec, c.bound->first);
      EXPECT_EQ(startup->m_Param, c.bound->second);
    }
    // Checked after failed loads too: the default parser must be gone whether or not a description
    // came out.
    EXPECT_EQ(CXMLParser::s_DefaultParser, nullptr);
  }
}

// A missing file, a directory and an empty path all give null instead of an exception, so a caller
// has one result to test for.
TEST(StartupDescription, MissingFileGivesNull) {
  pkltest::TempDir dir;
  EXPECT_EQ(Load(dir / "Info/Startup.xml"), nullptr);
  EXPECT_EQ(Load(dir.path()), nullptr);
  EXPECT_EQ(Load(""), nullptr);
  EXPECT_EQ(CXMLParser::s_DefaultParser, nullptr);
}

// Each result is owned and deleted separately, so two loads of one file must not hand out the same
// object.
TEST(StartupDescription, TwoLoadsGiveSeparateEqualObjects) {
  pkltest::TempDir dir;
  std::string path = dir / "Startup.xml";
  pkltest::WriteFile(path, "<root Exec=\"e\" Param=\"p\"/>");
  std::unique_ptr<CStartupType> first = Load(path);
  std::unique_ptr<CStartupType> second = Load(path);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->m_Exec, second->m_Exec);
  EXPECT_EQ(first->m_Param, second->m_Param);
  // Changing one object and reading the other shows that they share no string either.
  first->m_Exec = "changed";
  EXPECT_EQ(second->m_Exec, "e");

  // Nothing is cached: a changed file is read anew.
  pkltest::WriteFile(path, "<root Exec=\"new\"/>");
  std::unique_ptr<CStartupType> third = Load(path);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->m_Exec, "new");
  // The new text has no Param, so the value must be empty and not the "p" of the earlier text.
  EXPECT_EQ(third->m_Param, "");
}

TEST(StartupDescription, BindingWithoutElementThrows) {
  try {
    // The constructor itself has to throw; reaching the next line means that it accepted a null
    // element.
    CStartupType startup(nullptr);
    FAIL() << "no exception";
  } catch (const CPKLError& error) {
    // Compares addresses, so the error must refer to this very status object and not to one with
    // an equal message.
    EXPECT_EQ(&error.GetStatusObject(), &CPKLStatus::ERROR_UNDEFINED_BEHAVIOR_HAPPEND);
  }
}

// XML forbids two attributes of one name in an element, so no file can produce this case and the
// element is built by hand.
TEST(StartupDescription, LaterAttributeOfTheSameNameWins) {
  // Two attributes share a name only after a rename.
  std::unique_ptr<CXMLElement> root(CXMLNode::CreateElementWithName("root"));
  root->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("Exec", "first"));
  root->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("Other", "second"));
  // Both attributes are now called Exec, with "first" ahead of "second". A binding that stopped at
  // the first match would give "first".
  root->GetAttributeForName("Other")->SetName("Exec");
  // The binding gets a plain pointer, and root stays the owner of the element.
  CStartupType startup(root.get());
  EXPECT_EQ(startup.m_Exec, "second");
  EXPECT_EQ(startup.m_Param, "");
}
