#include "ui/gtk/ShownControls.h"

#include <algorithm>
#include <cstdio>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"
#include "ui/gtk/IconPixbuf.h"
#include "ui/gtk/ShownList.h"
#include "ui/gtk/ShownSheet.h"
#include "ui/gtk/ShownTopLevel.h"
#include "ui/gtk/ShownTree.h"
#include "ui/gtk/ShownWebPage.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/DialogUnits.h"
#include "ui/kit/Styles.h"
#include "ui/kit/Window.h"

namespace UiGtk {

namespace {

using UiKit::WindowSnapshot;
namespace Style = UiKit::Style;

std::wstring FromGtk(const char* text) { return text ? Common::FromUtf8(text) : std::wstring(); }

class ShownLabel final : public ShownWindow {
 public:
  ShownLabel(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // A word longer than the line breaks too, and a text longer than the label's place ends in an
    // ellipsis: the label keeps to its place.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    SetWidget(label);
  }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.text = FromGtk(gtk_label_get_text(GTK_LABEL(Widget())));
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    gtk_label_set_text_with_mnemonic(GTK_LABEL(Widget()), ToMnemonic(snapshot.text).c_str());
    // A line of the dialogs' font is 8 units high; a last line that shows in good part is given.
    gtk_label_set_lines(GTK_LABEL(Widget()), snapshot.rect.cy > 0 ? std::max(1, (snapshot.rect.cy + 4) / 8) : -1);
  }
};

class ShownGroupBox final : public ShownWindow {
 public:
  ShownGroupBox(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    SetWidget(gtk_frame_new(nullptr));
  }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.text = FromGtk(gtk_frame_get_label(GTK_FRAME(Widget())));
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    gtk_frame_set_label(GTK_FRAME(Widget()), snapshot.text.empty() ? nullptr : Common::ToUtf8(snapshot.text).c_str());
  }
};

// An icon: the program's own, drawn at the control's size, or one of the desktop's for a system icon.
class ShownIcon final : public ShownWindow {
 public:
  ShownIcon(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot, const DialogUnits& units)
      : ShownWindow(std::move(window), snapshot), m_units(units) {
    SetWidget(gtk_image_new());
  }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.icon = m_name;
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    // Without a size of its own an icon takes the system's icon size.
    int size = 32;
    if (snapshot.rect.cx > 0 && snapshot.rect.cy > 0) {
      size = static_cast<int>(std::min(snapshot.rect.cx * m_units.x, snapshot.rect.cy * m_units.y));
    }
    if (snapshot.icon == m_icon && size == m_size) {
      return;
    }
    m_icon = snapshot.icon;
    m_size = size;
    m_name.clear();
    GtkImage* image = GTK_IMAGE(Widget());
    const std::shared_ptr<UiKit::Window> owner = LockWindow();
    if (GdkPixbuf* picture = owner && m_icon != 0
                                 ? DrawIconPixbuf(owner->GetDesktop().GetResources(), m_icon, size, &m_name)
                                 : nullptr) {
      gtk_image_set_from_pixbuf(image, picture);
      g_object_unref(picture);
    } else if (const char* name = StockIconName(m_icon)) {
      gtk_image_set_from_icon_name(image, name, GTK_ICON_SIZE_DIALOG);
      gtk_image_set_pixel_size(image, size);
      m_name = name;
    } else {
      gtk_image_clear(image);
    }
  }

 private:
  const DialogUnits m_units;
  int m_icon = 0;
  int m_size = 0;
  std::string m_name;
};

enum class ButtonKind { kPush, kCheck, kRadio };

ButtonKind KindOf(const WindowSnapshot& snapshot) {
  switch (snapshot.style & Style::kButtonKind) {
    case Style::kCheckBox:
    case Style::kAutoCheckBox: return ButtonKind::kCheck;
    case Style::kRadioButton:
    case Style::kAutoRadioButton: return ButtonKind::kRadio;
    default: return ButtonKind::kPush;
  }
}

// Push buttons, check boxes and radio buttons. A check box or radio button the person clicks is put back as
// the window last showed it and the click is posted: the window's thread decides the new check.
class ShownButton final : public ShownWindow {
 public:
  ShownButton(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot), m_kind(KindOf(snapshot)) {
    switch (m_kind) {
      case ButtonKind::kPush:
        SetWidget(gtk_button_new_with_mnemonic(""));
        Connect(Widget(), "clicked", G_CALLBACK(&ShownButton::OnClicked));
        return;
      case ButtonKind::kCheck: SetWidget(gtk_check_button_new_with_mnemonic("")); break;
      case ButtonKind::kRadio:
        SetWidget(gtk_radio_button_new_with_mnemonic(nullptr, ""));
        // A radio button alone in its group cannot be turned off; its unseen partner can take the check.
        m_partner = gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(Widget()));
        g_object_ref_sink(m_partner);
        break;
    }
    Connect(Widget(), "toggled", G_CALLBACK(&ShownButton::OnToggled));
  }

  ~ShownButton() override {
    if (m_partner) {
      gtk_widget_destroy(m_partner);
      g_object_unref(m_partner);
    }
  }

  bool Fits(const WindowSnapshot& snapshot) const override { return KindOf(snapshot) == m_kind; }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.text = FromGtk(gtk_button_get_label(GTK_BUTTON(Widget())));
    if (m_kind != ButtonKind::kPush) {
      state.active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Widget()));
      state.inconsistent = gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(Widget()));
    }
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    gtk_button_set_label(GTK_BUTTON(Widget()), ToMnemonic(snapshot.text).c_str());
    // A text longer than the button's place ends in an ellipsis: the button keeps to its place.
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(Widget())); label && GTK_IS_LABEL(label)) {
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    }
    if (m_kind != ButtonKind::kPush) {
      ShowCheck(snapshot.check);
    }
  }

 private:
  void ShowCheck(int check) {
    gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(Widget()), check == 2);
    if (check != 0) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget()), TRUE);
    } else if (m_partner) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_partner), TRUE);
    } else {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget()), FALSE);
    }
  }

  static void OnClicked(GtkButton*, ShownButton* self) {
    HVX_ON_GTK_THREAD();
    if (!self->Applying()) {
      self->PostInput({UiKit::kClickInput, 0, 0});
    }
  }

  static void OnToggled(GtkToggleButton*, ShownButton* self) {
    HVX_ON_GTK_THREAD();
    if (self->Applying() || self->m_restoring) {
      return;
    }
    self->m_restoring = true;
    self->ShowCheck(self->Last().check);
    self->m_restoring = false;
    self->PostInput({UiKit::kClickInput, 0, 0});
  }

  const ButtonKind m_kind;
  GtkWidget* m_partner = nullptr;
  bool m_restoring = false;
};

// A field. What the person types is posted as the field's whole text; a snapshot that still shows an
// earlier text the person typed is older than the field and leaves it alone.
class ShownEntry final : public ShownWindow {
 public:
  ShownEntry(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    SetWidget(gtk_entry_new());
    Connect(Widget(), "changed", G_CALLBACK(&ShownEntry::OnChanged));
    Connect(Widget(), "insert-text", G_CALLBACK(&ShownEntry::OnInsert));
    Connect(Widget(), "notify::is-focus", G_CALLBACK(&ShownEntry::OnFocusMoved));
  }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.text = FromGtk(gtk_entry_get_text(GTK_ENTRY(Widget())));
    state.masked = !gtk_entry_get_visibility(GTK_ENTRY(Widget()));
    state.textSelected = gtk_editable_get_selection_bounds(GTK_EDITABLE(Widget()), nullptr, nullptr);
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    GtkEntry* entry = GTK_ENTRY(Widget());
    gtk_entry_set_visibility(entry, (snapshot.style & Style::kPassword) == 0);
    gtk_editable_set_editable(GTK_EDITABLE(entry), (snapshot.style & Style::kReadOnly) == 0);
    gtk_entry_set_input_purpose(entry, (snapshot.style & Style::kPassword)     ? GTK_INPUT_PURPOSE_PASSWORD
                                       : (snapshot.style & Style::kDigitsOnly) ? GTK_INPUT_PURPOSE_DIGITS
                                                                               : GTK_INPUT_PURPOSE_FREE_FORM);
    // Only a change of the window's text is shown: an older snapshot that comes late for another reason
    // must not take back what the person typed since.
    if (m_windowText == snapshot.text && m_shownOnce) {
      return;
    }
    m_shownOnce = true;
    m_windowText = snapshot.text;
    const auto typed = std::find(m_typed.begin(), m_typed.end(), snapshot.text);
    if (typed != m_typed.end()) {
      m_typed.erase(m_typed.begin(), typed + 1);
      if (!m_typed.empty()) {
        return;  // the field is ahead: the person's later text is on its way
      }
    } else {
      m_typed.clear();  // the program's own text, or what it made of the typed one
    }
    const std::string text = Common::ToUtf8(snapshot.text);
    if (text != gtk_entry_get_text(entry)) {
      gtk_entry_set_text(entry, text.c_str());
    }
  }

 private:
  // A field for digits takes no other key, as the window's own field would refuse it.
  static void OnInsert(GtkEditable* editable, const gchar* text, gint length, gint*, ShownEntry* self) {
    HVX_ON_GTK_THREAD();
    if (self->Applying() || !(self->Last().style & Style::kDigitsOnly)) {
      return;
    }
    const std::string inserted = length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
    if (inserted.find_first_not_of("0123456789") != std::string::npos) {
      g_signal_stop_emission_by_name(editable, "insert-text");
    }
  }

  // A field shows its selection only while it has the focus, as a window's field does. GTK keeps it drawn
  // in the selection colour, so the first field of a dialog, selected whole when GTK gave it the focus,
  // looked focused beside the field the dialog then focused. The focus moves within a window that is not
  // yet active without a focus event, so the field's place as its window's focus is what is followed.
  static void OnFocusMoved(GtkWidget* widget, GParamSpec*, ShownEntry*) {
    HVX_ON_GTK_THREAD();
    GtkEditable* editable = GTK_EDITABLE(widget);
    if (!gtk_widget_is_focus(widget) && gtk_editable_get_selection_bounds(editable, nullptr, nullptr)) {
      const gint caret = gtk_editable_get_position(editable);
      gtk_editable_select_region(editable, caret, caret);
    }
  }

  static void OnChanged(GtkEditable* editable, ShownEntry* self) {
    HVX_ON_GTK_THREAD();
    if (self->Applying()) {
      return;
    }
    std::wstring text = FromGtk(gtk_entry_get_text(GTK_ENTRY(editable)));
    self->m_typed.push_back(text);
    self->PostText(UiKit::kTypeInput, std::move(text));
  }

  std::vector<std::wstring> m_typed;  // posted, not yet seen in a snapshot
  std::wstring m_windowText;          // the window's text in the snapshot shown last
  bool m_shownOnce = false;
};

class ShownCombo final : public ShownWindow {
 public:
  ShownCombo(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    SetWidget(gtk_combo_box_text_new());
    // A long item ends in an ellipsis: the box keeps to its place, however long the items it lists.
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(Widget()));
    for (GList* cell = cells; cell; cell = cell->next) {
      if (GTK_IS_CELL_RENDERER_TEXT(cell->data)) {
        g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      }
    }
    g_list_free(cells);
    Connect(Widget(), "changed", G_CALLBACK(&ShownCombo::OnChanged));
  }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.items = m_items;
    state.selection = gtk_combo_box_get_active(GTK_COMBO_BOX(Widget()));
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(Widget()));
    state.text = FromGtk(text);
    g_free(text);
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    if (snapshot.items != m_items) {
      gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(Widget()));
      for (const std::wstring& item : snapshot.items) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(Widget()), Common::ToUtf8(item).c_str());
      }
      m_items = snapshot.items;
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(Widget()), snapshot.selection);
  }

 private:
  static void OnChanged(GtkComboBox* combo, ShownCombo* self) {
    HVX_ON_GTK_THREAD();
    const int picked = gtk_combo_box_get_active(combo);
    if (!self->Applying() && picked >= 0) {
      self->PostInput({UiKit::kPickInput, static_cast<std::uintptr_t>(picked), 0});
    }
  }

  std::vector<std::wstring> m_items;
};

class ShownProgress final : public ShownWindow {
 public:
  ShownProgress(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    SetWidget(gtk_progress_bar_new());
  }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Widget()));
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    const double span = static_cast<double>(snapshot.rangeHigh) - snapshot.rangeLow;
    const double fraction = span == 0 ? 0 : (static_cast<double>(snapshot.position) - snapshot.rangeLow) / span;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Widget()), fraction);
  }
};

// A text with links: a label whose links carry their index; a click posts it.
class ShownLink final : public ShownWindow {
 public:
  ShownLink(std::weak_ptr<UiKit::Window> window, const WindowSnapshot& snapshot)
      : ShownWindow(std::move(window), snapshot) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_track_visited_links(GTK_LABEL(label), FALSE);
    SetWidget(label);
    Connect(label, "activate-link", G_CALLBACK(&ShownLink::OnActivate));
  }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.text = FromGtk(gtk_label_get_text(GTK_LABEL(Widget())));
  }

 protected:
  void Apply(const WindowSnapshot& snapshot) override {
    std::string markup;
    std::size_t at = 0;
    for (std::size_t item = 0; item < snapshot.links.size(); ++item) {
      const std::wstring& linkText = snapshot.links[item].text;
      const std::size_t found = snapshot.text.find(linkText, at);
      if (found == std::wstring::npos) {
        break;
      }
      markup += Escape(snapshot.text.substr(at, found - at));
      markup += "<a href=\"" + std::to_string(item) + "\">" + Escape(linkText) + "</a>";
      at = found + linkText.size();
    }
    markup += Escape(snapshot.text.substr(at));
    gtk_label_set_markup(GTK_LABEL(Widget()), markup.c_str());
  }

 private:
  static std::string Escape(const std::wstring& text) {
    const std::string utf8 = Common::ToUtf8(text);
    gchar* escaped = g_markup_escape_text(utf8.c_str(), static_cast<gssize>(utf8.size()));
    std::string result = escaped;
    g_free(escaped);
    return result;
  }

  static gboolean OnActivate(GtkLabel*, const gchar* uri, ShownLink* self) {
    HVX_ON_GTK_THREAD();
    char* end = nullptr;
    const unsigned long item = std::strtoul(uri, &end, 10);
    if (end != uri && *end == '\0') {
      self->PostInput({UiKit::kClickInput, static_cast<std::uintptr_t>(item), 0});
    }
    return TRUE;  // the window decides what the link does; never the desktop's URI handler
  }
};

}  // namespace

std::unique_ptr<ShownWindow> MakeShownWindow(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot,
                                             const DialogUnits& units, WebPageEngine* webPages) {
  HVX_ON_GTK_THREAD();
  const std::wstring& kind = snapshot.className;
  if (snapshot.parent == UiKit::kNoWindowId) {
    if (kind == L"PropertySheet") {
      return MakeShownSheet(std::move(window), snapshot, units);
    }
    return std::make_unique<ShownTopLevel>(std::move(window), snapshot, units);
  }
  if (kind == L"PropertyPage") {
    return MakeShownPage(std::move(window), snapshot);
  }
  if (kind == L"Tree") {
    return MakeShownTree(std::move(window), snapshot);
  }
  if (kind == L"Button") {
    if ((snapshot.style & Style::kButtonKind) == Style::kGroupBox) {
      return std::make_unique<ShownGroupBox>(std::move(window), snapshot);
    }
    return std::make_unique<ShownButton>(std::move(window), snapshot);
  }
  if (kind == L"GroupBox") {
    return std::make_unique<ShownGroupBox>(std::move(window), snapshot);
  }
  if (kind == L"Icon") {
    return std::make_unique<ShownIcon>(std::move(window), snapshot, units);
  }
  if (kind == L"Edit") {
    return std::make_unique<ShownEntry>(std::move(window), snapshot);
  }
  if (kind == L"ComboBox") {
    return std::make_unique<ShownCombo>(std::move(window), snapshot);
  }
  if (kind == L"Progress") {
    return std::make_unique<ShownProgress>(std::move(window), snapshot);
  }
  if (kind == L"Link") {
    return std::make_unique<ShownLink>(std::move(window), snapshot);
  }
  if (kind == L"WebPage" && webPages) {
    return MakeShownWebPage(std::move(window), snapshot, *webPages);
  }
  if (kind == L"ListView") {
    return MakeShownList(std::move(window), snapshot, UiKit::DisplayScale(units.x), UiKit::TextScale(units.x, units.y));
  }
  return std::make_unique<ShownLabel>(std::move(window), snapshot);
}

}  // namespace UiGtk
