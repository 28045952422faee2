// Writing the object model out as XML through libxml2: the exact text, carriage
// returns, round trips, the atomic file replacement, and the default parser's life.
#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLText.h"
#include "PKLStandard/Linux/xml/CLibXMLParser.h"
#include "tests/support/TestSupport.h"
#include "tests/xml_dump.h"

using namespace veltomark_pkl;
using pkltest::Dump;

namespace {

// Builds trees through the node factories, writes them out and compares the exact bytes, with this
// declaration in front of the expected text. The small helpers return what they were given or
// built so that calls nest, and once a root is passed to DocumentOf the tests release just the
// document. File tests hold the file against the string form and list the directory to catch
// leftovers, and several tests read the output back to show that nothing was lost. The last tests
// call the parser class directly and follow the shared default parser through Finalize and its
// creation on demand.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A null root is allowed and gives a document without a root element.
std::unique_ptr<CXMLDocument> DocumentOf(CXMLElement* inRoot) {
  return std::unique_ptr<CXMLDocument>(CXMLNode::CreateDocumentWithRootElement(inRoot));
}

// An empty result means that the document was refused or had no root, since any successful write
// starts with the declaration.
std::string Written(CXMLDocument& inDocument) {
  std::string out;
  inDocument.WriteXMLContents(out);
  return out;
}

// Returns the element it was given, so calls can be nested. Adding a name that is already present
// replaces the earlier attribute and puts the new one last.
CXMLElement* WithAttribute(CXMLElement* inElement, const char* inName, const char* inValue) {
  inElement->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue(inName, inValue));
  return inElement;
}

CXMLElement* WithChild(CXMLElement* inElement, CXMLNode* inChild) {
  inElement->AddChild(inChild);
  return inElement;
}

// A startup description and a property list, as the packager writes them.
std::unique_ptr<CXMLDocument> SampleDocument() {
  CXMLElement* root = CXMLNode::CreateElementWithName("root");
  WithAttribute(root, "Exec", "$Data$/Tool.app");
  // Covers the five characters with predefined entities. The ampersand, both angle brackets and
  // the double quote must be escaped, while the apostrophe stays as it is because the value is
  // written between double quotes.
  WithAttribute(root, "Param", "a & b <c> \"d\" 'e'");
  CXMLElement* dict = CXMLNode::CreateElementWithName("dict");
  dict->AddChild(CXMLNode::CreateElementWithNameWithStringValue("key", "CFBundleName"));
  dict->AddChild(CXMLNode::CreateElementWithNameWithStringValue("string", "T\xC3\xB6\xC3\xB6l"));
  root->AddChild(dict);
  root->AddChild(CXMLNode::CreateElementWithName("empty"));
  return DocumentOf(root);
}

}  // namespace

TEST(XMLWriter, EmptyRootIsTheDeclarationAndACompactElement) {
  auto document = DocumentOf(CXMLNode::CreateElementWithName("root"));
  EXPECT_EQ(Written(*document), kDeclaration + "<root/>\n");
}

TEST(XMLWriter, PrettyPrintsInModelOrder) {
  auto document = SampleDocument();
  EXPECT_EQ(Written(*document),
            kDeclaration +
                "<root Exec=\"$Data$/Tool.app\" Param=\"a &amp; b &lt;c&gt; &quot;d&quot; 'e'\">\n"
                "  <dict>\n"
                "    <key>CFBundleName</key>\n"
                "    <string>T\xC3\xB6\xC3\xB6l</string>\n"
                "  </dict>\n"
                "  <empty/>\n"
                "</root>\n");

  // Mixed content is written as it stands; a replaced attribute has moved to the end.
  CXMLElement* mixed = CXMLNode::CreateElementWithName("p");
  WithAttribute(mixed, "b", "1");
  WithAttribute(mixed, "a", "2");
  WithAttribute(mixed, "b", "3");
  mixed->AddChild(CXMLNode::CreateTextWithStringValue("one "));
  mixed->AddChild(CXMLNode::CreateElementWithNameWithStringValue("em", "two"));
  mixed->AddChild(CXMLNode::CreateTextWithStringValue(" three"));
  // The outer element shows where indentation stops: p is indented as a child of doc, but nothing
  // is added inside p, where extra whitespace would change its text.
  auto second = DocumentOf(WithChild(CXMLNode::CreateElementWithName("doc"), mixed));
  EXPECT_EQ(Written(*second),
            kDeclaration + "<doc>\n  <p a=\"2\" b=\"3\">one <em>two</em> three</p>\n</doc>\n");
}

TEST(XMLWriter, EveryCarriageReturnBecomesAReference) {
  // A line feed stays raw in element text, but in an attribute it becomes a reference, as does a
  // tab. A reader normalises raw ones in attribute values to spaces, so they would not survive.
  // For example, a, CR, LF, b keeps its LF as a line break in the element and turns it into
  // reference 10 in the attribute.
  struct Case {
    const char* value;
    const char* text;       // as written inside an element
    const char* attribute;  // as written inside an attribute value
  } const cases[] = {
      {"a\r\nb", "a&#xD;\nb", "a&#xD;&#10;b"},
      {"\r", "&#xD;", "&#xD;"},
      {"x\ry\r\r", "x&#xD;y&#xD;&#xD;", "x&#xD;y&#xD;&#xD;"},
      {"\r\n\r\n", "&#xD;\n&#xD;\n", "&#xD;&#10;&#xD;&#10;"},
      // Text that only looks like a reference is escaped, not rewritten.
      {"&#13;&#xd;", "&amp;#13;&amp;#xd;", "&amp;#13;&amp;#xd;"},
      {"tab\tend", "tab\tend", "tab&#9;end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CXMLElement* root = CXMLNode::CreateElementWithName("r");
    WithAttribute(root, "a", c.value);
    root->AddChild(CXMLNode::CreateElementWithNameWithStringValue("t", c.value));
    auto document = DocumentOf(root);
    std::string out = Written(*document);
    EXPECT_EQ(out, kDeclaration + "<r a=\"" + c.attribute + "\">\n  <t>" + c.text + "</t>\n</r>\n");
    EXPECT_EQ(out.find('\r'), std::string::npos);
    // libxml2 itself writes a carriage return as the decimal reference, while the expected form is
    // the hexadecimal one. The case whose text merely looks like a reference passes too, because
    // its ampersand is escaped and no longer stands directly before the #.
    EXPECT_EQ(out.find("&#13;"), std::string::npos);

    // And back: the reference reads as a carriage return again.
    std::unique_ptr<CXMLDocument> back(CXMLNode::CreateDocumentWithXMLContents(out.c_str()));
    ASSERT_TRUE(back);
    // A raw CR LF would come back as a single LF after line-end normalisation, so this comparison
    // holds only because the CR was written as a reference.
    EXPECT_STREQ(back->GetRootElement()->GetAttributes()[0]->GetStringValue(), c.value);
    EXPECT_STREQ(back->GetRootElement()->GetFirstElementForName("t")->GetText(), c.value);
  }
}

TEST(XMLWriter, RoundTripKeepsNamesAttributesAndText) {
  // The prefix p is never declared in this tree. The output must still be readable, with the
  // prefix kept as part of the element and attribute names.
  CXMLElement* root = CXMLNode::CreateElementWithName("p:root");
  WithAttribute(root, "z", "last\nline");
  WithAttribute(root, "p:a", "\xE6\x97\xA5\xE6\x9C\xAC");
  WithAttribute(root, "empty", "");
  WithAttribute(root, "spaces", "  kept  ");
  CXMLElement* child = CXMLNode::CreateElementWithNameWithStringValue("child", "<&>\"'");
  WithAttribute(child, "Exec", "$Data$/T\xC3\xB6\xC3\xB6l.app");
  root->AddChild(child);
  root->AddChild(CXMLNode::CreateElementWithName("\xC3\xA9l\xC3\xA9ment"));
  auto document = DocumentOf(root);

  std::string out = Written(*document);
  std::unique_ptr<CXMLDocument> back(CXMLNode::CreateDocumentWithXMLContents(out.c_str()));
  ASSERT_TRUE(back) << out;
  // Whitespace added by the pretty printer comes back as text between elements.
  EXPECT_EQ(
      Dump(back->GetRootElement()),
      "p:root(z=last\nline,p:a=\xE6\x97\xA5\xE6\x9C\xAC,empty=,spaces=  kept  ){'\n  ',"
      "child(Exec=$Data$/T\xC3\xB6\xC3\xB6l.app){'<&>\"''},'\n  ',\xC3\xA9l\xC3\xA9ment,'\n'}");
  // Writing what was read gives the same bytes again.
  EXPECT_EQ(Written(*back), out);
}

TEST(XMLWriter, WritingTwiceGivesTheSameBytesAndReplacesTheString) {
  auto document = SampleDocument();
  std::string out = "old content that must go";
  document->WriteXMLContents(out);
  std::string first = out;
  document->WriteXMLContents(out);
  EXPECT_EQ(out, first);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(out.rfind(kDeclaration, 0), 0u);
}

TEST(XMLWriter, StrayChildrenAndDuplicateAttributeNames) {
  CXMLElement* root = CXMLNode::CreateElementWithName("r");
  // AddChild takes these nodes although none of them can be written as a child element or text.
  // The writer leaves them out, including the nested document together with its own root, and
  // still writes the sibling that follows.
  root->AddChild(CXMLNode::CreateAttributeWithNameWithStringValue("stray", "1"));
  root->AddChild(CXMLNode::CreateDocumentWithRootElement(CXMLNode::CreateElementWithName("x")));
  root->AddChild(new CXMLText());  // never initialised: kind 0
  root->AddChild(CXMLNode::CreateElementWithName("kept"));
  WithAttribute(root, "a", "first");
  WithAttribute(root, "b", "second");
  // Renaming after insertion avoids the replacement by name that AddAttribute does, so the element
  // now holds two attributes called a. XML forbids that, and the writer settles it by keeping the
  // later value, "second".
  root->GetAttributeForName("b")->SetName("a");
  auto document = DocumentOf(root);
  EXPECT_EQ(Written(*document), kDeclaration + "<r a=\"second\">\n  <kept/>\n</r>\n");
}

// A document without root has no XML text: the string becomes empty and a file is
// left as it was.
TEST(XMLWriter, DocumentWithoutRootWritesNothing) {
  pkltest::TempDir dir;
  auto document = DocumentOf(nullptr);
  std::string out = "previous";
  document->WriteXMLContents(out);
  EXPECT_EQ(out, "");

  std::string existing = dir / "existing.xml";
  pkltest::WriteFile(existing, "<old/>");
  document->WriteToFile(existing.c_str());
  document->WriteToFile((dir / "absent.xml").c_str());
  EXPECT_EQ(pkltest::ReadFile(existing), "<old/>");
  // The listing proves that absent.xml was not created, not even as an empty file.
  EXPECT_EQ(pkltest::ListTree(dir.path()), (std::vector<std::string>{"existing.xml"}));

  CLibXMLParser parser;
  parser.WriteXMLDocumentToString(nullptr, out);
  EXPECT_EQ(out, "");
}

// Content XML cannot carry is not written at all: text that no reader takes back
// would lose the whole file.
TEST(XMLWriter, OnlyContentXMLCanCarryIsWritten) {
  // Selects which part of the leaf element receives the content under test. The other parts keep
  // harmless defaults.
  enum Where { kText, kValue, kAttributeName, kElementName };
  // The cases sit on the edges of the XML character range. U+D7FF and U+E000 enclose the
  // surrogates, of which ED A0 80 would be U+D800. F4 8F BF BF is the last code point, U+10FFFF,
  // and F4 90 80 80 would be the one after it. C0 AF spells a slash in two bytes where one is
  // enough. Below U+0020, only tab, LF and CR are allowed.
  struct Case {
    Where where;
    std::string content;
    bool writable;
  } const cases[] = {
      {kText, "tab\tlf\ncr\r", true},
      {kText, "\xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD", true},  // U+D7FF U+E000 U+FFFD
      {kText, "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},       // U+10000 U+10FFFF
      {kText, "ctl\x01", false},
      {kText, "\x1F", false},
      {kText, "\xEF\xBF\xBE", false},      // U+FFFE
      {kText, "\xED\xA0\x80", false},      // a surrogate
      {kText, "\xC0\xAF", false},          // overlong
      {kText, "cut \xC3", false},          // truncated sequence
      {kText, "\xFF\xFE", false},          // not UTF-8
      {kText, "\xF4\x90\x80\x80", false},  // above U+10FFFF
      {kValue, "ok \xC3\xA9", true},
      {kValue, "\x02", false},
      {kAttributeName, "_a-b.c", true},
      {kAttributeName, "p:a", true},
      {kAttributeName, "a b", false},
      {kAttributeName, "", false},
      {kElementName, "\xC3\xA9l\xC3\xA9ment", true},
      {kElementName, "1st", false},
      {kElementName, "", false},
      {kElementName, "a>b", false},
  };
  pkltest::TempDir dir;
  std::string path = dir / "out.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    CXMLElement* leaf =
        CXMLNode::CreateElementWithName(c.where == kElementName ? c.content.c_str() : "leaf");
    if (c.where == kText) leaf->AddChild(CXMLNode::CreateTextWithStringValue(c.content.c_str()));
    if (c.where == kValue) WithAttribute(leaf, "a", c.content.c_str());
    if (c.where == kAttributeName) WithAttribute(leaf, c.content.c_str(), "v");
    auto document = DocumentOf(WithChild(CXMLNode::CreateElementWithName("r"), leaf));
    // The old content is restored for every case, so a refused write can be told from one that
    // truncated the file, and a result from the previous case cannot pass for this one.
    pkltest::WriteFile(path, "<old/>");
    document->WriteToFile(path.c_str());
    std::string out = Written(*document);
    if (!c.writable) {
      // One unwritable part anywhere refuses the whole document: the string is empty and the file
      // keeps its old content.
      EXPECT_EQ(out, "");
      EXPECT_EQ(pkltest::ReadFile(path), "<old/>");
      continue;
    }
    EXPECT_EQ(pkltest::ReadFile(path), out);
    std::unique_ptr<CXMLDocument> back(CXMLNode::CreateDocumentWithXMLContents(out.c_str()));
    ASSERT_TRUE(back) << out;
    // Index 0 is the line break and indentation added by the printer, so the leaf is the second
    // child.
    CXMLElement* read = static_cast<CXMLElement*>(back->GetRootElement()->GetChildAtIndex(1));
    ASSERT_NE(read, nullptr);
    // Picks the getter for the part that the case filled, so the comparison covers exactly what
    // was put in.
    const std::string& found =
        c.where == kText            ? read->GetTextString()
        : c.where == kValue         ? read->GetAttributes()[0]->GetStringValueString()
        : c.where == kAttributeName ? read->GetAttributes()[0]->GetNameString()
                                    : read->GetNameString();
    EXPECT_EQ(found, c.content);
  }
}

TEST(XMLWriter, FileHoldsTheSameTextAndIsReplacedWhole) {
  pkltest::TempDir dir;
  auto document = SampleDocument();
  std::string expected = Written(*document);
  std::string path = dir / "Startup.xml";
  // The old file is far longer than the new text, so an overwrite in place without truncation
  // would leave a tail of x. Its mode differs from the 0644 a new file gets under a common umask,
  // which shows whether the replacement takes over the old mode.
  pkltest::WriteFile(path, std::string(100000, 'x'), 0600);
  document->WriteToFile(path.c_str());
  EXPECT_EQ(pkltest::ReadFile(path), expected);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A temporary file left beside the target would appear as a second entry.
  EXPECT_EQ(pkltest::ListTree(dir.path()), (std::vector<std::string>{"Startup.xml"}));

  std::unique_ptr<CXMLDocument> back(CXMLNode::CreateDocumentWithPath(path.c_str()));
  ASSERT_TRUE(back);
  EXPECT_EQ(Written(*back), expected);
}

TEST(XMLWriter, LongestFileNameIsWritten) {
  pkltest::TempDir dir;
  auto document = SampleDocument();
  // 251 characters plus the four of the extension make 255, the usual limit for one file name on
  // Linux. A temporary name made by adding a suffix to the full name would be too long and the
  // write would fail.
  std::string name = std::string(251, 'n') + ".xml";
  document->WriteToFile((dir / name).c_str());
  EXPECT_EQ(pkltest::ReadFile(dir / name), Written(*document));
  EXPECT_EQ(pkltest::ListTree(dir.path()), (std::vector<std::string>{name}));
}

TEST(XMLWriter, NewFileGetsTheUsualModeUnderTheUmask) {
  pkltest::TempDir dir;
  auto document = SampleDocument();
  // From the base mode 0644, mask 022 leaves 0644, 077 leaves 0600 and 002 leaves 0644, because
  // others had no write bit to lose.
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    // A fresh name for each mask is needed, since an existing file would pass on its own mode. The
    // number is printed in decimal, so 022 gives new18.xml.
    std::string path = dir / ("new" + std::to_string(mask) + ".xml");
    mode_t old = umask(mask);
    document->WriteToFile(path.c_str());
    // The umask belongs to the whole process, so it is put back right after the write, before an
    // assertion can leave the test early.
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
  }
}

TEST(XMLWriter, FailedWriteLeavesNothingBehind) {
  pkltest::TempDir dir;
  auto document = SampleDocument();
  // The outcome is judged by the directory listing alone: a missing parent folder must not be
  // created, and a failed attempt must not leave a temporary file.
  document->WriteToFile((dir / "missing/Startup.xml").c_str());
  pkltest::MakeDirs(dir / "folder.xml");
  // A regular file cannot be renamed over a directory, so this write fails at the target itself.
  // The folder has to survive, and the listing marks it with a trailing slash.
  document->WriteToFile((dir / "folder.xml").c_str());
  document->WriteToFile((dir.path() + "/").c_str());
  EXPECT_EQ(pkltest::ListTree(dir.path()), (std::vector<std::string>{"folder.xml/"}));
}

TEST(XMLWriter, UnwritableFolderKeepsTheOldFileForAnUnprivilegedUser) {
  auto uid = pkltest::UnprivilegedUser();
  if (!uid) GTEST_SKIP() << "needs root and the pkltest user";
  pkltest::TempDir dir;
  std::string folder = dir / "locked";
  pkltest::MakeDirs(folder);
  // Sets the mode explicitly, whatever the umask, so that the other user can enter the folder but
  // not create files in it.
  chmod(folder.c_str(), 0755);
  std::string path = folder + "/Startup.xml";
  // The file is requested as writable for everyone, unlike its folder. A writer that fell back to
  // overwriting in place could succeed here, whereas one that must first create a file beside it
  // has to fail and keep the old content.
  pkltest::WriteFile(path, "<old/>", 0666);
  auto document = SampleDocument();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setuid(*uid) != 0) _exit(2);
    // The child works on its own copy of the document, made by the fork. It exits with 0 whatever
    // these calls did, and the parent judges the result from the files.
    document->WriteToFile(path.c_str());
    document->WriteToFile((folder + "/new.xml").c_str());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(pkltest::ReadFile(path), "<old/>");
  EXPECT_EQ(pkltest::ListTree(folder), (std::vector<std::string>{"Startup.xml"}));
}

TEST(XMLWriterConversion, MakesLibXMLNodesOfTheFourKinds) {
  CLibXMLParser parser;
  EXPECT_EQ(parser.CreateXmlNodeWithCXMLNode(nullptr), nullptr);
  // A default-constructed text has kind 0, which matches none of the four kinds, so the conversion
  // gives null.
  CXMLText uninitialised;
  EXPECT_EQ(parser.CreateXmlNodeWithCXMLNode(&uninitialised), nullptr);

  std::unique_ptr<CXMLNode> text(CXMLNode::CreateTextWithStringValue("t"));
  // The conversion returns an untyped pointer, so the caller has to cast it to the libxml2 type
  // that fits the kind. The caller also owns the result and releases it with the matching
  // function: xmlFreeNode, xmlFreeProp or xmlFreeDoc.
  auto* xmlText = static_cast<xmlNodePtr>(parser.CreateXmlNodeWithCXMLNode(text.get()));
  ASSERT_NE(xmlText, nullptr);
  EXPECT_EQ(xmlText->type, XML_TEXT_NODE);
  xmlFreeNode(xmlText);

  std::unique_ptr<CXMLNode> attribute(CXMLNode::CreateAttributeWithNameWithStringValue("a", "&"));
  auto* xmlAttribute = static_cast<xmlAttrPtr>(parser.CreateXmlNodeWithCXMLNode(attribute.get()));
  ASSERT_NE(xmlAttribute, nullptr);
  EXPECT_EQ(xmlAttribute->type, XML_ATTRIBUTE_NODE);
  xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(xmlAttribute));
  // The value is held unescaped in the libxml2 node. Escaping happens when the text is written, so
  // doing it here as well would escape twice.
  EXPECT_STREQ(reinterpret_cast<const char*>(value), "&");
  xmlFree(value);
  xmlFreeProp(xmlAttribute);

  auto document = SampleDocument();
  auto* doc = static_cast<xmlDocPtr>(parser.CreateXmlNodeWithCXMLNode(document.get()));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->type, XML_DOCUMENT_NODE);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "root");
  xmlFreeDoc(doc);
}

TEST(DefaultParser, LifecycleOfTheSharedInstance) {
  // Earlier tests in the same process may already have created the shared parser, so it is dropped
  // first to start from a known state.
  CXMLParser::Finalize();
  EXPECT_EQ(CXMLParser::s_DefaultParser, nullptr);
  CXMLParser* first = CXMLParser::GetDefaultParser();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<CLibXMLParser*>(first), nullptr);
  EXPECT_EQ(CXMLParser::GetDefaultParser(), first);
  EXPECT_EQ(CXMLParser::s_DefaultParser, first);

  // A document made before Finalize outlives the parser that read it.
  std::unique_ptr<CXMLDocument> document(
      CXMLNode::CreateDocumentWithXMLContents("<kept a=\"1\"/>"));
  ASSERT_TRUE(document);
  CXMLParser::Finalize();
  EXPECT_EQ(CXMLParser::s_DefaultParser, nullptr);
  // A second call with no parser present has to be harmless.
  CXMLParser::Finalize();
  EXPECT_EQ(CXMLParser::s_DefaultParser, nullptr);
  // Writing needs a parser, so this call creates the shared one again, as the next check shows.
  EXPECT_EQ(Written(*document), kDeclaration + "<kept a=\"1\"/>\n");
  EXPECT_NE(CXMLParser::s_DefaultParser, nullptr);
  document.reset();
  // Drops the parser that the write created, so later tests start without one.
  CXMLParser::Finalize();
}
