#pragma once
// How long a shell library waits for the manager's answer to one request. The libraries run inside the
// user's file manager, and a request that hangs there hangs the file manager: every request has a limit
// for its whole exchange (CHVXPipeClientManager::Send), after which it fails with ExPipe reason 7 and the
// caller carries on as for any other failure.

#include <chrono>

namespace Com {

// Questions the manager answers from what it holds (a path's state, the folder menu's questions, the
// login state, a transfer's progress): a file manager's thread may be waiting for them.
inline constexpr std::chrono::milliseconds kQuestionLimit{5000};
// Requests that the manager carries out with a call or two of the service (a rename, a check-out, a
// file's versions, a folder made).
inline constexpr std::chrono::milliseconds kServiceLimit{60000};
// Folder listings, which grow with the folder.
inline constexpr std::chrono::milliseconds kListingLimit{120000};
// Requests for which the manager may ask its user first (its login, its folder chooser, a confirmation, a
// question about files to replace).
inline constexpr std::chrono::milliseconds kUserLimit{600000};
// A file made available in the manager's local copy: the download's time, which its progress dialog shows
// and can cancel.
inline constexpr std::chrono::milliseconds kTransferLimit{3600000};

}  // namespace Com
