// Inputs the fuzzers found, kept as plain tests so that the plain and sanitizer
// builds run them on every `make test`.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PKLStandard/Common/CXMLAttribute.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLNode.h"
#include "PKLStandard/Common/CXMLParser.h"

using namespace veltomark_pkl;

namespace {

std::unique_ptr<CXMLDocument> Read(const std::string& inText) {
  return std::unique_ptr<CXMLDocument>(CXMLNode::CreateDocumentWithXMLContents(inText.c_str()));
}

// Names that XML 1.0 (fifth edition) allows and libxml2 reads, but the older name
// rules refuse: whatever reads must write back.
TEST(FuzzRegressions, NamesTheReaderTakesAreWrittenBack) {
  const char* const names[] = {"S\xD9\xACrtup",  // U+066C in the middle
                               "\xCD\xBF"
                               "a",                  // U+037F first
                               "a\xE2\x80\xBF",      // U+203F, a name character
                               "\xF0\x90\x80\x80"};  // U+10000
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string text = std::string("<") + name + " " + name + "=\"v\"/>";
    auto first = Read(text);
    ASSERT_TRUE(first) << "not read";
    std::string written;
    first->WriteXMLContents(written);
    auto second = Read(written);
    ASSERT_TRUE(second) << "written as: " << written;
    EXPECT_EQ(second->GetRootElement()->GetNameString(), name);
    ASSERT_EQ(second->GetRootElement()->GetAttributes().size(), 1u);
    EXPECT_EQ(second->GetRootElement()->GetAttributes()[0]->GetNameString(), name);
  }
  CXMLParser::Finalize();
}

// The writer still refuses what no reader takes back.
TEST(FuzzRegressions, NamesNoReaderTakesAreStillRefused) {
  const char* const names[] = {"1a",
                               "a b",
                               "-a",
                               "\xC2\xB7"
                               "a",
                               "a\xEF\xBF\xBE",
                               ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::unique_ptr<CXMLDocument> document(
        CXMLNode::CreateDocumentWithRootElement(CXMLNode::CreateElementWithName(name)));
    std::string written = "unchanged";
    document->WriteXMLContents(written);
    EXPECT_EQ(written, "");
  }
  CXMLParser::Finalize();
}

}  // namespace
