/*
 * Turns a key into built-in text, parsing the matching table afresh on each call.
 */
#include "PKLPlatform/Bundle/PKLDefaultStringsTables.h"

#include "PKLPlatform/Bundle/PKLLanguage.h"
#include "PKLPlatform/Bundle/PKLStringsTable.h"

namespace veltomark_pkl {

std::string PKLDefaultLocalizedString(const std::string& inKey) {
  // The first match ends the search, so a key missing there is not sought in later languages.
  for (const std::string& language : PKLPreferredLanguages()) {
    for (const PKLDefaultStringsTable& table : PKLDefaultStringsTables()) {
      if (language == table.language)
        return PKLStringsTable::parse(std::string(table.text())).lookup(inKey).value_or(inKey);
    }
  }
  return inKey;
}

}  // namespace veltomark_pkl
