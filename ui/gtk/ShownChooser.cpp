/*
 * Builds a GTK file chooser from a question, shows it without waiting, and turns the dialog's
 * response into an answer or a cancel. The constructor connects OnResponse with a raw pointer to
 * the object, which the destructor has to disconnect. The question is settled before the closing
 * callback runs, so the callback can already rely on the outcome.
 */
#include "ui/gtk/ShownChooser.h"

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"

namespace UiGtk {

ShownChooser::ShownChooser(std::shared_ptr<UiKit::ChooserQuestion> question, GtkWindow* owner,
                           std::function<void()> closed)
    : m_question(std::move(question)), m_closed(std::move(closed)) {
  HVX_ON_GTK_THREAD();
  const bool save = m_question->GetKind() == UiKit::ChooserQuestion::Kind::kSave;
  const std::string title = Common::ToUtf8(m_question->GetTitle());
  m_dialog = gtk_file_chooser_dialog_new(
      title.c_str(), owner, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  // Holds a reference of its own, so m_dialog stays a valid pointer for the destructor even if GTK
  // destroys the dialog earlier.
  g_object_ref_sink(m_dialog);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(m_dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_ACCEPT);
  // Paths are the file system's bytes, whatever their encoding.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!m_question->GetFolder().empty()) {
    gtk_file_chooser_set_current_folder(chooser, Common::ToFileNameBytes(m_question->GetFolder()).c_str());
  }
  if (save) {
    // GTK's own overwrite question runs a nested loop; whoever asked for the path decides about an
    // existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    gtk_file_chooser_set_current_name(chooser, Common::ToUtf8(m_question->GetFileName()).c_str());
    for (const UiKit::FileFilter& type : m_question->GetFilters()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, Common::ToUtf8(type.name).c_str());
      for (const std::wstring& pattern : type.patterns) {
        gtk_file_filter_add_pattern(filter, Common::ToUtf8(pattern).c_str());
      }
      // The chooser takes over the new filter's floating reference, so there is nothing to unref
      // here.
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  g_signal_connect(m_dialog, "response", G_CALLBACK(&ShownChooser::OnResponse), this);
  gtk_widget_show(m_dialog);
}

ShownChooser::~ShownChooser() {
  HVX_ON_GTK_THREAD();
  // Disconnected before the destroy, so no late response can reach OnResponse with a dead object.
  g_signal_handlers_disconnect_by_data(m_dialog, this);
  gtk_widget_destroy(m_dialog);
  g_object_unref(m_dialog);
}

bool ShownChooser::LocateButton(int response, ScreenRect& rect) const {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(m_dialog), response);
  return button && ScreenRectOf(button, rect);
}

void ShownChooser::OnResponse(GtkDialog* dialog, gint response, ShownChooser* self) {
  HVX_ON_GTK_THREAD();
  // Only an accept that yields a path answers the question. Cancel, closing the dialog by its
  // title bar, and an accept without a local file name all leave path null and cancel it.
  gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (path) {
    self->m_question->Answer(Common::FromFileNameBytes(path));
    g_free(path);
  } else {
    self->m_question->Cancel();
  }
  // `closed` may destroy this object, and the function with it.
  const std::function<void()> closed = self->m_closed;
  closed();
}

}  // namespace UiGtk
