#pragma once
// Message boxes, asked of the desktop's user agent (UserAgent.h): the presenter shows them to the person,
// the scripted user of the tests answers them. The asking thread runs a loop of its queue until the answer
// comes.

#include <string>

#include "ui/kit/Message.h"

namespace UiKit {

class Desktop;

// Asks the desktop's user agent and handles the calling thread's messages until the answer comes; returns
// the button, or kNoResult when the thread's quit ended the wait. Once the desktop's boxes are closed
// (Desktop::CloseMessageBoxes) the box is not shown: the answer is MessageBoxCloseAnswer's.
int MessageBox(Desktop& desktop, WindowId owner, const std::wstring& text, const std::wstring& caption, unsigned style);

}  // namespace UiKit
