// The object model: kinds, defaults, lookups, text rules, cloning, ownership and
// the preconditions that stop the program.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PKLStandard/Common/CXMLAttribute.h"
#include "PKLStandard/Common/CXMLDocument.h"
#include "PKLStandard/Common/CXMLElement.h"
#include "PKLStandard/Common/CXMLText.h"

using namespace veltomark_pkl;

namespace {

// A text node that counts its deletions, to show who deletes what.
class CountedText : public CXMLText {
 public:
  // A constructed node starts with the invalid kind, so InitWithKind has to run before the node
  // can pass as text. The counter is held by reference and must outlive the node, which is why the
  // tests declare it before the tree.
  explicit CountedText(int& ioDeleted) : m_Deleted(ioDeleted) {
    InitWithKind(XMLKIND_TEXT);
    SetStringValue("counted");
  }
  // Runs for a delete through a base pointer too, so the count also covers nodes that a parent
  // element or a document deletes.
  ~CountedText() override { ++m_Deleted; }

 private:
  int& m_Deleted;
};

// The element takes over inChild, and the caller owns the element returned. Nested calls build a
// chain from the inside out: ElementHolding("a", ElementHolding("b", text)) gives a, holding b,
// holding the text.
CXMLElement* ElementHolding(const char* inName, CXMLNode* inChild) {
  CXMLElement* element = CXMLNode::CreateElementWithName(inName);
  element->AddChild(inChild);
  return element;
}

// Names come in stored order, unsorted, so a test can check where an added attribute ended up.
std::vector<std::string> AttributeNames(const CXMLElement& inElement) {
  std::vector<std::string> names;
  for (const CXMLNode* attribute : inElement.GetAttributes())
    names.push_back(attribute->GetNameString());
  return names;
}

// Gives the direct children in order, with "#" before the value of a text node, so that the text
// "a" ("#a") and an element named "a" stay apart in the expectations.
std::vector<std::string> ChildNames(CXMLElement& inElement) {
  std::vector<std::string> names;
  for (unsigned int i = 0; i < inElement.GetChildCount(); ++i)
    names.push_back(inElement.GetChildAtIndex(i)->GetKind() == XMLKIND_TEXT
                        ? std::string("#") + inElement.GetChildAtIndex(i)->GetStringValue()
                        : inElement.GetChildAtIndex(i)->GetNameString());
  return names;
}

}  // namespace

// The numbers are not consecutive: text is 7 while attribute is 3. Reordering the enumerators or
// giving the enum a different size fails here.
TEST(XMLNode, KindsHaveTheirFixedNumbers) {
  EXPECT_EQ(XMLKIND_INVALID, 0);
  EXPECT_EQ(XMLKIND_DOCUMENT, 1);
  EXPECT_EQ(XMLKIND_ELEMENT, 2);
  EXPECT_EQ(XMLKIND_ATTRIBUTE, 3);
  EXPECT_EQ(XMLKIND_TEXT, 7);
  EXPECT_EQ(sizeof(XMLKIND), 4u);
}

// A constructor alone does not make a usable node: the kind stays invalid until InitWithKind or a
// factory sets it. The name is already an empty string rather than null, so it can be read at
// once.
TEST(XMLNode, ConstructedNodesAreInvalidWithoutParentOrIndex) {
  CXMLElement element;
  CXMLText text;
  CXMLAttribute attribute;
  CXMLDocument document;
  for (const CXMLNode* node :
       std::initializer_list<const CXMLNode*>{&element, &text, &attribute, &document}) {
    EXPECT_EQ(node->GetKind(), XMLKIND_INVALID);
    EXPECT_EQ(node->GetParent(), nullptr);
    EXPECT_EQ(node->GetIndex(), 0);
    EXPECT_STREQ(node->GetName(), "");
  }
  EXPECT_EQ(document.GetRootElement(), nullptr);
}

TEST(XMLNode, DocumentAndTextAnswerTheSharedEmptyString) {
  std::unique_ptr<CXMLDocument> document(
      CXMLNode::CreateDocumentWithRootElement(CXMLNode::CreateElementWithName("root")));
  std::unique_ptr<CXMLNode> text(CXMLNode::CreateTextWithStringValue("value"));
  EXPECT_TRUE(CXMLNode::s_NullString.empty());
  // The cast gives both list entries the same pointer type, without which the braced list has no
  // type to deduce.
  for (CXMLNode* node : {static_cast<CXMLNode*>(document.get()), text.get()}) {
    node->SetName("ignored");
    ASSERT_NE(node->GetName(), nullptr);
    // This compares addresses, not characters: both kinds must hand out the buffer of the one
    // shared string, so a private empty string in a node would fail. The SetName before it must
    // leave no trace.
    EXPECT_EQ(node->GetName(), CXMLNode::s_NullString.c_str());
    EXPECT_EQ(&node->GetNameString(), &CXMLNode::s_NullString);
  }
  EXPECT_EQ(document->GetStringValue(), CXMLNode::s_NullString.c_str());
  EXPECT_EQ(&document->GetStringValueString(), &CXMLNode::s_NullString);
  document->SetStringValue("ignored");
  EXPECT_STREQ(document->GetStringValue(), "");
  // The root is not a child of the document.
  EXPECT_EQ(document->GetChildCount(), 0u);
  // An index past the end gives null instead of stopping the program, even when there are no
  // children at all.
  EXPECT_EQ(document->GetChildAtIndex(0), nullptr);
  EXPECT_EQ(text->GetChildCount(), 0u);
  EXPECT_STREQ(text->GetStringValue(), "value");
}

TEST(XMLNode, FactoriesInitialiseKindNameAndValue) {
  // An empty value still makes a real text node; it is not turned into null.
  std::unique_ptr<CXMLNode> empty(CXMLNode::CreateTextWithStringValue(""));
  EXPECT_EQ(empty->GetKind(), XMLKIND_TEXT);
  EXPECT_STREQ(empty->GetStringValue(), "");
  EXPECT_NE(dynamic_cast<CXMLText*>(empty.get()), nullptr);

  std::unique_ptr<CXMLNode> attribute(CXMLNode::CreateAttributeWithNameWithStringValue("a", "b"));
  EXPECT_EQ(attribute->GetKind(), XMLKIND_ATTRIBUTE);
  EXPECT_STREQ(attribute->GetName(), "a");
  EXPECT_STREQ(attribute->GetStringValue(), "b");
  EXPECT_EQ(attribute->GetParent(), nullptr);
  EXPECT_NE(dynamic_cast<CXMLAttribute*>(attribute.get()), nullptr);

  std::unique_ptr<CXMLDocument> rootless(CXMLNode::CreateDocumentWithRootElement(nullptr));
  EXPECT_EQ(rootless->GetKind(), XMLKIND_DOCUMENT);
  EXPECT_EQ(rootless->GetRootElement(), nullptr);

  // An element has no value of its own. The string becomes a text child, which is why the child
  // count is 1 and GetText finds "v" there.
  std::unique_ptr<CXMLElement> valued(CXMLNode::CreateElementWithNameWithStringValue("e", "v"));
  EXPECT_EQ(valued->GetKind(), XMLKIND_ELEMENT);
  ASSERT_EQ(valued->GetChildCount(), 1u);
  EXPECT_EQ(valued->GetChildAtIndex(0)->GetKind(), XMLKIND_TEXT);
  EXPECT_EQ(valued->GetChildAtIndex(0)->GetParent(), valued.get());
  EXPECT_STREQ(valued->GetText(), "v");

  // The prefix stays part of the name as given, and the URI adds no child.
  std::unique_ptr<CXMLElement> spaced(CXMLNode::CreateElementWithNameWithURI("p:e", "urn:x"));
  EXPECT_EQ(spaced->GetKind(), XMLKIND_ELEMENT);
  EXPECT_STREQ(spaced->GetName(), "p:e");
  EXPECT_EQ(spaced->GetChildCount(), 0u);
}

// The tree is put together before the document exists, so the root has no document above it until
// the factory links it. The lookup follows parent pointers each time: from the attribute it goes
// to child, root and then the document.
TEST(XMLNode, RootDocumentWalksUpToTheDocument) {
  CXMLElement* root = CXMLNode::CreateElementWithName("root");
  CXMLElement* child = CXMLNode::CreateElementWithName("child");
  CXMLNode* attribute = CXMLNode::CreateAttributeWithNameWithStringValue("a", "1");
  CXMLNode* text = CXMLNode::CreateTextWithStringValue("t");
  child->AddAttribute(attribute);
  child->AddChild(text);
  root->AddChild(child);
  std::unique_ptr<CXMLDocument> document(CXMLNode::CreateDocumentWithRootElement(root));

  EXPECT_EQ(document->GetRootDocument(), document.get());
  EXPECT_EQ(root->GetParent(), document.get());
  EXPECT_EQ(root->GetRootDocument(), document.get());
  EXPECT_EQ(attribute->GetRootDocument(), document.get());
  EXPECT_EQ(text->GetRootDocument(), document.get());

  // Here the walk ends at an element without a parent, and the answer is null rather than the
  // topmost element.
  std::unique_ptr<CXMLElement> loose(
      ElementHolding("loose", CXMLNode::CreateTextWithStringValue("x")));
  EXPECT_EQ(loose->GetRootDocument(), nullptr);
  EXPECT_EQ(loose->GetChildAtIndex(0)->GetRootDocument(), nullptr);
  // The source hangs in a document, but its copy starts with no parent, so the caller owns it and
  // may attach it elsewhere.
  std::unique_ptr<CXMLElement> copy(child->Clone());
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetRootDocument(), nullptr);
}

// The tree is "a", then inner holding "x" and deep with "y", then "b". GetText stops at the first
// direct text child, "a", while the inner text gathers all levels in document order.
TEST(XMLElement, TextComesFromTheFirstTextChildOnly) {
  std::unique_ptr<CXMLElement> element(CXMLNode::CreateElementWithName("e"));
  element->AddChild(CXMLNode::CreateTextWithStringValue("a"));
  CXMLElement* inner = CXMLNode::CreateElementWithName("inner");
  inner->AddChild(CXMLNode::CreateTextWithStringValue("x"));
  inner->AddChild(CXMLNode::CreateElementWithNameWithStringValue("deep", "y"));
  inner->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("attr", "ignored"));
  element->AddChild(inner);
  element->AddChild(CXMLNode::CreateTextWithStringValue("b"));

  EXPECT_STREQ(element->GetText(), "a");
  EXPECT_EQ(element->GetTextString(), "a");
  EXPECT_STREQ(element->GetStringValue(), "a");
  // Equal addresses show that both getters return the same string object and not two equal copies.
  EXPECT_EQ(&element->GetStringValueString(), &element->GetTextString());
  EXPECT_EQ(element->GetFirstChildText(), element->GetChildAtIndex(0));
  // The old content shows that GetInnerText replaces what the string held, while AppendInnerText
  // adds to it: "axyb" becomes "axybaxyb". The attribute's value "ignored" appears in neither.
  std::string inner_text = "stale";
  element->GetInnerText(inner_text);
  EXPECT_EQ(inner_text, "axyb");
  element->AppendInnerText(inner_text);
  EXPECT_EQ(inner_text, "axybaxyb");

  // With an element child but no text child, the shared empty string comes back, and GetInnerText
  // still clears the caller's string.
  std::unique_ptr<CXMLElement> bare(ElementHolding("bare", CXMLNode::CreateElementWithName("c")));
  EXPECT_EQ(&bare->GetTextString(), &CXMLNode::s_NullString);
  EXPECT_EQ(bare->GetText(), CXMLNode::s_NullString.c_str());
  EXPECT_EQ(bare->GetFirstChildText(), nullptr);
  bare->GetInnerText(inner_text);
  EXPECT_EQ(inner_text, "");
}

// The first text child is looked for past a leading element and changed in place, so its position
// and the later text node stay as they were. SetStringValue on an element has the same effect as
// SetText.
TEST(XMLElement, SetTextChangesTheFirstTextChildOrAppendsOne) {
  std::unique_ptr<CXMLElement> two(CXMLNode::CreateElementWithName("two"));
  two->AddChild(CXMLNode::CreateElementWithName("lead"));
  two->AddChild(CXMLNode::CreateTextWithStringValue("first"));
  two->AddChild(CXMLNode::CreateTextWithStringValue("second"));
  two->SetText("changed");
  EXPECT_EQ(ChildNames(*two), (std::vector<std::string>{"lead", "#changed", "#second"}));
  two->SetStringValue("again");
  EXPECT_EQ(ChildNames(*two), (std::vector<std::string>{"lead", "#again", "#second"}));

  std::unique_ptr<CXMLElement> elements(CXMLNode::CreateElementWithName("elements"));
  elements->AddChild(CXMLNode::CreateElementWithName("a"));
  elements->AddChild(CXMLNode::CreateElementWithName("b"));
  // Without a text child to change, a new one goes after the existing children, not before them.
  elements->SetText("new");
  EXPECT_EQ(ChildNames(*elements), (std::vector<std::string>{"a", "b", "#new"}));
  EXPECT_EQ(elements->GetChildAtIndex(2)->GetParent(), elements.get());
}

// One counted node is a grandchild and the other a direct child, so a count of 2 shows that whole
// subtrees are deleted, not just detached.
TEST(XMLElement, SetInnerTextReplacesEveryChildAndKeepsAttributes) {
  int deleted = 0;
  std::unique_ptr<CXMLElement> element(CXMLNode::CreateElementWithName("e"));
  element->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("keep", "1"));
  element->AddChild(ElementHolding("nested", new CountedText(deleted)));
  element->AddChild(new CountedText(deleted));
  element->SetInnerText("only");
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(ChildNames(*element), (std::vector<std::string>{"#only"}));
  EXPECT_EQ(AttributeNames(*element), (std::vector<std::string>{"keep"}));
}

// Adding a second "b" to a, b, c drops the old one and appends the new one, giving a, c, b. The
// position changes, so code that relies on attribute order must not expect a replacement in place.
TEST(XMLElement, AddAttributeReplacesASameNamedOneAtTheEnd) {
  std::unique_ptr<CXMLElement> element(CXMLNode::CreateElementWithName("e"));
  for (const char* name : {"a", "b", "c"})
    element->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue(name, "old"));
  CXMLNode* replacement = CXMLNode::CreateAttributeWithNameWithStringValue("b", "new");
  element->AddAttribute(replacement);
  EXPECT_EQ(AttributeNames(*element), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(element->GetAttributes().back(), replacement);
  EXPECT_EQ(element->GetAttributeForName("b"), replacement);
  EXPECT_EQ(replacement->GetParent(), element.get());

  // Removing a name that is not there does nothing, and "B" does not match "b" because names are
  // compared with their case.
  element->RemoveAttributeForName("absent");
  element->RemoveAttributeForName("B");
  EXPECT_EQ(AttributeNames(*element), (std::vector<std::string>{"a", "c", "b"}));
  element->RemoveAttributeForName("c");
  EXPECT_EQ(AttributeNames(*element), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(element->GetAttributeForName("c"), nullptr);
  EXPECT_EQ(element->GetAttributeForName("A"), nullptr);

  // After a rename two attributes share a name: only the first one goes.
  element->GetAttributeForName("a")->SetName("b");
  // The list now holds the renamed attribute and then replacement, both called "b". The pointer
  // check below tells which one survived, as the name cannot.
  element->RemoveAttributeForName("b");
  ASSERT_EQ(element->GetAttributes().size(), 1u);
  EXPECT_EQ(element->GetAttributes()[0], replacement);
  element->RemoveAllAttributes();
  EXPECT_TRUE(element->GetAttributes().empty());
}

// The children are, from index 0: the text "item", first, other, "Item" and second. The text must
// not match by its value, "Item" differs in case, and "deep" is a grandchild, so a search for
// "item" finds first and second alone.
TEST(XMLElement, ChildLookupsScanDirectChildrenByExactName) {
  std::unique_ptr<CXMLElement> element(CXMLNode::CreateElementWithName("e"));
  EXPECT_EQ(element->GetChildAtIndex(0), nullptr);
  CXMLElement* first = CXMLNode::CreateElementWithName("item");
  CXMLElement* second = CXMLNode::CreateElementWithName("item");
  element->AddChild(CXMLNode::CreateTextWithStringValue("item"));
  element->AddChild(first);
  element->AddChild(ElementHolding("other", CXMLNode::CreateElementWithName("deep")));
  element->AddChild(CXMLNode::CreateElementWithName("Item"));
  element->AddChild(second);

  EXPECT_EQ(element->GetChildCount(), 5u);
  EXPECT_EQ(element->GetChildAtIndex(1), first);
  EXPECT_EQ(element->GetChildAtIndex(5), nullptr);
  EXPECT_EQ(element->GetChildAtIndex(1000), nullptr);
  EXPECT_EQ(element->GetFirstElementForName("item"), first);
  EXPECT_EQ(element->GetFirstElementForName("deep"), nullptr);
  EXPECT_EQ(element->GetFirstElementForName("ITEM"), nullptr);

  // The list starts with an unrelated entry to show that the call clears it before adding matches.
  // A search without matches therefore leaves it empty.
  std::vector<CXMLNode*> found{element.get()};
  element->GetElementsForName("item", found);
  EXPECT_EQ(found, (std::vector<CXMLNode*>{first, second}));
  element->GetElementsForName("nothing", found);
  EXPECT_TRUE(found.empty());
}

// The names z and a are deliberately out of alphabetical order, so a copy that sorted its
// attributes would fail. The attribute with an empty value must be copied too.
TEST(XMLElement, CloneIsADeepIndependentCopy) {
  std::unique_ptr<CXMLElement> source(CXMLNode::CreateElementWithNameWithURI("root", "urn:r"));
  source->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("z", "1"));
  source->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("a", ""));
  source->AddChild(CXMLNode::CreateTextWithStringValue("lead"));
  CXMLElement* child = CXMLNode::CreateElementWithNameWithStringValue("child", "inner");
  child->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("c", "2"));
  source->AddChild(child);

  std::unique_ptr<CXMLElement> copy(source->Clone());
  std::string before;
  source->GetInnerText(before);
  ASSERT_NE(copy.get(), source.get());
  EXPECT_EQ(copy->GetKind(), XMLKIND_ELEMENT);
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_STREQ(copy->GetName(), "root");
  EXPECT_EQ(AttributeNames(*copy), (std::vector<std::string>{"z", "a"}));
  EXPECT_STREQ(copy->GetAttributeForName("a")->GetStringValue(), "");
  EXPECT_EQ(ChildNames(*copy), (std::vector<std::string>{"#lead", "child"}));
  CXMLElement* copied_child = copy->GetFirstElementForName("child");
  ASSERT_NE(copied_child, nullptr);
  EXPECT_NE(copied_child, child);
  EXPECT_EQ(copied_child->GetParent(), copy.get());
  // Parent pointers inside the copy must lead to the copied nodes; one still pointing into the
  // source would dangle once the source is deleted.
  EXPECT_EQ(copied_child->GetAttributes()[0]->GetParent(), copied_child);
  EXPECT_STREQ(copied_child->GetAttributeForName("c")->GetStringValue(), "2");

  // The copy is changed and then destroyed before the source is read again. A node shared by the
  // two trees would show up as altered or deleted here.
  copy->SetInnerText("changed");
  copy->RemoveAllAttributes();
  copy.reset();
  std::string after;
  source->GetInnerText(after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(AttributeNames(*source), (std::vector<std::string>{"z", "a"}));

  // The factory returns a plain CXMLNode pointer, hence the cast, while Clone gives back the
  // node's own type.
  std::unique_ptr<CXMLAttribute> attribute(
      static_cast<CXMLAttribute*>(CXMLNode::CreateAttributeWithNameWithStringValue("n", "")));
  std::unique_ptr<CXMLAttribute> attribute_copy(attribute->Clone());
  EXPECT_EQ(attribute_copy->GetKind(), XMLKIND_ATTRIBUTE);
  EXPECT_STREQ(attribute_copy->GetName(), "n");
  EXPECT_STREQ(attribute_copy->GetStringValue(), "");
  std::unique_ptr<CXMLText> text(static_cast<CXMLText*>(CXMLNode::CreateTextWithStringValue("t")));
  std::unique_ptr<CXMLText> text_copy(text->Clone());
  EXPECT_EQ(text_copy->GetKind(), XMLKIND_TEXT);
  EXPECT_STREQ(text_copy->GetStringValue(), "t");
}

// The delete goes through the base type, so it depends on a virtual destructor. One counted node
// sits directly below the element and one two levels deeper, and both must be counted.
TEST(XMLElement, DeletingAnElementDeletesEveryDescendant) {
  int deleted = 0;
  CXMLElement* element = CXMLNode::CreateElementWithName("e");
  element->AddChild(new CountedText(deleted));
  element->AddChild(ElementHolding("a", ElementHolding("b", new CountedText(deleted))));
  element->AddAttribute(CXMLNode::CreateAttributeWithNameWithStringValue("x", "y"));
  delete static_cast<CXMLNode*>(element);
  EXPECT_EQ(deleted, 2);
}

// The counter tells when each root is deleted. Every root carries one counted text, and the loose
// text node adds one more, so the count ends at 4.
TEST(XMLDocument, SetRootElementOwnershipRules) {
  int deleted = 0;
  std::unique_ptr<CXMLDocument> document(
      CXMLNode::CreateDocumentWithRootElement(ElementHolding("first", new CountedText(deleted))));
  CXMLElement* first = document->GetRootElement();

  // Setting the root that is already there must keep it. Deleting the old root first would leave
  // the document with a dangling pointer, and the name is read afterwards to touch the node.
  document->SetRootElement(first);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(document->GetRootElement(), first);
  EXPECT_STREQ(first->GetName(), "first");

  CXMLElement* second = ElementHolding("second", new CountedText(deleted));
  // The document deletes the root it replaces, so pointers to first are invalid from here on.
  document->SetRootElement(second);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(document->GetRootElement(), second);
  EXPECT_EQ(second->GetParent(), document.get());
  EXPECT_EQ(second->GetChildAtIndex(0)->GetRootDocument(), document.get());

  // A text node is not a root: the old root goes, the text node stays the caller's.
  std::unique_ptr<CountedText> text(new CountedText(deleted));
  // The count rises to 2 from the second root alone. The text keeps a null parent and is still
  // owned by the unique_ptr, whose reset brings the count to 3.
  document->SetRootElement(text.get());
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(document->GetRootElement(), nullptr);
  EXPECT_EQ(text->GetParent(), nullptr);
  text.reset();
  EXPECT_EQ(deleted, 3);

  document->SetRootElement(ElementHolding("third", new CountedText(deleted)));
  // A null root deletes the present one and leaves the document empty; doing it again changes
  // nothing.
  document->SetRootElement(nullptr);
  EXPECT_EQ(deleted, 4);
  EXPECT_EQ(document->GetRootElement(), nullptr);
  document->SetRootElement(nullptr);
  EXPECT_EQ(document->GetChildCount(), 0u);
}

TEST(XMLDocument, CloneGivesAnIndependentTree) {
  int deleted = 0;
  std::unique_ptr<CXMLDocument> rootless(CXMLNode::CreateDocumentWithRootElement(nullptr));
  std::unique_ptr<CXMLDocument> rootless_copy(rootless->Clone());
  EXPECT_EQ(rootless_copy->GetKind(), XMLKIND_DOCUMENT);
  EXPECT_EQ(rootless_copy->GetRootElement(), nullptr);

  // A raw pointer, because the source is deleted by hand halfway through, while the copy has to
  // live on.
  auto* source = CXMLNode::CreateDocumentWithRootElement(
      ElementHolding("root", CXMLNode::CreateElementWithNameWithStringValue("k", "v")));
  std::unique_ptr<CXMLDocument> copy(source->Clone());
  // Added after the copy was made, so it belongs to the source alone: deleting the source counts
  // 1, and the copied root still has its single child.
  source->GetRootElement()->AddChild(new CountedText(deleted));
  delete static_cast<CXMLNode*>(source);
  EXPECT_EQ(deleted, 1);
  ASSERT_NE(copy->GetRootElement(), nullptr);
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetRootElement()->GetParent(), copy.get());
  EXPECT_EQ(copy->GetRootElement()->GetChildCount(), 1u);
  EXPECT_STREQ(copy->GetRootElement()->GetFirstElementForName("k")->GetText(), "v");
  EXPECT_EQ(copy->GetRootElement()->GetFirstElementForName("k")->GetRootDocument(), copy.get());
}

// Broken preconditions end the program through assert, naming the expression and
// the operation.
TEST(XMLElementDeathTest, BrokenPreconditionsStopTheProgram) {
  // In this style the child process starts the test program afresh and runs up to the death
  // statement, instead of carrying on from a fork of the present process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(CXMLElement&)> call;
    const char* report;
  };
  // Each report is a regular expression matched against the child's standard error, so the
  // asterisk and parentheses of the asserted code are escaped. Renaming a checked parameter or
  // rewording an assert breaks the match. SetStringValue and CreateElementWithNameWithStringValue
  // expect a report from SetText, since that is where their null is caught.
  const Case cases[] = {
      {"GetAttributeForName(null)", [](CXMLElement& e) { e.GetAttributeForName(nullptr); },
       "GetAttributeForName.*Assertion `inName' failed"},
      {"GetFirstElementForName(null)", [](CXMLElement& e) { e.GetFirstElementForName(nullptr); },
       "GetFirstElementForName.*Assertion `inName' failed"},
      {"GetElementsForName(null)",
       [](CXMLElement& e) {
         std::vector<CXMLNode*> list;
         e.GetElementsForName(nullptr, list);
       },
       "GetElementsForName.*Assertion `inName' failed"},
      {"RemoveAttributeForName(null)", [](CXMLElement& e) { e.RemoveAttributeForName(nullptr); },
       "RemoveAttributeForName.*Assertion `name' failed"},
      {"AddAttribute(null)", [](CXMLElement& e) { e.AddAttribute(nullptr); },
       "AddAttribute.*Assertion `dynamic_cast<CXMLAttribute\\*>\\(inAtt\\)' failed"},
      {"AddAttribute(text)",
       [](CXMLElement& e) { e.AddAttribute(CXMLNode::CreateTextWithStringValue("t")); },
       "AddAttribute.*Assertion `dynamic_cast<CXMLAttribute\\*>\\(inAtt\\)' failed"},
      {"AddAttribute(uninitialised attribute)",
       [](CXMLElement& e) { e.AddAttribute(new CXMLAttribute()); },
       "AddAttribute.*Assertion `inAtt->GetKind\\(\\)==XMLKIND_ATTRIBUTE' failed"},
      {"AddChild(null)", [](CXMLElement& e) { e.AddChild(nullptr); },
       "AddChild.*Assertion `inChild' failed"},
      {"SetText(null)", [](CXMLElement& e) { e.SetText(nullptr); },
       "SetText.*Assertion `text' failed"},
      {"SetStringValue(null)", [](CXMLElement& e) { e.SetStringValue(nullptr); },
       "SetText.*Assertion `text' failed"},
      {"CreateElementWithNameWithStringValue(null)",
       [](CXMLElement&) { CXMLNode::CreateElementWithNameWithStringValue("e", nullptr); },
       "SetText.*Assertion `text' failed"},
      {"SetInnerText(null)", [](CXMLElement& e) { e.SetInnerText(nullptr); },
       "SetInnerText.*Assertion `text' failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CXMLElement> element(CXMLNode::CreateElementWithName("e"));
    // The call runs in the child process, so it neither changes this element nor leaks here the
    // nodes that some cases create.
    EXPECT_DEATH(c.call(*element), c.report);
  }
}

TEST(XMLElementDeathTest, AssertReportNamesTheSourceFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<CXMLElement> element(CXMLNode::CreateElementWithName("e"));
  // The line number is left open, so edits to the source file do not break the test, but the path
  // must appear as written here.
  EXPECT_DEATH(element->AddChild(nullptr), "PKLStandard/Common/CXMLElement.cpp:[0-9]+: .*AddChild");
}
