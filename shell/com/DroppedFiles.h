#pragma once
// Files that a drop writes into a local folder: from a virtual file's content stream or from a local file
// the drop names.
//
// A dropped name comes from whoever filled the data object, so it becomes a local file name only as its
// last component: "a/b" is written as "b", "../x" as "x", and a name whose last component is empty, "."
// or ".." is refused. Every other byte is an ordinary part of a name (a backslash, a colon, a newline).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/com/DataTransfer.h"
#include "shell/com/DropFiles.h"

namespace Com {

// The local file name `name` becomes; nothing when it is refused.
std::optional<std::wstring> DroppedFileName(const std::wstring& name);

// What writing a dropped file came to: 0 (written), EEXIST (a file of that name is there and `replace`
// was not given), or the errno of what failed. Nothing is left behind by a failure: the bytes go into a
// new file of the folder first, which takes the name only once it is whole. A link of that name is
// replaced, never followed.
// Writes the bytes of `stream` from its position as `name` (a DroppedFileName) into `folder`. `progress`,
// when given, hears the count written so far after each piece; its false gives the file up (ECANCELED):
// nothing is left of it.
int WriteStreamToFolder(const std::wstring& folder, const std::wstring& name, IStream* stream, bool replace,
                        std::uint64_t* written = nullptr,
                        const std::function<bool(std::uint64_t written)>& progress = {});
// Copies the regular file `source` (a link is refused) as `name` into `folder`.
int CopyFileToFolder(const std::wstring& source, const std::wstring& folder, const std::wstring& name, bool replace,
                     std::uint64_t* written = nullptr);

// The descriptors of the virtual files an object offers ("FileGroupDescriptorW"); false when it offers none.
bool GetVirtualFiles(IDataObject* object, std::vector<FileDescriptor>* files);
// The content stream of virtual file `index` ("FileContents"), with a reference for the caller.
HRESULT OpenVirtualFile(IDataObject* object, std::int32_t index, IStream** stream);

// Set (DWORD 1) by a source that waits for the whole transfer, as a terminal's put does: the target ends its
// drop only once the files were uploaded, and fails the drop with the upload's failure. A file manager
// never sets it, so that its drop returns at once and the upload shows its progress on its own.
inline constexpr wchar_t CFSTR_HVXWAITFORTRANSFER[] = L"HVX Wait For Transfer";

// A DROPEFFECT value under a registered format ("Preferred DropEffect"...); `fallback` when it has none.
DWORD GetDropEffect(IDataObject* object, const wchar_t* formatName, DWORD fallback);
HRESULT SetDropEffect(IDataObject* object, const wchar_t* formatName, DWORD effect);

}  // namespace Com
