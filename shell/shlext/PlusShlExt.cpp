/*
 * Puts a popup with one or two commands for a single folder into the host's context menu and
 * passes the chosen command to the client of the manager. Initialize stores the path in m_folder;
 * QueryContextMenu asks the client about that path, builds the matching items and records in
 * m_addMode what offset 0 means. InvokeCommand and GetCommandString rely on that state, so the
 * calls have to come in this order on one object. The popup's image is blended once and kept with
 * the object.
 */
#include "shell/shlext/PlusShlExt.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "ipc/NamedPipe.h"
#include "platform/TextCodec.h"
#include "shell/com/DropFiles.h"
#include "shell/shlext/OverlayIdentifiers.h"
#include "shell/shlext/ShellExtClientManager.h"

namespace Shlext {

namespace {

// The menu's background behind the popup's image (COLOR_MENU).
constexpr std::uint32_t kMenuColor = 0xFFF0F0F0u;

// `icon` drawn over the menu's colour, as a bitmap of `size` pixels square.
Com::IconImage DrawOnMenuColor(const Com::IconImage& icon, int size) {
  // Pixels the icon does not reach keep the menu colour, and a larger icon is cropped, not scaled.
  Com::IconImage bitmap{size, size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, kMenuColor)};
  for (int y = 0; y < size && y < icon.height; ++y) {
    for (int x = 0; x < size && x < icon.width; ++x) {
      const std::uint32_t source = icon.pixels[static_cast<std::size_t>(y) * icon.width + x];
      const std::uint32_t alpha = source >> 24;
      std::uint32_t blended = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t front = (source >> shift) & 0xFF;
        const std::uint32_t back = (kMenuColor >> shift) & 0xFF;
        // Straight alpha with integer division: a black channel at alpha 128 over 0xF0 gives (0 *
        // 128 + 240 * 127) / 255 = 119. Alpha 255 leaves the icon's value, alpha 0 the
        // background's.
        blended |= ((front * alpha + back * (255 - alpha)) / 255) << shift;
      }
      bitmap.pixels[static_cast<std::size_t>(y) * size + x] = blended;
    }
  }
  return bitmap;
}

std::wstring LoadMenuString(unsigned id) { return LoadShlextString(id); }

}  // namespace

Com::HRESULT CHVXPlusShlExt::Initialize(const Com::ItemIdList*, Com::IDataObject* selection, const void*) {
  // The overlay identifiers are loaded by the host as it needs them; nothing to ask it here.
  if (selection == nullptr) {
    return Com::E_INVALIDARG;
  }
  return Com::Guarded([&] {
    std::vector<std::wstring> paths;
    if (!Com::GetDropFiles(selection, &paths) || paths.size() != 1 || paths[0].empty()) {
      return Com::E_INVALIDARG;
    }
    // The whole name, however long: a name cut short would name another folder.
    m_folder = paths[0];
    return Com::S_OK;
  });
}

Com::HRESULT CHVXPlusShlExt::QueryContextMenu(Com::HMENU menu, Com::UINT position, Com::UINT firstCommand, Com::UINT,
                                              Com::UINT flags) {
  if ((flags & (Com::CMF_DEFAULTONLY | Com::CMF_VERBSONLY)) != 0 || menu == nullptr) {
    return Com::S_OK;
  }
  return Com::Guarded([&]() -> Com::HRESULT {
    const std::shared_ptr<CHVXShellExtClientManager> client = CHVXShellExtClientManager::Instance();
    std::optional<CHVXResCanSync> canSync;
    try {
      canSync = client->CanSync(m_folder);
    } catch (const ExPipe& failure) {
      // A manager that did not answer in time: no menu, and the shell hears why.
      return failure.GetReason() == ExPipe::kTimeout ? Com::E_TIMEOUT : Com::E_FAIL;
    } catch (const std::exception&) {
      return Com::E_FAIL;  // it broke off its answer
    }
    if (!canSync || !canSync->m_canSync) {
      return Com::S_OK;
    }
    Com::HMENU popup = Com::CreatePopupMenu();
    if (popup == nullptr) {
      return Com::S_OK;
    }
    const std::wstring title = LoadMenuString(kMenuTitle);
    // The menu owns the popup once it is inserted; until then it has to be destroyed here or it
    // would leak.
    if (!Com::InsertMenuW(menu, position, Com::MF_BYPOSITION | Com::MF_POPUP | Com::MF_STRING,
                          reinterpret_cast<std::uintptr_t>(popup), title.c_str())) {
      Com::DestroyMenu(popup);
      return Com::S_OK;
    }
    Com::SetMenuItemBitmaps(menu, position, Com::MF_BYPOSITION, MenuBitmap(), nullptr);

    Com::UINT count = 0;
    // A synchronized folder is tested for first, so its removal is offered even when the limit is
    // reached or access is denied.
    if (client->IsFolderSynced(m_folder)) {
      m_addMode = false;
      Com::AppendMenuW(popup, Com::MF_STRING, firstCommand, LoadMenuString(kRemoveItem).c_str());
      count = 1;
    } else if (!canSync->m_isLocal) {
      m_addMode = true;
      Com::AppendMenuW(popup, Com::MF_STRING | Com::MF_GRAYED, firstCommand, LoadMenuString(kNotLocalItem).c_str());
      count = 1;
    } else {
      m_addMode = true;
      const bool readOnly = client->IsCurrentOrganizationReadOnly();
      std::wstring suffix;
      if (canSync->m_limitReached) {
        suffix += LoadMenuString(kLimitReachedSuffix);
      }
      if (canSync->m_accessDenied) {
        suffix += LoadMenuString(kAccessDeniedSuffix);
      }
      const bool blocked = canSync->m_limitReached || canSync->m_accessDenied;
      const std::wstring twoWay = LoadMenuString(readOnly ? kReadOnlyItem : kTwoWayItem) + suffix;
      const std::wstring oneWay = LoadMenuString(kOneWayItem) + suffix;
      // A read-only organization disables only the two-way item, while a reached limit or denied
      // access disables both, and both texts say why. With readOnly alone, the first item is
      // grayed and the second can be chosen.
      Com::AppendMenuW(popup, Com::MF_STRING | (blocked || readOnly ? Com::MF_GRAYED : Com::MF_ENABLED), firstCommand,
                       twoWay.c_str());
      Com::AppendMenuW(popup, Com::MF_STRING | (blocked ? Com::MF_GRAYED : Com::MF_ENABLED), firstCommand + 1,
                       oneWay.c_str());
      count = 2;
    }
    // The result is the number of ids used, not an error code: 2 stands for firstCommand and
    // firstCommand + 1. The popup itself takes none.
    return static_cast<Com::HRESULT>(count);
  });
}

Com::HRESULT CHVXPlusShlExt::InvokeCommand(const Com::CMINVOKECOMMANDINFO* command) {
  // The verb field holds either a string pointer or a small number, so it is checked before the
  // cast; a verb given as text is refused.
  if (command == nullptr || !Com::IsCommandOffset(command->verb)) {
    return Com::E_INVALIDARG;
  }
  const auto offset = static_cast<Com::UINT>(reinterpret_cast<std::uintptr_t>(command->verb));
  if (offset > 1) {
    return Com::E_INVALIDARG;
  }
  return Com::Guarded([&] {
    const std::shared_ptr<CHVXShellExtClientManager> client = CHVXShellExtClientManager::Instance();
    if (offset == 1) {
      client->StartAddMirror(m_folder, 2);
    } else if (m_addMode) {
      client->StartAddMirror(m_folder, 1);
    } else {
      client->StartRemoveMirror(m_folder);
    }
    return Com::S_OK;
  });
}

Com::HRESULT CHVXPlusShlExt::GetCommandString(std::uintptr_t command, Com::UINT type, Com::UINT*, void* buffer,
                                              Com::UINT size) {
  if ((type & (Com::GCS_HELPTEXTA | Com::GCS_UNICODE)) == 0 || command > 1) {
    return Com::E_INVALIDARG;
  }
  // A size of 0 has to be refused here, as size - 1 below would wrap around to a huge length.
  if (buffer == nullptr || size == 0) {
    return Com::E_INVALIDARG;
  }
  return Com::Guarded([&] {
    const unsigned id = command == 1 ? kOneWayHelp : (m_addMode ? kAddHelp : kRemoveHelp);
    const std::wstring text = LoadMenuString(id);
    if ((type & Com::GCS_UNICODE) != 0) {
      auto* out = static_cast<wchar_t*>(buffer);
      const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
      std::wmemcpy(out, text.data(), length);
      out[length] = L'\0';
    } else {
      // Cut at a character boundary so that the text stays valid UTF-8.
      std::string bytes = Platform::EncodeUtf8(text);
      std::size_t length = std::min<std::size_t>(bytes.size(), size - 1);
      // For "aé" (61 C3 A9) and size 3, length starts at 2; the byte at index 2 is a continuation
      // byte, so length drops to 1, where C3 starts a character, and the result is "a".
      while (length > 0 && length < bytes.size() && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) {
        --length;
      }
      auto* out = static_cast<char*>(buffer);
      std::memcpy(out, bytes.data(), length);
      out[length] = '\0';
    }
    return Com::S_OK;
  });
}

const Com::IconImage* CHVXPlusShlExt::MenuBitmap() {
  if (!m_bitmapTried) {
    // Set before the attempt, so a failed load is not repeated; the menu then gets a null image
    // each time.
    m_bitmapTried = true;
    const bool server = CHVXShellExtClientManager::Instance()->IsQuillonApplication();
    if (const Com::IconImage* icon =
            ShlextResources().LoadIcon(server ? kServerMenuIcon : kMenuIcon, Com::kMenuBitmapSize)) {
      m_bitmap = DrawOnMenuColor(*icon, Com::kMenuBitmapSize);
    }
  }
  // Points into m_bitmap, so it is valid only as long as this object.
  return m_bitmap ? &*m_bitmap : nullptr;
}

}  // namespace Shlext
