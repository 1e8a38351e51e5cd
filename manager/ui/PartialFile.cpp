/*
 * Creates a uniquely named file next to the target, lends it out for writing, and ends by moving
 * it onto the target or by deleting it. m_done records that the path is no longer this object's to
 * delete, so the destructor, which runs Discard, leaves a committed file alone. CloseFile does not
 * set it: a closed file still awaits Commit or Discard.
 */
#include "manager/ui/PartialFile.h"

#include <atomic>
#include <utility>

#include "common/Exception.h"
#include "common/FileUtils.h"
#include "platform/Account.h"
#include "platform/SystemError.h"

namespace HVXUi {

namespace {

// Tried names per file before giving up; a clash needs a partial file of another download of this
// process or of a crashed one with the same number.
constexpr int kNameAttempts = 100;

std::wstring PartialName(unsigned number) {
  return L".hvx-download-" + std::to_wstring(Platform::ProcessHandle::Current().GetProcessId()) + L"-" +
         std::to_wstring(number) + L".part";
}

}  // namespace

PartialFile::PartialFile(std::wstring target) : m_target(std::move(target)) {
  static std::atomic<unsigned> lastNumber{0};
  const std::wstring folder = Common::FileUtils::GetParentPath(m_target);
  for (int attempt = 0;; ++attempt) {
    const std::wstring path = Common::FileUtils::JoinPath(folder, PartialName(++lastNumber), L'/');
    try {
      m_file = std::make_unique<Common::File>(path, Common::File::WriteAccess | Common::File::ShareRead |
                                                        Common::File::OverlappedIo | Common::File::CreateNew);
      m_path = path;
      return;
    } catch (const Common::ExFile& failure) {
      // A name that exists already costs one attempt and the next number is tried; the hundredth
      // clash, or a different failure at once, goes to the caller.
      if (failure.GetError() != Platform::kErrorFileExists || attempt + 1 >= kNameAttempts) {
        throw;
      }
    }
  }
}

PartialFile::~PartialFile() { Discard(); }

void PartialFile::Commit(bool replace) {
  m_file.reset();
  try {
    Common::FileUtils::MoveFile(m_path, m_target, replace, false);
  } catch (...) {
    Discard();
    throw;
  }
  m_done = true;
}

void PartialFile::Discard() {
  m_file.reset();
  if (!m_done) {
    m_done = true;
    Common::FileUtils::TryDeleteFile(m_path);
  }
}

}  // namespace HVXUi
