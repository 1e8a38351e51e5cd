#include "common/JsonFile.h"

#include <memory>
#include <random>
#include <vector>

#include "common/File.h"
#include "common/FileUtils.h"
#include "common/Hex.h"
#include "platform/FileSync.h"

namespace Common {
namespace {

constexpr std::uint64_t kMaxJsonFileSize = 262144;
constexpr int kTemporaryNameAttempts = 8;

// "<path>.<16 hexadecimal digits>.tmp": beside the record, so the move stays on one file system, and of its
// own, so saves of one record at the same time never write the same file.
std::wstring RandomTemporaryName(const std::wstring& path) {
  std::random_device random;
  std::uint64_t number = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  std::wstring digits(16, L'0');
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, number >>= 4) {
    *digit = HexDigitChar(static_cast<unsigned>(number));
  }
  return path + L"." + digits + L".tmp";
}

// Creates a temporary file of its own for one save; `temporary` receives its name.
std::unique_ptr<File> CreateTemporaryFile(const std::wstring& path, std::wstring& temporary) {
  for (int attempt = 1;; ++attempt) {
    temporary = RandomTemporaryName(path);
    try {
      return std::make_unique<File>(temporary, File::WriteAccess | File::ShareRead | File::CreateNew);
    } catch (const ExFile& e) {
      if (!e.IsAlreadyExists() || attempt == kTemporaryNameAttempts) throw;
    }
  }
}

void WriteAndReplace(const std::wstring& path, ClassSerializatorBase& serializer, std::unique_ptr<File> file,
                     const std::wstring& temporary) {
  {
    OutArchiveJSON archive(*file);
    OutObjectScope scope(archive);
    serializer.Save(scope);
  }
  file.reset();
  // Without this, a crash soon after the move can leave an empty file under the path on ext4 and others:
  // the rename may reach the disk before the data does.
  if (const DWORD error = Platform::FlushFileToDisk(temporary); error != 0) {
    throw ExFile(ExFile::Write, temporary, error);
  }
  FileUtils::MoveFile(temporary, path, true, false);
}

}  // namespace

void SaveToJsonFile(const std::wstring& path, ClassSerializatorBase& serializer) {
  std::wstring temporary;
  std::unique_ptr<File> file = CreateTemporaryFile(path, temporary);
  try {
    WriteAndReplace(path, serializer, std::move(file), temporary);
  } catch (...) {
    FileUtils::TryDeleteFile(temporary);
    throw;
  }
}

bool LoadFromJsonFile(const std::wstring& path, ClassSerializatorBase& serializer) {
  std::vector<char> text;
  try {
    // Saves replace the file while it is read: the read keeps the whole file it opened.
    File file(path, File::ReadAccess | File::ShareRead | File::ShareDelete);
    const std::uint64_t size = file.GetSize();
    if (size > kMaxJsonFileSize) throw ExFile(ExFile::Read, path, 0);
    text.resize(static_cast<std::size_t>(size));
    file.ReadFull(text.data(), text.size());
  } catch (const ExSystemError& e) {
    if (e.IsNotFound()) return false;
    throw;
  }
  const JsonRoot root = JsonRoot::Parse(text);
  InArchiveJSON archive(root.Get(), InArchiveJSON::MissingKeyIsNoError | InArchiveJSON::IgnoreConversionErrors);
  InObjectScope scope(archive);
  serializer.Load(scope);
  return true;
}

}  // namespace Common
