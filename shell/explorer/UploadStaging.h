#pragma once
// The folder that takes copies of files dropped or pasted into the tree before the manager uploads them.

#include <string>

namespace Explorer {

// A new private folder (shell/com/StagingFolder.h), left to its user. Throws ExErrorResponse with the text
// "Cannot get the system temporary path" when none can be made. Any thread; concurrent callers get
// different folders.
std::wstring GetUploadStagingFolder();

}  // namespace Explorer
