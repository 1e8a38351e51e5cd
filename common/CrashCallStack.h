#pragma once
// Crash call-stack files: a thread that faults writes its call stack to a file in the crash folder, and
// the process ends with exit code 3.
//
// Every worker thread calls InstallCrashHandler before anything else (Threadable does it for its
// threads). The file is named crash_call_stack_<d>.<m>.<yyyy>_<h>.<m>.<s> after the UTC time of the
// crash and lies in the folder given to SetCallStackDirectory; without a folder the call stack goes to
// standard output.

#include <string>

namespace Common {

// Where crash files go; the folder is created (with its parents) when missing. Any thread.
void SetCallStackDirectory(const std::wstring& folder);

// Makes OnCrashSignal the handler of the crash signals, running on an alternate stack of the calling
// thread.
void InstallCrashHandler();

// The crash handler: writes the faulting thread's call stack and ends the process with exit code 3,
// without running exit handlers or static destructors.
[[noreturn]] void OnCrashSignal(int signalNumber);

// Writes the calling thread's call stack to the crash file. Safe inside a signal handler.
void WriteCallStack();

}  // namespace Common
