#pragma once
// The service's entry id on a downloaded file: the record ":hvxid", a named stream of the file (an
// extended attribute on Linux), written on the download before it is moved into place. Nothing in the
// system reads it; it tags the file for tools that look.
//
// Layout, little-endian, no header: the entry id as exactly 36 UTF-16 code units (72 bytes), the number L
// of UTF-16 code units of the file's path (4 bytes), the path as given to Create in UTF-16 (2 L bytes).

#include <memory>
#include <string>

namespace Common {
class LogReceiver;
}

namespace HVXSync {

class LocalFileID {
 public:
  // The name of the named stream.
  static constexpr const wchar_t* kStreamName = L"hvxid";
  // The length of an entry id, in UTF-16 code units.
  static constexpr std::size_t kEntryIdLength = 36;

  static std::shared_ptr<LocalFileID> Create(const std::wstring& path);
  virtual ~LocalFileID() = default;

  // The file's path followed by ":hvxid", for log texts.
  std::wstring GetStreamPath() const;
  // Writes the record, keeping the file's last-write time. An id of another length writes nothing. A volume
  // that keeps no extended attributes (or refuses them to this file) gets no record: the log (may be null)
  // hears of it at debug level, and the call succeeds. Other failures throw Common::ExFile.
  void Write(const std::wstring& entryId, Common::LogReceiver* log = nullptr);
  // Writes the record of the file this names onto `carrier`, a file that is then moved to that name, which
  // keeps it: a download gets its record before it takes its place. The carrier's time is not kept (the
  // caller sets it afterwards). Refused records and failures as for Write.
  void WriteOnto(const std::wstring& carrier, const std::wstring& entryId, Common::LogReceiver* log = nullptr);

 private:
  void Store(const std::wstring& target, const std::wstring& entryId, bool keepTime, Common::LogReceiver* log);

  explicit LocalFileID(std::wstring path) : m_path(std::move(path)) {}

  std::wstring m_path;
};

}  // namespace HVXSync
