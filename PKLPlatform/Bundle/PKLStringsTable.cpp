#include "PKLPlatform/Bundle/PKLStringsTable.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "PKLPlatform/Bundle/PKLBundleFile.h"
#include "PKLPlatform/Bundle/PKLBundleLayout.h"

namespace veltomark_pkl {

namespace {

// Holds a reference, so the text must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& inText) : m_Text(inText) {
    if (m_Text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_Pos = 3;
  }

  bool atEnd() const { return m_Pos >= m_Text.size(); }

  // Skips blanks and comments; false on a comment that never ends.
  bool skipSpace() {
    while (m_Pos < m_Text.size()) {
      char c = m_Text[m_Pos];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++m_Pos;
      } else if (m_Text.compare(m_Pos, 2, "//") == 0) {
        std::string::size_type end = m_Text.find('\n', m_Pos);
        m_Pos = end == std::string::npos ? m_Text.size() : end + 1;
      } else if (m_Text.compare(m_Pos, 2, "/*") == 0) {
        std::string::size_type end = m_Text.find("*/", m_Pos + 2);
        if (end == std::string::npos) {
          m_Pos = m_Text.size();
          return false;
        }
        m_Pos = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool expect(char inChar) {
    if (!skipSpace() || atEnd() || m_Text[m_Pos] != inChar) return false;
    ++m_Pos;
    return true;
  }

  bool peek(char inChar) { return skipSpace() && !atEnd() && m_Text[m_Pos] == inChar; }

  // Nothing means no opening quote, or a text that ends before the closing one. Line breaks inside
  // the quotes are kept.
  std::optional<std::string> quoted() {
    if (!expect('"')) return std::nullopt;
    std::string out;
    while (m_Pos < m_Text.size()) {
      char c = m_Text[m_Pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_Pos >= m_Text.size()) break;
      char e = m_Text[m_Pos++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        default:
          out += e;
          break;
      }
    }
    return std::nullopt;
  }

  // Moves past the line the reader stands on.
  void skipLine() {
    std::string::size_type end = m_Text.find('\n', m_Pos);
    m_Pos = end == std::string::npos ? m_Text.size() : end + 1;
  }

  std::string::size_type position() const { return m_Pos; }
  void setPosition(std::string::size_type inPos) { m_Pos = inPos; }

 private:
  const std::string& m_Text;
  std::string::size_type m_Pos = 0;
};

}  // namespace

PKLStringsTable PKLStringsTable::parse(const std::string& inText, int* outBadEntries) {
  PKLStringsTable table;
  int bad = 0;
  Reader reader(inText);
  for (;;) {
    if (!reader.skipSpace()) {
      ++bad;  // a comment that never ends swallows the rest
      break;
    }
    if (reader.atEnd()) break;
    std::string::size_type start = reader.position();
    std::optional<std::string> key = reader.quoted();
    std::optional<std::string> value;
    if (key) {
      // The short form "KEY"; has its key as its value. This only peeks, because the check below
      // consumes the semicolon for both forms.
      if (reader.peek(';')) {
        value = key;
      } else if (reader.expect('=')) {
        value = reader.quoted();
      }
    }
    if (value && reader.expect(';')) {
      table.m_Entries[*key] = *value;
      continue;
    }
    ++bad;
    // A missing quote can carry the reader into later lines, so it goes back before skipping. With
    // "A" = "x; on one line and "B" = "y"; on the next, the value of A runs up to the quote before
    // B and no semicolon follows; only the first line is dropped and B is still read.
    reader.setPosition(start);
    reader.skipLine();
  }
  if (outBadEntries) *outBadEntries = bad;
  return table;
}

CResult<PKLStringsTable> PKLStringsTable::readFile(const std::string& inPath) {
  CResult<std::string> text = PKLReadBundleText(inPath, PKLBundleLayout::kTextFileLimit);
  if (!text) return text.failure();
  return parse(*text);
}

std::optional<CFailure> PKLStringsTable::writeNewFile(const std::string& inResources,
                                                      const std::string& inLanguage,
                                                      std::string_view inText) {
  const std::string table = PKLBundleLayout::stringsTable(inResources, inLanguage);
  int bad = 0;
  parse(std::string(inText), &bad);
  if (bad > 0)
    return CFailure(CFailureKind::system, 0, table,
                    std::to_string(bad) + " entries would not be read");
  const std::string folder = PKLBundleLayout::languageFolder(inResources, inLanguage);
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    return CFailure(CFailureKind::system, errno, folder);
  return PKLWriteNewBundleFile(table, inText, 0644);
}

std::optional<std::string> PKLStringsTable::lookup(const std::string& inKey) const {
  auto found = m_Entries.find(inKey);
  if (found == m_Entries.end()) return std::nullopt;
  return found->second;
}

}  // namespace veltomark_pkl
