/*
 * Looks up a bundle's text and fills in a value.
 */
#include "PKLCore/Linux/Classes/PKLLocalizedText.h"

#include "PKLPlatform/Bundle/PKLBundle.h"
#include "PKLStandard/Common/CShownText.h"

namespace veltomark_pkl {

std::string PKLFilledText(const PKLBundle& inBundle, const char* inKey,
                          const std::string& inValue) {
  std::string text = inBundle.localizedStringForKey(inKey);
  const std::string::size_type at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, inValue);
  // Runs after the replacement, so the value is converted too; only the first "%@" was filled.
  return CShownText(text, true);
}

}  // namespace veltomark_pkl
