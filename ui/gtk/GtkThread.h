#pragma once
// The one thread that may call GTK. GTK keeps its state for the whole process, so the thread is the
// process's: the presenter binds it when GTK starts, and every function of the presenter that calls GTK
// checks it first, in every build. A call from any other thread ends the process with a message that names
// the function, since GTK used from two threads corrupts its state without saying so.

#include <cstdint>

namespace UiGtk {

// Makes the calling thread GTK's; ends the process while another thread is bound. One presenter at a time.
void BindGtkThread();
// The GTK thread ends (it calls GTK no more); another may be bound after it.
void UnbindGtkThread();
// Whether a thread was ever bound in this process: GTK keeps what it started for the process's life.
bool WasGtkThreadBound();
// Ends the process unless the calling thread is GTK's; `where` names the caller in the message.
void CheckGtkThread(const char* where);
// How many checks passed since the process started (tests read it to see that the checks ran).
std::uint64_t GtkThreadChecksForTest();

}  // namespace UiGtk
