#pragma once
// The running process: its id (GetCurrentProcessId) and the user it acts for.

namespace Platform {

// The calling process's id, as other processes and the system see it. Any thread.
int GetCurrentProcessId();

// The id of the user the process acts for (its effective user id): the user whose processes and pipes are
// "this user's". Any thread.
unsigned GetCurrentUserId();

// Whether the process's standard error is a terminal (a person reads it as it comes), rather than a file,
// a pipe or nothing. Any thread.
bool StandardErrorIsTerminal();

}  // namespace Platform
