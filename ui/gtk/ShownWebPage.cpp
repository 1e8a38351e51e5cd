#include "ui/gtk/ShownWebPage.h"

#include <string>

#include "common/Text.h"
#include "ui/gtk/GtkThread.h"

namespace UiGtk {

namespace {

class ShownWebPage final : public ShownWindow {
 public:
  ShownWebPage(std::weak_ptr<UiKit::Window> window, const UiKit::WindowSnapshot& snapshot, WebPageEngine& engine)
      : ShownWindow(std::move(window), snapshot), m_engine(engine) {
    const WebPageEngine::View view = m_engine.NewView();
    SetWidget(view.widget);
    // The page takes its own keys: Enter in one of its fields is no dialog's default button.
    KeepKeysInWidget(view.widget);
    // The page's window.close(): WebKit's signal, and the engine's script for a page that moved on, where
    // WebKit ignores the call. The window hears of it once.
    Connect(view.widget, "close", G_CALLBACK(&ShownWebPage::OnClose));
    Connect(view.scripts, (std::string("script-message-received::") + WebPageEngine::kPageClosedHandler).c_str(),
            G_CALLBACK(&ShownWebPage::OnCloseScript));
  }

  void Inspect(ShownState& state) const override {
    ShownWindow::Inspect(state);
    state.text = Common::FromUtf8(m_engine.Title(Widget()));
  }

 protected:
  void Apply(const UiKit::WindowSnapshot& snapshot) override {
    if (snapshot.address == m_address) {
      return;
    }
    m_address = snapshot.address;
    if (!m_address.empty()) {
      m_engine.LoadUri(Widget(), Common::ToUtf8(m_address));
    }
  }

 private:
  static void OnClose(GtkWidget*, ShownWebPage* self) {
    HVX_ON_GTK_THREAD();
    self->PostInput({UiKit::kPageClosedInput, 0, 0});
  }
  static void OnCloseScript(GObject*, gpointer, ShownWebPage* self) {
    HVX_ON_GTK_THREAD();
    self->PostInput({UiKit::kPageClosedInput, 0, 0});
  }

  WebPageEngine& m_engine;
  std::wstring m_address;  // the address the view was sent to last
};

}  // namespace

std::unique_ptr<ShownWindow> MakeShownWebPage(std::weak_ptr<UiKit::Window> window,
                                              const UiKit::WindowSnapshot& snapshot, WebPageEngine& engine) {
  return std::make_unique<ShownWebPage>(std::move(window), snapshot, engine);
}

}  // namespace UiGtk
