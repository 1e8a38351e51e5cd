#pragma once
// The folder and save choosers on the screen: a GtkFileChooserDialog of its own (never run modally, so the
// windows of other threads go on meanwhile) that answers the kit's question with the path chosen, or
// cancels it. GTK thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "ui/gtk/ShownWindow.h"
#include "ui/kit/Choosers.h"
#include "ui/kit/UserAgent.h"

namespace UiGtk {

class ShownChooser {
 public:
  // Shows the chooser over `owner` (may be null). `closed` runs once the question is answered, from the
  // dialog's signal; it may destroy this object.
  ShownChooser(std::shared_ptr<UiKit::ChooserQuestion> question, GtkWindow* owner, std::function<void()> closed);
  ~ShownChooser();
  ShownChooser(const ShownChooser&) = delete;
  ShownChooser& operator=(const ShownChooser&) = delete;

  const std::shared_ptr<UiKit::ChooserQuestion>& Question() const { return m_question; }
  // The button that gives `response` (GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL) on the screen.
  bool LocateButton(int response, ScreenRect& rect) const;

 private:
  static void OnResponse(GtkDialog* dialog, gint response, ShownChooser* self);

  const std::shared_ptr<UiKit::ChooserQuestion> m_question;
  const std::function<void()> m_closed;
  GtkWidget* m_dialog = nullptr;
};

}  // namespace UiGtk
