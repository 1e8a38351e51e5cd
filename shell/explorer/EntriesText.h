#pragma once
// The text that carries entries of the tree in a data object (the private "HVXZAVIDAZI_ENTRIES_DATA_FORMAT"):
// fields each followed by "|", the last one too: the source folder's display path, its filespace id, its
// path in the filespace, then one entry name per field in the order of the selection. Two entries give
// five fields: "HVX://A/fs/docs|fs-1|/docs/|a.txt|b.txt|".
//
// A "|" or "\" inside a field is written with a "\" before it ("a|b" as "a\|b"), so every name arrives as
// it was, whatever it holds; a field without either is written as it is.
//
// Reading takes the fields one after the other; a field is complete only with its "|". When one of the
// first three is missing, those read so far stay and there are no entries; text after the last "|" is not
// read.

#include <string>
#include <vector>

namespace Explorer {

struct EntriesText {
  std::wstring sourceDisplayPath;
  std::wstring filespaceId;
  std::wstring sourcePath;
  std::vector<std::wstring> names;

  std::wstring Write() const;
  static EntriesText Read(const std::wstring& text);

  friend bool operator==(const EntriesText&, const EntriesText&) = default;
};

}  // namespace Explorer
