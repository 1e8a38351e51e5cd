/*
 * Turns the context menu of a shell extension into a flat list of entries for one folder, and
 * later runs a chosen entry. Query creates the handler, gives it the folder as a selection of one
 * path, lets it fill a menu model and copies out the popup's commands. The handler must be
 * initialized before it is asked for its menu. It is kept with the list, because Invoke addresses
 * the entries by their offsets in that same handler.
 */
#include "shell/nautilus/FolderMenu.h"

#include "common/Text.h"
#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"
#include "shell/com/MenuModel.h"
#include "shell/com/Unknown.h"
#include "shell/shlext/ShlextModule.h"

namespace NautilusExt {
namespace {

// Command ids given to the handler start here (an id of 0 would read as a popup's).
constexpr Com::UINT kFirstCommand = 1;
constexpr Com::UINT kLastCommand = 0x7FFF;

Com::ComRef<Com::IContextMenu> CreateHandler() {
  Com::ComRef<Com::IClassFactory> factory;
  Com::ComRef<Com::IContextMenu> handler;
  if (Com::Succeeded(Shlext::ShlextModule().GetClassObject(Shlext::kPlusShlExtClsid, Com::IClassFactory::kIid,
                                                           reinterpret_cast<void**>(factory.Put())))) {
    // The result is not checked here: on failure the handler stays empty, which Query tests.
    factory->CreateInstance(nullptr, Com::IContextMenu::kIid, reinterpret_cast<void**>(handler.Put()));
  }
  return handler;
}

bool InitializeWith(Com::IContextMenu& handler, const std::wstring& folder) {
  Com::ComRef<Com::IShellExtInit> init;
  if (Com::Failed(handler.QueryInterface(Com::IShellExtInit::kIid, reinterpret_cast<void**>(init.Put())))) {
    return false;
  }
  Com::ComRef<Com::DataObject> selection = Com::DataObject::Create();
  return Com::Succeeded(Com::SetDropFiles(selection.Get(), {folder})) &&
         Com::Succeeded(init->Initialize(nullptr, selection.Get(), nullptr));
}

std::string HelpText(Com::IContextMenu& handler, Com::UINT offset) {
  std::vector<wchar_t> buffer(1024, L'\0');
  if (Com::Failed(handler.GetCommandString(offset, Com::GCS_HELPTEXTW, nullptr, buffer.data(),
                                           static_cast<Com::UINT>(buffer.size())))) {
    return {};
  }
  // Ends the text even if the handler filled the whole buffer.
  buffer.back() = L'\0';
  return Common::ToUtf8(buffer.data());
}

}  // namespace

std::shared_ptr<FolderMenu> FolderMenu::Query(const std::wstring& folder) {
  std::shared_ptr<FolderMenu> menu(new FolderMenu(folder));
  Com::ComRef<Com::IContextMenu> handler = CreateHandler();
  if (!handler || !InitializeWith(*handler, folder)) {
    return menu;
  }
  Com::MenuModel model;
  const Com::HRESULT added = handler->QueryContextMenu(&model, 0, kFirstCommand, kLastCommand, Com::CMF_NORMAL);
  const Com::MenuModel::Item* popup = model.ItemAt(0);
  // The low 16 bits of a successful result tell how many command ids were used; 0 means that
  // nothing was added.
  if (Com::Failed(added) || (added & 0xFFFF) == 0 || popup == nullptr || !popup->popup) {
    return menu;
  }
  for (std::size_t position = 0; position < popup->popup->ItemCount(); ++position) {
    const Com::MenuModel::Item& item = *popup->popup->ItemAt(position);
    if (item.separator || item.popup || item.command < kFirstCommand) {
      continue;
    }
    // Handlers count from their first id: command 1 is offset 0.
    const Com::UINT offset = item.command - kFirstCommand;
    menu->m_items.push_back(
        {Common::ToUtf8(Com::MenuDisplayText(item.text)), HelpText(*handler, offset), !item.grayed, offset});
  }
  if (!menu->m_items.empty()) {
    menu->m_title = Common::ToUtf8(Com::MenuDisplayText(popup->text));
    // Set only when there are entries, so Invoke on an empty menu returns E_FAIL.
    menu->m_handler = std::move(handler);
  }
  return menu;
}

Com::HRESULT FolderMenu::Invoke(Com::UINT offset) const {
  if (!m_handler) {
    return Com::E_FAIL;
  }
  Com::CMINVOKECOMMANDINFO command;
  command.verb = Com::CommandOffsetVerb(offset);
  return m_handler->InvokeCommand(&command);
}

}  // namespace NautilusExt
