/*
 * Rewrites a bundle's Info.plist as a whole: its entries are read and copied one by one into a new
 * list, the key in question is left out or given its new value, and the list is written where the
 * old file was. Forgetting the payload size is two such rewrites in a row.
 */
#include "tests/support/InfoEdit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "PKLPlatform/Bundle/PKLBundleLayout.h"
#include "PKLPlatform/Bundle/PKLPropertyList.h"
#include "tests/support/TestSupport.h"

using veltomark_pkl::PKLBundleLayout;
using veltomark_pkl::PKLPropertyList;

namespace pkltest {

void SetInfoValue(const std::string& inBundle, const std::string& inKey,
                  const std::optional<std::string>& inValue) {
  const std::string path = PKLBundleLayout(inBundle).infoPlist();
  veltomark_pkl::CResult<PKLPropertyList> info = PKLPropertyList::readFile(path);
  ASSERT_TRUE(info) << info.failure().Line();
  PKLPropertyList edited;
  for (const auto& [key, value] : info->entries()) {
    if (key == inKey) continue;
    if (value.kind == PKLPropertyList::Kind::boolean)
      edited.setBool(key, value.text == "true");
    else if (value.kind == PKLPropertyList::Kind::array)
      edited.setArray(key, info->arrayForKey(key).value_or(std::vector<std::string>{}));
    else
      edited.setString(key, value.text);
  }
  // The loop skipped the old entry, so this replaces a value or adds a key that was absent.
  if (inValue) edited.setString(inKey, *inValue);
  // Reached only once the edited list is complete: a failed read has returned above with the file
  // untouched.
  ASSERT_EQ(unlink(path.c_str()), 0);
  std::optional<veltomark_pkl::CFailure> failure = edited.writeNewFile(path);
  ASSERT_FALSE(failure) << failure->Line();
}

void ForgetPayloadSize(const std::string& inBundle) {
  SetInfoValue(inBundle, PKLBundleLayout::kPayloadBytesKey, std::nullopt);
  SetInfoValue(inBundle, PKLBundleLayout::kPayloadEntriesKey, std::nullopt);
}

}  // namespace pkltest
