#pragma once
// The folder chooser and the save chooser, asked of the user agent (UserAgent.h): the presenter shows the
// desktop's own chooser, the scripted user of the tests answers with a path.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Message.h"
#include "ui/kit/UserAgent.h"

namespace UiKit {

class Desktop;

// Asks the person for a folder, handling the calling thread's messages meanwhile: the chosen folder, or
// nothing when they cancelled (or the thread's quit came).
std::optional<std::wstring> ChooseFolder(Desktop& desktop, WindowId owner, const std::wstring& title,
                                         const std::wstring& startFolder = L"");
// Asks the person where to save a file: the chosen path, or nothing as above.
std::optional<std::wstring> ChooseSaveFile(Desktop& desktop, WindowId owner, const std::wstring& title,
                                           const std::wstring& startFolder, const std::wstring& fileName,
                                           const std::vector<FileFilter>& filters = {});

}  // namespace UiKit
