#pragma once
// The folder menu: on a right click on exactly one folder, a popup titled with the product name whose items
// start a two-way or a one-way synchronization of the folder with a filespace, or remove the
// synchronization of a synchronized folder. The manager decides what is offered (through the client of the
// manager); the commands run on the client's worker threads, so a command returns at once. Without a
// manager the menu shows nothing; only a command starts the manager.

#include <optional>
#include <string>

#include "shell/com/Resources.h"
#include "shell/com/ShellExtensions.h"
#include "shell/com/Unknown.h"
#include "shell/shlext/ShlextResources.h"

namespace Shlext {

struct IHVXPlusShlExt : Com::IDispatch {
  static constexpr Com::IID kIid = Com::GuidLiteral("{D440DBB1-26B3-4CD2-8C79-B705FD6082FC}");
  using Base = Com::IDispatch;
};

class CHVXPlusShlExt final
    : public Com::ComClass<CHVXPlusShlExt, Com::DispatchStub<IHVXPlusShlExt>, Com::IShellExtInit, Com::IContextMenu> {
 public:
  // Takes the one selected folder; several items, none or an empty name: E_INVALIDARG.
  Com::HRESULT Initialize(const Com::ItemIdList* folder, Com::IDataObject* selection, const void* programKey) override;
  // 0, 1 or 2 items in a popup of their own. A manager that runs but does not answer (in time): E_TIMEOUT
  // (E_FAIL when it broke off its answer), and nothing added.
  Com::HRESULT QueryContextMenu(Com::HMENU menu, Com::UINT position, Com::UINT firstCommand, Com::UINT lastCommand,
                                Com::UINT flags) override;
  // Offset 0 adds both ways (or removes, for a synchronized folder), offset 1 adds from the service only.
  Com::HRESULT InvokeCommand(const Com::CMINVOKECOMMANDINFO* command) override;
  // The help text of an item, for the help-text types of either character set and the Unicode verbs.
  Com::HRESULT GetCommandString(std::uintptr_t command, Com::UINT type, Com::UINT* reserved, void* buffer,
                                Com::UINT size) override;

 private:
  // The popup's image, made on first use; nothing when it cannot be made.
  const Com::IconImage* MenuBitmap();

  std::wstring m_folder;
  // Set by QueryContextMenu: item 0 adds (true) or removes (false).
  bool m_addMode = true;
  bool m_bitmapTried = false;
  std::optional<Com::IconImage> m_bitmap;
};

}  // namespace Shlext
