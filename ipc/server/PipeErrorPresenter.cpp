#include "ipc/server/PipeErrorPresenter.h"

#include "common/Text.h"
#include "ipc/AppStrings.h"

namespace {

// The text-less fallback when even the failure's text cannot be made.
constexpr unsigned kStrCannotPerform = 2062;

}  // namespace

std::wstring PipeErrorPresenter::TextFor(const std::exception& failure) {
  try {
    return UserText(failure);
  } catch (const std::exception& formatting) {
    try {
      return UserText(formatting);
    } catch (const std::exception&) {
      return LoadAppString(kStrCannotPerform);
    }
  }
}

std::wstring PlainPipeErrors::UserText(const std::exception& failure) { return Common::FromUtf8(failure.what()); }
