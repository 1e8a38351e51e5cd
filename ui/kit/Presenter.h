#pragma once
// The presenter: what shows the windows of a desktop to a person (the GTK thread) or records them (tests).
//
// A window that changes marks itself dirty and calls OnWindowChanged once; it does not call again until the
// presenter has taken its snapshot (Window::TakeSnapshot), however many changes come meanwhile. So the
// presenter sees at most one pending wake-up per window, and the snapshot it takes is the window's state
// at that moment: a change made after it brings a new call, which is why the last snapshot is always
// current. Taking a snapshot holds the window's state lock for a copy only; it never waits for the
// window's thread.

#include <memory>

namespace UiKit {

class Window;

class Presenter {
 public:
  virtual ~Presenter() = default;
  // `window` changed (was made, changed or destroyed) since the presenter last took its snapshot. Called on
  // the thread that changed it, the window's own: return at once and never wait for another window's
  // thread.
  virtual void OnWindowChanged(const std::shared_ptr<Window>& window) = 0;
  // Whether the presenter shows WebPage controls: a program that needs a page shown takes another way
  // where it does not. Any thread.
  virtual bool CanShowWebPages() { return false; }
};

}  // namespace UiKit
