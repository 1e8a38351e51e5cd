#pragma once
// The names of the pipes. The manager pipe's name holds the account of the process, so each user's
// programs meet only their own manager; both ends compute it independently.

#include <string>

// "\\.\pipe\HVXManager-<user>@<domain>" (desktop edition) or "\\.\pipe\HVXServerManager-<user>@<domain>"
// (server edition) for the account of this process. Throws what GetProcessAccount throws. Any thread.
std::wstring GetManagerPipeName();

// The name under which every process of the manager marks itself present (Platform::ProgramPresence), from
// its first moment on: the manager pipe's name without "\\.\pipe\", so each user and edition has its own.
// Throws what GetProcessAccount throws. Any thread.
std::wstring GetManagerPresenceName();

// The server edition's service pipe: "\\.\pipe\HVXQuillon".
std::wstring GetQuillonPipeName();

// Whether `name` is a pipe of the machine rather than of the user: the service pipe, which a service
// serves to every user (its name compared without ASCII case, as pipe names are). Any thread.
bool IsMachinePipeName(const std::wstring& name);
