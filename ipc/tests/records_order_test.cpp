#include "ipc/records/Utf16Order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/Text.h"

namespace HVXClient::Records {
namespace {

// The reference: the texts' UTF-16 forms compared unit by unit.
bool ByUtf16Units(const std::wstring& a, const std::wstring& b) { return Common::ToUtf16(a) < Common::ToUtf16(b); }

TEST(Utf16Less, SortsLikeUtf16CodeUnits) {
  std::vector<std::wstring> texts = {
      L"",           L"a",           L"ab",      L"b",           L"\uD7FF",
      L"\uE000",     L"\uFF01",      L"\uFFFF",  L"\U00010000",  L"\U0001F600",
      L"\U0010FFFF", L"a\U0001F600", L"a\uFF01", L"\U0001F600a", L"\U0001F600\U0001F601"};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      EXPECT_EQ(Utf16Less()(a, b), ByUtf16Units(a, b)) << Common::ToUtf8(a) << " vs " << Common::ToUtf8(b);
    }
  }
}

TEST(Utf16Less, PutsCharactersBeyondTheBmpBeforeTheUpperBmp) {
  std::vector<std::wstring> texts = {L"\uFF01", L"\U0001F600", L"z"};
  std::sort(texts.begin(), texts.end(), Utf16Less());
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"z", L"\U0001F600", L"\uFF01"}));
}

}  // namespace
}  // namespace HVXClient::Records
