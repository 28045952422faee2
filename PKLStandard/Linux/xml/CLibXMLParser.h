// The parser on libxml2: reads XML files and text into the object model and writes
// the model out as pretty-printed UTF-8 XML. It keeps no state between calls.
//
// Reading never touches anything but the given file or text: no external entity,
// external DTD or network access (the process's libxml2 entity loader refuses
// every request made while this parser reads), and entity expansion stays within
// libxml2's amplification limits. Names keep their namespace prefix
// ("prefix:local"); names and values arrive as UTF-8 whatever the file's encoding;
// comments, processing instructions and namespace declarations are left out; a
// CDATA section becomes a text child; whitespace between elements arrives as text
// children.
//
// Writing gives the XML declaration (version "1.0", encoding "UTF-8") and the root
// element, pretty-printed, empty elements in the compact form, every carriage
// return as "&#xD;". Only element and text children are written, and of two
// attributes with the same name (possible after a rename) only the later one. A document
// without root element has no XML text, and neither has one that XML cannot carry
// (a name that is not an XML name, bytes that are not UTF-8, a character XML 1.0
// does not allow, such as U+0001): then the string becomes empty and the file is
// left as it was.
#pragma once

#include <string>
#include <string_view>

#include "PKLStandard/Common/CXMLParser.h"

namespace veltomark_pkl {

class CXMLNode;

class CLibXMLParser : public CXMLParser {
 public:
  // Initialises libxml2 once per process (never cleaned up: other documents may
  // still be in use when a parser goes).
  CLibXMLParser();
  ~CLibXMLParser() override;

  CXMLDocument* CreateXMLDocumentWithPath(const char* path) override;
  CXMLDocument* CreateXMLDocumentWithXMLContents(const char* contents) override;
  // Writes a temporary file beside path and renames it over path (a symbolic link
  // at path is replaced, not followed); an existing file keeps its permission
  // bits, a new one gets 0644 less the umask. On failure no temporary file remains.
  void WriteXMLDocumentToFile(CXMLDocument* document, const char* path) override;
  void WriteXMLDocumentToString(CXMLDocument* document, std::string& out) override;

  // Converts a libxml2 document, element, attribute, text or CDATA node (and its
  // subtree) into a new model node owned by the caller; null for any other kind
  // and for null.
  CXMLNode* CreateCXMLNodeWithXmlNode(void* node);
  // Converts a model node (and its subtree) into a new libxml2 node: a document
  // for a document, an element, an attribute not attached to any element, or a
  // text node; null for any other kind. The caller frees it with the libxml2 free
  // operation of its kind (xmlFreeDoc, xmlFreeNode, xmlFreeProp).
  void* CreateXmlNodeWithCXMLNode(CXMLNode* node);

  // A new document read from bytes already in memory, in the encoding their
  // declaration or byte-order mark names (UTF-8 when neither does), as a file is read;
  // owned by the caller, null when they are not well-formed XML. For callers that
  // must bound what they read before parsing it.
  CXMLDocument* CreateXMLDocumentWithBytes(std::string_view inBytes);

 private:
  // Bytes in memory read in inEncoding (nullptr: as the bytes declare) with libxml2's
  // options besides the usual ones.
  CXMLDocument* ReadMemory(std::string_view inBytes, const char* inEncoding, int inMoreOptions);
};

}  // namespace veltomark_pkl
