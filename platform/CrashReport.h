#pragma once
// Crash reports: when a thread faults, the call stack of that thread goes to a text file in the crash
// folder, and the process ends at once.
//
// The handler is the caller's function; this layer installs it for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT, runs it on an alternate signal stack of the faulting thread (so a stack overflow is reported
// too) and gives it the async-signal-safe pieces it needs: the report writer and the immediate end.
//
// A report holds a header line (signal, thread id and name), the frames of the calling thread as
// `backtrace_symbols_fd` writes them ("module(symbol+offset) [address]"), and the executable mappings of
// the process copied from /proc/self/maps. It is appended to the file
// <crash folder>/crash_call_stack_<day>.<month>.<year>_<hour>.<minute>.<second>, the UTC time of the
// report without leading zeros (crash_call_stack_7.4.2014_13.5.9); two reports in the same second share
// a file. Without a crash folder, or when the file cannot be opened, the report goes to standard output.

#include <string>

#include "platform/Types.h"

namespace Platform {

// Receives the signal number; must not return.
using CrashSignalHandler = void (*)(int signalNumber);

// Makes `folder` (an absolute path, file-name bytes) the crash folder: created with its missing parents, its
// mode made exactly 0700; reports in it are 0600, since they show paths and the memory map of the process.
// Returns 0, or the Win32 error why the folder cannot serve (it cannot be created; it is a link or another
// user's: 5); reports then go to standard output, as do reports that cannot be written. Any thread.
DWORD SetCrashFolder(const std::string& folder);

// Installs `handler` for the crash signals (process-wide: the last installed handler serves every
// thread) and gives the calling thread an alternate signal stack, which it keeps until it ends. Every
// thread that is to report its own crash calls this before anything else.
void InstallCrashHandlerOnThisThread(CrashSignalHandler handler);

// Writes a report of the calling thread's call stack; `signalNumber` names the crash in the header, 0
// for a report without a crash. Async-signal-safe. Reports of several threads are written one after the
// other, but a crash report is the last: its thread keeps the writer until it ends the process, so other
// threads that fault meanwhile write nothing. A report asked for again by a thread that is already writing
// one (a second fault inside the handler) is skipped.
void WriteCallStackReport(int signalNumber);

// Ends the process with `exitCode` at once: neither exit handlers nor static destructors run, since after
// a fault the process's state cannot be trusted. The crash handler stays installed to the end, so a thread
// that faults in the meantime waits for the end too rather than killing the process with the signal.
// Async-signal-safe.
[[noreturn]] void EndProcessAfterCrash(int exitCode);

}  // namespace Platform
