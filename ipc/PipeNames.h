#pragma once
// The names of the pipes. The manager pipe's name holds the account of the process, so each user's
// programs meet only their own manager; both ends compute it independently.

#include <string>

// "\\.\pipe\HVXManager-<user>@<domain>" (desktop edition) or "\\.\pipe\HVXServerManager-<user>@<domain>"
// (server edition) for the account of this process. Throws what GetProcessAccount throws. Any thread.
std::wstring GetManagerPipeName();

// The server edition's service pipe: "\\.\pipe\HVXQuillon".
std::wstring GetQuillonPipeName();
