/*
 * Builds a binary record from an entry id and a path and writes it into a named stream of a file.
 * Write and WriteOnto both go through Store, which checks the id, notes the file's time if it must
 * stay, encodes the record and writes it. They differ in the file that carries the record and in
 * whether its time is restored.
 */
#include "sync/LocalFileID.h"

#include <cerrno>
#include <cstdint>
#include <optional>

#include "common/File.h"
#include "common/Text.h"
#include "sync/LogReceiver.h"

namespace HVXSync {
namespace {

// Low byte first whatever the machine's byte order: unit 0x0041 becomes 41 00.
void AppendUnits(std::string& bytes, const std::u16string& units) {
  for (const char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
}

std::string Encode(const std::u16string& entryId, const std::wstring& path) {
  const std::u16string pathUnits = Common::ToUtf16(path);
  std::string bytes;
  // Exact size: a 36-unit id and a 10-unit path take 72 + 4 + 20 = 96 bytes.
  bytes.reserve(entryId.size() * 2 + 4 + pathUnits.size() * 2);
  AppendUnits(bytes, entryId);
  const auto length = static_cast<std::uint32_t>(pathUnits.size());
  // Counts UTF-16 units, not bytes: 300 units are written as 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((length >> shift) & 0xFF);
  AppendUnits(bytes, pathUnits);
  return bytes;
}

// The volume keeps no extended attributes (50), or refuses them to this file (EPERM).
bool IsRecordRefused(const Common::ExFile& e) {
  // Error 5 alone is not enough; with another errno it counts as a real failure and Store throws
  // it on.
  return e.GetError() == 50 || (e.GetError() == 5 && e.GetErrno() == EPERM);
}

}  // namespace

std::shared_ptr<LocalFileID> LocalFileID::Create(const std::wstring& path) {
  return std::shared_ptr<LocalFileID>(new LocalFileID(path));
}

std::wstring LocalFileID::GetStreamPath() const { return m_path + L":" + kStreamName; }

void LocalFileID::Write(const std::wstring& entryId, Common::LogReceiver* log) { Store(m_path, entryId, true, log); }

void LocalFileID::WriteOnto(const std::wstring& carrier, const std::wstring& entryId, Common::LogReceiver* log) {
  Store(carrier, entryId, false, log);
}

void LocalFileID::Store(const std::wstring& target, const std::wstring& entryId, bool keepTime,
                        Common::LogReceiver* log) {
  const std::u16string idUnits = Common::ToUtf16(entryId);
  // Returns before a file is opened, so the target stays untouched.
  if (idUnits.size() != kEntryIdLength) return;

  using Common::File;
  std::optional<Common::DateTime> modified;
  // The time must be read before the stream is written. This stands outside the try block, so a
  // failure to open the file is thrown whatever its code, and the handle is closed before the
  // stream is opened.
  if (keepTime) {
    File file(target, File::ReadAccess | File::ShareRead | File::ShareWrite | File::ShareDelete);
    modified = file.GetModificationTime();
  }
  // The record holds m_path even when target is a carrier, so it already fits the name the carrier
  // is moved to.
  const std::string bytes = Encode(idUnits, m_path);
  try {
    // CreateAlways replaces an earlier record whole, so no tail of a longer one remains.
    File stream(target, kStreamName, File::WriteAccess | File::CreateAlways | File::ShareRead);
    stream.Write(bytes.data(), bytes.size());
    stream.Finish();
    // Writing a stream may touch the file's time; the download's time must stay.
    if (modified) stream.SetModificationTime(*modified);
  } catch (const Common::ExFile& e) {
    if (!IsRecordRefused(e)) throw;
    // The id is a tag for tools, not needed by the sync: a finished download stays finished without it.
    if (log != nullptr) {
      log->Receive(CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Debug, m_path, std::wstring(),
                                          L"No file id record on \"" + m_path + L"\": " + e.GetSystemText()));
    }
  }
}

}  // namespace HVXSync
