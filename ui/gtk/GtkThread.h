#pragma once
// The one thread that may call GTK. GTK keeps its state for the whole process, so the thread is the
// process's: the presenter binds it when GTK starts, and every function of the presenter that calls GTK
// checks it first, in every build. A call from any other thread ends the process with a message that names
// the function, since GTK used from two threads corrupts its state without saying so.

#include <cstdint>

namespace UiGtk {

// Makes the calling thread GTK's. Once per process; ends the process when another thread was bound before.
void BindGtkThread();
// Whether a thread was bound.
bool IsGtkThreadBound();
// Ends the process unless the calling thread is GTK's; `where` names the caller in the message.
void CheckGtkThread(const char* where);
// How many checks passed since the process started (tests read it to see that the checks ran).
std::uint64_t GtkThreadChecksForTest();

}  // namespace UiGtk
