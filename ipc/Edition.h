#pragma once
// Which edition this installation is, and where the running module lies.
//
// The server edition (Quillon) is installed with its own sync service program, "quillonsvc.exe", in the
// same folder as the deliverables. Each deliverable decides its edition by looking for that file beside
// its own module, so a shell extension decides by the folder of its library, not of the program that
// loaded it.

#include <string>

// Full path of the running module: the program, or the shared library that holds this code. No length
// limit. Empty when it cannot be found. Any thread.
std::wstring GetModulePath();

// True in the server edition: a regular file "quillonsvc.exe" lies in the folder of the running module. A
// folder of that name does not count; any failure of the test counts as the desktop edition. Decided on the
// first call and never again for the life of the process; concurrent first calls agree. Never throws. Any
// thread.
bool IsQuillonEdition();

// The edition test for a module at `modulePath`: true when a regular file "quillonsvc.exe" lies in its
// folder. A path without a "/" is the desktop edition.
bool IsQuillonEditionModule(const std::wstring& modulePath);

// Test hook: makes IsQuillonEdition answer `server` while the object lives, for tests of edition-dependent
// texts and names. Not thread-safe against concurrent guards; nest by scope only.
class ScopedQuillonEditionForTest {
 public:
  explicit ScopedQuillonEditionForTest(bool server);
  ~ScopedQuillonEditionForTest();
  ScopedQuillonEditionForTest(const ScopedQuillonEditionForTest&) = delete;
  ScopedQuillonEditionForTest& operator=(const ScopedQuillonEditionForTest&) = delete;

 private:
  int m_previous;
};
