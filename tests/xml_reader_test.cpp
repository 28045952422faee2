// Reading XML files and text into the object model through libxml2: what converts,
// what is left out, encodings, failures, and that reading never reaches outside
// the given input.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Linux/xml/CLibXMLParser.h"
#include "tests/support/TestSupport.h"
#include "tests/xml_dump.h"

using namespace veltomark_pkl;
using pkltest::Dump;

namespace {

// Feeds XML to the object model, as a string in memory or as a file on disk, and compares the
// resulting tree with a compact dump string. The factories hand back raw pointers that the two
// helpers wrap at once, so a failed read arrives as an empty unique_ptr. The fixture gives the
// tests a temporary directory for their inputs, and a derived fixture plants files there whose
// content must not turn up in a tree. The last test goes round the factories and hands libxml2
// nodes straight to the parser class, which is why it has to free those nodes itself.
std::unique_ptr<CXMLDocument> ReadText(const std::string& inText) {
  return std::unique_ptr<CXMLDocument>(CXMLNode::CreateDocumentWithXMLContents(inText.c_str()));
}

std::unique_ptr<CXMLDocument> ReadPath(const std::string& inPath) {
  return std::unique_ptr<CXMLDocument>(CXMLNode::CreateDocumentWithPath(inPath.c_str()));
}

// The root element's dump, or "<null>" when no document came back.
std::string DumpRoot(const std::unique_ptr<CXMLDocument>& inDocument) {
  // A failed read becomes a readable mismatch instead of a null dereference. The marker also
  // contains no part of the planted secret, so ExpectNoSecret accepts a null result.
  return inDocument ? Dump(inDocument->GetRootElement()) : "<null>";
}

class XMLReader : public ::testing::Test {
 protected:
  // Returns the full path, so a call can be nested inside ReadPath. The loops reuse one file name
  // and count on each write replacing the previous content.
  std::string Write(const std::string& inName, const std::string& inContent) {
    std::string path = m_Dir / inName;
    pkltest::WriteFile(path, inContent);
    return path;
  }
  pkltest::TempDir m_Dir;
};

}  // namespace

// In a dump the attributes stand in parentheses after the name and the children in braces, with
// text in single quotes.
TEST_F(XMLReader, ConvertsDocumentsElementsAttributesAndText) {
  // A comment, processing instruction or CDATA boundary splits text: a, comment, b, instruction, c
  // gives three text children. References are resolved into the surrounding text instead, so an
  // ampersand reference, character 233 and an entity worth "ent" form one child. Namespace
  // declarations leave no attribute behind, while prefixes stay part of the names. A literal CR LF
  // is normalised to LF, but a CR given as a character reference survives.
  struct Case {
    const char* xml;
    const char* tree;
  } const cases[] = {
      {"<root Exec=\"e\" Param=\"p\"/>", "root(Exec=e,Param=p)"},
      {"<r z=\"1\" a=\"2\" m=\"3\"/>", "r(z=1,a=2,m=3)"},
      {"<r>a<!--comment-->b<?pi data?>c</r>", "r{'a','b','c'}"},
      {"<r><![CDATA[<x>&amp;]]></r>", "r{'<x>&amp;'}"},
      {"<r>t<![CDATA[c]]>u</r>", "r{'t','c','u'}"},
      {"<!DOCTYPE r [<!ENTITY e \"ent\">]><r a=\"&lt;&#65;&#x42;&e;&amp;\">&amp;&#233;&e;</r>",
       "r(a=<ABent&){'&\xC3\xA9"
       "ent'}"},
      {"<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:a=\"1\" b=\"2\" xml:lang=\"en\"><c/><p:d/></p:r>",
       "p:r(p:a=1,b=2,xml:lang=en){c,p:d}"},
      {"<?xml version=\"1.0\"?><!--before--><?pi x?><!DOCTYPE r><r/><!--after-->", "r"},
      {"<r a=\"x&#xD;y\">a&#13;b\r\nc</r>", "r(a=x\ry){'a\rb\nc'}"},
      {"<r a=\" spaced \"> t </r>", "r(a= spaced ){' t '}"},
      {"<r\xC3\xA4k \xC3\xB6=\"\xC3\xBC\">\xE6\x97\xA5\xE6\x9C\xAC</r\xC3\xA4k>",
       "r\xC3\xA4k(\xC3\xB6=\xC3\xBC){'\xE6\x97\xA5\xE6\x9C\xAC'}"},
      {"<r><a><b x=\"1\">deep</b></a><a/></r>", "r{a{b(x=1){'deep'}},a}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(DumpRoot(ReadText(c.xml)), c.tree);
    EXPECT_EQ(DumpRoot(ReadPath(Write("case.xml", c.xml))), c.tree);
  }
}

// libxml2's default is kept: whitespace between elements arrives as text children.
TEST_F(XMLReader, WhitespaceBetweenElementsArrivesAsText) {
  // Two child elements make five children here, so code that picks children by index has to count
  // the whitespace too.
  EXPECT_EQ(DumpRoot(ReadText("<r>\n  <a/>\n\t<b/>\n</r>")), "r{'\n  ',a,'\n\t',b,'\n'}");
}

TEST_F(XMLReader, NodesAreOwnedByTheirTreeWithParentLinksSet) {
  std::unique_ptr<CXMLDocument> document = ReadText("<r a=\"1\"><c>t</c></r>");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->GetKind(), XMLKIND_DOCUMENT);
  CXMLElement* root = document->GetRootElement();
  EXPECT_EQ(root->GetParent(), document.get());
  EXPECT_EQ(root->GetAttributes()[0]->GetParent(), root);
  EXPECT_EQ(root->GetAttributes()[0]->GetKind(), XMLKIND_ATTRIBUTE);
  CXMLNode* text = root->GetFirstElementForName("c")->GetChildAtIndex(0);
  EXPECT_EQ(text->GetKind(), XMLKIND_TEXT);
  // The text sits below c, which sits below the root element, so the lookup must climb the parent
  // links through both to reach the document.
  EXPECT_EQ(text->GetRootDocument(), document.get());
}

TEST_F(XMLReader, UnreadableOrMalformedInputGivesNull) {
  // Each entry is not well formed: there is no root element, a tag is unclosed or mismatched,
  // there are two roots, an attribute is unquoted or repeated, an entity is undeclared, or a
  // reference names character zero.
  const char* malformed[] = {
      "",
      "   ",
      "just text",
      "<r>",
      "<r></s>",
      "<r/><r/>",
      "<r a=1/>",
      "<r a=\"1\" a=\"2\"/>",
      "<r>&nope;</r>",
      "<r>&#0;</r>",
      "<!--c-->",
      "<?xml version=\"1.0\"?>",
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadText(text), nullptr);
    EXPECT_EQ(ReadPath(Write("bad.xml", text)), nullptr);
  }
  EXPECT_EQ(ReadPath(m_Dir / "missing.xml"), nullptr);
  EXPECT_EQ(ReadPath(m_Dir / "missing/dir/file.xml"), nullptr);
  EXPECT_EQ(ReadPath(m_Dir.path()), nullptr);
  // A plain blocking open of a FIFO for reading waits until a writer appears. None ever does here,
  // so the reader has to turn it away without waiting, or the test would hang.
  std::string fifo = m_Dir / "fifo.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(ReadPath(fifo), nullptr);
  EXPECT_EQ(ReadPath(""), nullptr);
}

TEST_F(XMLReader, UnreadableFileGivesNullForAnUnprivilegedUser) {
  auto uid = pkltest::UnprivilegedUser();
  if (!uid) GTEST_SKIP() << "needs root and the pkltest user";
  std::string path = Write("private.xml", "<r/>");
  chmod(path.c_str(), 0600);
  // Dropping root through setuid cannot be undone, so it happens in a child process and the test
  // process keeps its rights.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit status carries the outcome: 2 if the user could not be changed, 1 if a document
    // came back, 0 for the expected null.
    if (setuid(*uid) != 0) _exit(2);
    std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithPath(path.c_str()));
    // _exit runs no destructors, which leaves the cleanup of the fixture to the parent.
    _exit(document ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first and a child
  // killed by a signal fails the test.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// In a URI, %20 would decode to a space while # and ? would end the path. The file name holds
// these characters literally, so any such treatment would look for a different file.
TEST_F(XMLReader, PathsAreUTF8BytesNotURIs) {
  pkltest::MakeDirs(m_Dir / "d\xC3\xA9 x");
  std::string path = Write("d\xC3\xA9 x/a%20b#c?.xml", "<ok/>");
  EXPECT_EQ(DumpRoot(ReadPath(path)), "ok");
}

TEST_F(XMLReader, NamesAndValuesArriveAsUTF8WhateverTheFileEncoding) {
  // <r n="é">日本</r>, declared and stored as UTF-16 (little endian, with BOM).
  const char16_t utf16[] =
      u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><r\u00E9 n=\"\u00E9\">"
      u"\u65E5\u672C</r\u00E9>";
  std::string bytes;
  // Writes the low byte first, which makes the data little endian: U+65E5 becomes E5 65 and the
  // leading U+FEFF becomes the mark FF FE. The loop stops at the literal's terminating zero
  // without copying it.
  for (const char16_t* p = utf16; *p; ++p) {
    bytes += static_cast<char>(*p & 0xFF);
    bytes += static_cast<char>(*p >> 8);
  }
  EXPECT_EQ(DumpRoot(ReadPath(Write("utf16.xml", bytes))),
            "r\xC3\xA9(n=\xC3\xA9){'\xE6\x97\xA5\xE6\x9C\xAC'}");

  // Here é is the single byte E9, which is not valid UTF-8 on its own. It must arrive as C3 A9, so
  // the declared encoding has to be honoured for files.
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r n=\"\xE9\">\xFC</r>";
  EXPECT_EQ(DumpRoot(ReadPath(Write("latin1.xml", latin1))), "r(n=\xC3\xA9){'\xC3\xBC'}");

  // Text in memory is UTF-8 already; a declared encoding does not reinterpret it.
  EXPECT_EQ(DumpRoot(ReadText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xBC</r>")),
            "r{'\xC3\xBC'}");
}

TEST_F(XMLReader, PropertyListShapeReadsThroughTheTreeWalk) {
  // The document type names an external DTD on the reserved .invalid domain, which does not
  // resolve, so the read has to succeed without it.
  std::string path = Write("Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" "
                           "\"http://example.invalid/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>CFBundleIdentifier</key>\n\t<string>org.example.tool</string>\n"
                           "\t<key>CFBundleExecutable</key>\n\t<string>Tool &amp; Co</string>\n"
                           "\t<key>CFBundleName</key>\n\t<string></string>\n"
                           "</dict>\n</plist>\n");
  std::unique_ptr<CXMLDocument> document = ReadPath(path);
  ASSERT_TRUE(document);
  CXMLElement* plist = document->GetRootElement();
  ASSERT_STREQ(plist->GetName(), "plist");
  CXMLElement* dict = plist->GetFirstElementForName("dict");
  ASSERT_NE(dict, nullptr);
  std::vector<std::pair<std::string, std::string>> entries;
  std::string key;
  // Remembers the latest key and pairs it with the next element that is not a key. The empty
  // string element must yield empty text, not null, because a std::string is built from the
  // result.
  for (unsigned int i = 0; i < dict->GetChildCount(); ++i) {
    CXMLNode* child = dict->GetChildAtIndex(i);
    // Skips the whitespace text between entries, and makes sure of the kind before the unchecked
    // cast below.
    if (child->GetKind() != XMLKIND_ELEMENT) continue;
    auto* element = static_cast<CXMLElement*>(child);
    if (element->GetNameString() == "key")
      key = element->GetText();
    else
      entries.emplace_back(key, element->GetText());
  }
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"CFBundleIdentifier", "org.example.tool"},
                         {"CFBundleExecutable", "Tool & Co"},
                         {"CFBundleName", ""}}));
}

// Both texts are well formed and differ only in depth, so the null result for 100000 levels can
// come only from a limit, while 200 levels must still be read.
TEST_F(XMLReader, DepthStaysWithinTheParserLimit) {
  auto nested = [](int inDepth) {
    std::string text;
    for (int i = 0; i < inDepth; ++i) text += "<a>";
    for (int i = 0; i < inDepth; ++i) text += "</a>";
    return text;
  };
  EXPECT_NE(ReadText(nested(200)), nullptr);
  EXPECT_EQ(ReadText(nested(100000)), nullptr);
}

class XMLReaderSafety : public XMLReader {
 protected:
  void SetUp() override {
    m_Secret = Write("secret.txt", "SECRET-CONTENT");
    // The DTD would show itself in two ways: through entity y when it is referenced, and through a
    // default attribute d on r even when the document references nothing.
    Write("secret.dtd", "<!ENTITY y \"SECRET-CONTENT\"><!ATTLIST r d CDATA \"SECRET-CONTENT\">");
  }
  // A result that is either null or a tree without the secret.
  void ExpectNoSecret(const std::string& inXML) {
    // The search is case-sensitive, so the lower-case file name in an href that stays in the tree
    // does not count as a hit.
    SCOPED_TRACE(inXML);
    std::string text = DumpRoot(ReadText(inXML));
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    std::string file = DumpRoot(ReadPath(Write("input.xml", inXML)));
    EXPECT_EQ(file.find("SECRET"), std::string::npos) << file;
  }
  // An absolute directory supplies the third slash of the file URL.
  std::string Url(const char* inName) { return "file://" + (m_Dir / inName); }
  std::string m_Secret;
};

TEST_F(XMLReaderSafety, ExternalEntitiesAndDTDsAreNeverRead) {
  // The inputs are live: plain libxml2 with entity substitution does read them.
  std::string probe = Write(
      "probe.xml", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + Url("secret.txt") + "\">]><r>&x;</r>");
  xmlDocPtr plain = xmlReadFile(probe.c_str(), nullptr, XML_PARSE_NOENT | XML_PARSE_NOERROR);
  ASSERT_NE(plain, nullptr);
  xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(plain));
  // Finding the secret here gives the later checks their meaning, since a wrong path or unreadable
  // file would also produce a tree without it.
  EXPECT_STREQ(reinterpret_cast<const char*>(content), "SECRET-CONTENT");
  // xmlNodeGetContent returns a separate copy, which xmlFreeDoc would not release.
  xmlFree(content);
  xmlFreeDoc(plain);

  ExpectNoSecret("<!DOCTYPE r [<!ENTITY x SYSTEM \"" + Url("secret.txt") + "\">]><r>&x;</r>");
  ExpectNoSecret("<!DOCTYPE r [<!ENTITY x SYSTEM \"" + m_Secret + "\">]><r>&x;</r>");
  ExpectNoSecret("<!DOCTYPE r [<!ENTITY x PUBLIC \"-//x//y\" \"" + Url("secret.txt") +
                 "\">]><r><a>&x;</a></r>");
  ExpectNoSecret("<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + Url("secret.dtd") + "\"> %p;]><r>&y;</r>");
  ExpectNoSecret("<!DOCTYPE r SYSTEM \"" + Url("secret.dtd") + "\"><r>&y;</r>");
  ExpectNoSecret("<!DOCTYPE r SYSTEM \"" + Url("secret.dtd") + "\"><r/>");
  ExpectNoSecret("<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" +
                 Url("secret.txt") + "\" parse=\"text\"/></r>");
  ExpectNoSecret("<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><r>&x;</r>");

  // Plain libxml2 users of the process keep their own loader.
  plain = xmlReadFile(probe.c_str(), nullptr, XML_PARSE_NOENT | XML_PARSE_NOERROR);
  // This repeat comes after the reader's own calls, so a process-wide entity loader left changed
  // by them would show up here.
  ASSERT_NE(plain, nullptr);
  content = xmlNodeGetContent(xmlDocGetRootElement(plain));
  EXPECT_STREQ(reinterpret_cast<const char*>(content), "SECRET-CONTENT");
  xmlFree(content);
  xmlFreeDoc(plain);
}

TEST_F(XMLReaderSafety, EntityExpansionStaysBounded) {
  std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
  // Each level refers ten times to the one below, so lol9 stands for 10^9 copies of a three-byte
  // text, about 3 GB from a very small input.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  EXPECT_EQ(ReadText(laughs), nullptr);
  EXPECT_EQ(ReadPath(Write("laughs.xml", laughs)), nullptr);

  // No entity is nested here, so a limit on nesting would not help: 100000 references to 100000
  // bytes make 10^10 bytes from an input of roughly 400 KB.
  std::string quadratic = "<!DOCTYPE q [<!ENTITY a \"" + std::string(100000, 'x') + "\">]><q>";
  for (int i = 0; i < 100000; ++i) quadratic += "&a;";
  quadratic += "</q>";
  EXPECT_EQ(ReadText(quadratic), nullptr);

  // Ordinary use of internal entities still resolves.
  std::string modest = "<!DOCTYPE m [<!ENTITY a \"" + std::string(1000, 'x') + "\">]><m>";
  for (int i = 0; i < 10; ++i) modest += "&a;";
  modest += "</m>";
  std::unique_ptr<CXMLDocument> document = ReadText(modest);
  ASSERT_TRUE(document);
  std::string text;
  document->GetRootElement()->GetInnerText(text);
  EXPECT_EQ(text, std::string(10000, 'x'));
}

TEST(XMLReaderConversion, ConvertsOnlyTheFourKinds) {
  CLibXMLParser parser;
  EXPECT_EQ(parser.CreateCXMLNodeWithXmlNode(nullptr), nullptr);
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  xmlNodePtr comment = xmlNewDocComment(doc, reinterpret_cast<const xmlChar*>("c"));
  xmlNodePtr pi = xmlNewDocPI(doc, reinterpret_cast<const xmlChar*>("p"), nullptr);
  EXPECT_EQ(parser.CreateCXMLNodeWithXmlNode(comment), nullptr);
  EXPECT_EQ(parser.CreateCXMLNodeWithXmlNode(pi), nullptr);
  // The comment and the instruction were created for this document but not linked into it, so it
  // still has no root element.
  std::unique_ptr<CXMLNode> rootless(parser.CreateCXMLNodeWithXmlNode(doc));
  ASSERT_NE(rootless, nullptr);
  EXPECT_EQ(rootless->GetKind(), XMLKIND_DOCUMENT);
  EXPECT_EQ(static_cast<CXMLDocument*>(rootless.get())->GetRootElement(), nullptr);

  xmlNodePtr element = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("e"), nullptr);
  xmlAttrPtr attribute = xmlNewProp(element, reinterpret_cast<const xmlChar*>("a"),
                                    reinterpret_cast<const xmlChar*>("v"));
  std::unique_ptr<CXMLNode> converted(parser.CreateCXMLNodeWithXmlNode(attribute));
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->GetKind(), XMLKIND_ATTRIBUTE);
  // The dump of a lone attribute shows just its name, so the value is checked separately.
  EXPECT_EQ(Dump(converted.get()), "a");
  EXPECT_STREQ(converted->GetStringValue(), "v");
  // Unlinked nodes are not released with the document and still point to it, so they go first.
  // Freeing the element also frees the attribute attached to it.
  xmlFreeNode(element);
  xmlFreeNode(comment);
  xmlFreeNode(pi);
  xmlFreeDoc(doc);
}
