/*
 * Packs the facts of a file name conflict into a flat list of texts and unpacks them again.
 * ForCopy and ForUpload write the list and Read takes it apart by position, so a change of order
 * on one side must be made on the other.
 */
#include "manager/core/FileConflictTexts.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "common/Text.h"

namespace HVXUi {

namespace {

void AddFile(std::vector<std::wstring>& texts, const HVXClient::Records::DirEntry& entry) {
  texts.push_back(std::to_wstring(entry.size));
  texts.push_back(Common::ToWString(entry.modifyTime));
}

// A size or time that does not read is shown as the dialog shows a file it cannot read: 0 and the zero time.
FileConflict::File ReadFile(const std::vector<std::wstring>& texts, std::size_t at) {
  FileConflict::File file;
  // A list that is too short gives the default file: with five texts the source, read at 4, would
  // need six.
  if (texts.size() < at + 2) {
    return file;
  }
  const std::string digits = Common::ToUtf8(texts[at]);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), file.size);
  // The whole text must be a number: "12x" stops early, an overlong number reports an error, and
  // "-5" parses but is refused. Each gives 0.
  if (error != std::errc() || end != digits.data() + digits.size() || file.size < 0) {
    file.size = 0;
  }
  try {
    file.time = Common::DateTime(texts[at + 1]);
  } catch (const std::exception&) {
    file.time = Common::DateTime();
  }
  return file;
}

}  // namespace

std::vector<std::wstring> FileConflict::ForCopy(const HVXClient::Records::DirEntry& source,
                                                const HVXClient::Records::DirEntry& existing) {
  std::vector<std::wstring> texts{source.entryName, existing.entryName};
  // The existing file comes first although the source's name leads, as Read expects it at 2 and
  // the source at 4.
  AddFile(texts, existing);
  AddFile(texts, source);
  return texts;
}

std::vector<std::wstring> FileConflict::ForUpload(const HVXClient::Records::DirEntry& existing,
                                                  const std::wstring& localPath) {
  std::vector<std::wstring> texts{existing.entryName, localPath};
  AddFile(texts, existing);
  return texts;
}

std::optional<FileConflict> FileConflict::Read(const std::vector<std::wstring>& texts) {
  if (texts.size() < 2) {
    return std::nullopt;
  }
  FileConflict conflict;
  // Exactly four texts mean an upload; any other count from two up is read as a copy.
  conflict.kind = texts.size() == 4 ? kUpload : kCopy;
  conflict.sourceName = texts[0];
  conflict.existingNameOrPath = texts[1];
  conflict.existing = ReadFile(texts, 2);
  if (conflict.kind == kCopy) {
    conflict.source = ReadFile(texts, 4);
  }
  return conflict;
}

}  // namespace HVXUi
