// The reader and writer between XML text and the object model, and the process's
// one default parser. A parser keeps no state between calls. GetDefaultParser and
// Finalize take no lock: they must not run on two threads at once, and no thread
// may use the parser while another calls Finalize.
#pragma once

#include <string>

namespace veltomark_pkl {

class CXMLDocument;

class CXMLParser {
 public:
  virtual ~CXMLParser();

  // A new document read from the UTF-8 path, owned by the caller; null when the
  // file cannot be read or is not well-formed XML.
  virtual CXMLDocument* CreateXMLDocumentWithPath(const char* path) = 0;
  // The same for UTF-8 XML text in memory.
  virtual CXMLDocument* CreateXMLDocumentWithXMLContents(const char* contents) = 0;
  // Write document as UTF-8 XML; the document is only read and stays the caller's.
  // The file variant replaces the file as a whole or leaves it as it was, and
  // reports nothing; the string variant replaces out.
  virtual void WriteXMLDocumentToFile(CXMLDocument* document, const char* path) = 0;
  virtual void WriteXMLDocumentToString(CXMLDocument* document, std::string& out) = 0;

  // Makes the default parser on first use; never null. Callers fetch it anew for
  // every call and keep no pointer to it.
  static CXMLParser* GetDefaultParser();
  // Deletes the default parser, if any; the next GetDefaultParser makes a new one.
  // Documents made earlier stay valid.
  static void Finalize();

  // Owns the default parser when non-null. Only the two operations above change it.
  static CXMLParser* s_DefaultParser;
};

}  // namespace veltomark_pkl
