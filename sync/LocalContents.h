#pragma once
// Reading a local file's contents as one state of the file: what is sent, compared or recorded is what the
// file held in one state, never bytes of two saves. The file's stamp (LocalItemLook) is taken when it is
// opened and again once its last byte was read; a file that changed in between (its size, either time or
// its change time moved: a program wrote it meanwhile) was not read as one state, and the read fails with
// ExChangedWhileRead.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/ContentDigest.h"
#include "common/Exception.h"
#include "common/File.h"
#include "sync/LocalItemLook.h"

namespace HVXSync {

// A local file changed while its contents were read.
class ExChangedWhileRead final : public Common::ExceptionImpl<ExChangedWhileRead, Common::Exception> {
 public:
  explicit ExChangedWhileRead(std::wstring path) : m_path(std::move(path)) {}
  const std::wstring& GetPath() const { return m_path; }
  const char* what() const noexcept override { return "ExChangedWhileRead"; }

 private:
  std::wstring m_path;
};

// Whether the failure is, or holds, an ExChangedWhileRead.
bool ChangedWhileRead(const Common::Exception& failure);

// The body of an upload: the open file, read from its start to the size it had when opened, its bytes
// digested in order as they go. Once the last byte is read, the file is looked at again: a file that changed
// since it was opened fails that read with ExChangedWhileRead, so the request never ends and the service
// never keeps bytes of two saves as a version (the transport aborts a request whose body fails). A piece
// read again after a failed send is read again from the file, and must be the same.
//
// Threads: read by the transport's thread while the upload runs; Opened and Digest are for the executor's
// worker, before the upload begins and after it has ended.
class GuardedFileBody final : public Common::IReadWithSize {
 public:
  // Looks at the open file now.
  explicit GuardedFileBody(std::shared_ptr<Common::File> file);

  std::size_t Read(void* buffer, std::size_t n) override;
  void Seek(std::uint64_t position) override;
  // The size the file had when it was opened.
  std::uint64_t GetSize() override { return m_opened.Stamp().size; }

  // The file as it was opened.
  const LocalItemLook& Opened() const { return m_opened; }
  // Once every byte was read from one state of the file: the digest of those bytes; none before, and none
  // when a piece was skipped.
  const std::optional<Common::ContentDigest::Value>& Digest() const { return m_digest; }

 private:
  const std::shared_ptr<Common::File> m_file;
  const LocalItemLook m_opened;
  Common::ContentDigest m_digester;
  std::uint64_t m_position = 0;
  std::uint64_t m_digestedUpTo = 0;
  bool m_gap = false;  // a piece was skipped: the digest is not of the whole file
  std::optional<Common::ContentDigest::Value> m_digest;
};

// Bytes held in memory as an upload's body (a file read whole before the call).
class BytesBody final : public Common::IReadWithSize {
 public:
  explicit BytesBody(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::size_t Read(void* buffer, std::size_t n) override;
  void Seek(std::uint64_t position) override { m_position = std::min<std::uint64_t>(position, m_bytes.size()); }
  std::uint64_t GetSize() override { return m_bytes.size(); }

 private:
  const std::string m_bytes;
  std::uint64_t m_position = 0;
};

// The whole contents of the open file, read as one state of it, with their digest and the file's stamp
// when opened. Throws ExChangedWhileRead when the file changed while it was read, Common::ExFile when it
// cannot be read.
struct WholeContents {
  LocalItemLook opened;
  std::string bytes;
  Common::ContentDigest::Value digest{};
};
WholeContents ReadWholeContents(Common::File& file);

// The digest of the contents of the file at the path, read as one state of it, and that state; none when
// the file cannot be opened or read. Throws ExChangedWhileRead when the file changed while it was read.
struct ContentsDigest {
  LocalItemLook read;
  Common::ContentDigest::Value digest{};
};
std::optional<ContentsDigest> DigestContents(const std::wstring& path);

}  // namespace HVXSync
