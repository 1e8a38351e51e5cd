#include "common/JsonFile.h"

#include <vector>

#include "common/File.h"
#include "common/FileUtils.h"
#include "platform/FileSync.h"

namespace Common {
namespace {

constexpr std::uint64_t kMaxJsonFileSize = 262144;

}  // namespace

void SaveToJsonFile(const std::wstring& path, ClassSerializatorBase& serializer) {
  const std::wstring temporary = path + L".tmp";
  {
    File file(temporary, File::WriteAccess | File::ShareRead | File::CreateAlways);
    OutArchiveJSON archive(file);
    OutObjectScope scope(archive);
    serializer.Save(scope);
  }
  // Without this, a crash soon after the move can leave an empty file under the path on ext4 and others:
  // the rename may reach the disk before the data does.
  if (const DWORD error = Platform::FlushFileToDisk(temporary); error != 0) {
    throw ExFile(ExFile::Write, temporary, error);
  }
  FileUtils::MoveFile(temporary, path, true, false);
}

bool LoadFromJsonFile(const std::wstring& path, ClassSerializatorBase& serializer) {
  std::vector<char> text;
  try {
    File file(path, File::ReadAccess | File::ShareRead);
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
