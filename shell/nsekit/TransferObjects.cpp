// The objects of menus and data transfer that a kit folder hands the shell: the context menu of items or
// of the background, the drop target of a folder, and the data object of items.

#include <algorithm>

#include "shell/com/Clipboard.h"
#include "shell/com/ComRef.h"
#include "shell/com/DropSource.h"
#include "shell/com/WindowRegistry.h"
#include "shell/nsekit/Folder.h"
#include "shell/nsekit/FolderObjects.h"

namespace NSEKit {

namespace {

using Detail::Shielded;

// The menu is built once and kept, because `m_offsets` points at its items. QueryContextMenu gives
// commands their ids and fills `m_offsets`; InvokeCommand and GetCommandString turn an offset back
// into its item. Before that first query the list is empty and every offset is refused, while a
// verb works without it.
class CNSEContextMenu final : public Com::ComClass<CNSEContextMenu, Com::IFolderMenu> {
 public:
  CNSEContextMenu(FolderRef folder, CNSEItemList selection, const void* owner)
      : m_folder(std::move(folder)), m_selection(std::move(selection)), m_owner(owner) {}

  Com::HRESULT QueryContextMenu(Com::HMENU menu, Com::UINT index, Com::UINT first, Com::UINT last, Com::UINT) override {
    return Shielded([&] {
      if (menu == nullptr || first > last) {
        return Com::E_INVALIDARG;
      }
      Build();
      m_offsets.clear();
      Insert(*m_menu, menu, index, first, last);
      // Offsets run from 0 without gaps, so the count is also the largest offset plus one, which
      // the shell expects in the result.
      return Com::CommandCount(static_cast<Com::UINT>(m_offsets.size()));
    });
  }

  Com::HRESULT InvokeCommand(const Com::FolderMenuCommand& info) override {
    return Shielded([&] {
      const CShellMenuItem* item = nullptr;
      std::wstring verb = info.verb;
      if (info.offset) {
        if (*info.offset >= m_offsets.size()) {
          return Com::E_INVALIDARG;
        }
        item = m_offsets[*info.offset];
        verb = item->GetVerb();
      } else {
        // A verb can come without a query, so the menu may have to be built here. What FindVerb
        // answers is handed on as it is, and the folder decides about the verb.
        Build();
        item = m_menu->FindVerb(verb);
      }
      return m_folder->InvokeVerb(verb, m_selection, info.owner != nullptr ? info.owner : m_owner, item) ? Com::S_OK
                                                                                                         : Com::E_FAIL;
    });
  }

  Com::HRESULT GetCommandString(Com::UINT offset, Com::UINT kind, std::wstring* text) override {
    if (text == nullptr) {
      return Com::E_POINTER;
    }
    if (offset >= m_offsets.size() || (kind != Com::GCS_VERBW && kind != Com::GCS_HELPTEXTW)) {
      return Com::E_INVALIDARG;
    }
    *text = kind == Com::GCS_VERBW ? m_offsets[offset]->GetVerb() : m_offsets[offset]->GetHelpText();
    return Com::S_OK;
  }

 private:
  void Build() {
    if (!m_menu) {
      // The menu becomes a member only once the folder has filled it, so a throw from AddMenuItems
      // leaves `m_menu` empty and the next call starts over.
      auto menu = std::make_unique<CShellMenu>();
      m_folder->AddMenuItems(*menu, m_selection);
      m_menu = std::move(menu);
    }
  }

  // Inserts the items of `from` into `into` from `position` on; commands from `first`, none past `last`.
  void Insert(const CShellMenu& from, Com::HMENU into, Com::UINT position, Com::UINT first, Com::UINT last) {
    // With `first` 100 and `last` 102, the items Open, a separator, a submenu holding Folder, and
    // Copy give Open 100, Folder 101 and Copy 102, at offsets 0, 1 and 2. Separators and submenus
    // take a position but no id. A further command would get 103 and ends the loop.
    for (std::size_t i = 0; i < from.GetCount(); ++i) {
      const CShellMenuItem& item = from.GetItem(i);
      if (item.IsSeparator()) {
        Com::InsertMenuW(into, position++, Com::MF_BYPOSITION | Com::MF_SEPARATOR, 0, L"");
      } else if (item.GetSubMenu() != nullptr) {
        // Positions start at 0 again in the submenu, but its commands draw on the same ids and
        // `m_offsets` as the outer menu. With MF_POPUP the id argument carries the submenu's
        // handle.
        Com::HMENU popup = Com::CreatePopupMenu();
        Insert(*item.GetSubMenu(), popup, 0, first, last);
        Com::InsertMenuW(into, position++, Com::MF_BYPOSITION | Com::MF_POPUP, reinterpret_cast<std::uintptr_t>(popup),
                         item.GetText().c_str());
      } else {
        const Com::UINT command = first + static_cast<Com::UINT>(m_offsets.size());
        if (command > last) {
          return;  // no ids left for the rest
        }
        m_offsets.push_back(&item);
        Com::InsertMenuW(into, position++, Com::MF_BYPOSITION | Com::MF_STRING, command, item.GetText().c_str());
        if (item.IsDefault()) {
          into->SetDefaultCommand(command);
        }
      }
    }
  }

  const FolderRef m_folder;
  const CNSEItemList m_selection;
  const void* const m_owner;
  std::unique_ptr<CShellMenu> m_menu;
  std::vector<const CShellMenuItem*> m_offsets;  // the menu's commands by offset from the first id
};

// The kit's data object: the folder's formats in a data object of the shell's, and the targets'
// bookkeeping heard by the folder that filled it. It is the source of its drags as well.
class CNSEDataObject final : public Com::ComClass<CNSEDataObject, Com::IDataObject, Com::IDropSource> {
 public:
  CNSEDataObject(FolderRef folder, CNSEItemList selection)
      : m_folder(std::move(folder)),
        m_selection(std::move(selection)),
        m_inner(Com::DataObject::Create()),
        m_performedFormat(Com::RegisterClipboardFormatW(Com::CFSTR_PERFORMEDDROPEFFECT)),
        m_pasteFormat(Com::RegisterClipboardFormatW(Com::CFSTR_PASTESUCCEEDED)) {}

  // Lets the folder fill the inner object directly, past this class's SetData and the notice it
  // gives.
  Com::DataObject& Inner() { return *m_inner.Get(); }

  Com::HRESULT GetData(const Com::FORMATETC* format, Com::STGMEDIUM* medium) override {
    return m_inner->GetData(format, medium);
  }
  Com::HRESULT GetDataHere(const Com::FORMATETC* format, Com::STGMEDIUM* medium) override {
    return m_inner->GetDataHere(format, medium);
  }
  Com::HRESULT QueryGetData(const Com::FORMATETC* format) override { return m_inner->QueryGetData(format); }
  Com::HRESULT GetCanonicalFormatEtc(const Com::FORMATETC* format, Com::FORMATETC* canonical) override {
    return m_inner->GetCanonicalFormatEtc(format, canonical);
  }
  Com::HRESULT SetData(const Com::FORMATETC* format, Com::STGMEDIUM* medium, Com::BOOL release) override {
    const Com::HRESULT hr = m_inner->SetData(format, medium, release);
    // Either format reports the end of a transfer, and a target may set both. The first one stored
    // tells the folder; `m_told` is set before the hook runs, so data set from inside it starts no
    // second notice.
    if (Com::Succeeded(hr) && (format->cfFormat == m_performedFormat || format->cfFormat == m_pasteFormat) && !m_told) {
      m_told = true;
      // Read back from the inner object, because with `release` set the medium is no longer the
      // caller's to read after a successful SetData.
      const Com::DWORD performed = Com::GetDropEffect(
          m_inner.Get(), format->cfFormat == m_pasteFormat ? Com::CFSTR_PASTESUCCEEDED : Com::CFSTR_PERFORMEDDROPEFFECT,
          Com::DROPEFFECT_NONE);
      // The result is dropped: the data is already stored, so a throwing hook does not turn the
      // target's SetData into a failure.
      Shielded([&] {
        m_folder->OnItemsDropDone(this, performed, m_selection);
        return Com::S_OK;
      });
    }
    return hr;
  }
  Com::HRESULT EnumFormatEtc(Com::DWORD direction, Com::IEnumFORMATETC** formats) override {
    return m_inner->EnumFormatEtc(direction, formats);
  }
  Com::HRESULT DAdvise(const Com::FORMATETC*, Com::DWORD, Com::IAdviseSink*, Com::DWORD*) override {
    return Com::OLE_E_ADVISENOTSUPPORTED;
  }
  Com::HRESULT DUnadvise(Com::DWORD) override { return Com::OLE_E_ADVISENOTSUPPORTED; }
  Com::HRESULT EnumDAdvise(Com::IEnumSTATDATA**) override { return Com::OLE_E_ADVISENOTSUPPORTED; }

  // IDropSource: the drag drops once no button is held; the folder hears it first.
  Com::HRESULT QueryContinueDrag(Com::BOOL escapePressed, Com::DWORD keys) override {
    if (escapePressed != 0) {
      return Com::DRAGDROP_S_CANCEL;
    }
    if ((keys & (Com::MK_LBUTTON | Com::MK_RBUTTON)) != 0) {
      return Com::S_OK;
    }
    // Starts as true so that a hook that throws still lets the drop happen; only an answer of
    // false cancels it.
    bool drops = true;
    Shielded([&] {
      drops = m_folder->OnDragSourceDrop(this);
      return Com::S_OK;
    });
    return drops ? Com::DRAGDROP_S_DROP : Com::DRAGDROP_S_CANCEL;
  }
  Com::HRESULT GiveFeedback(Com::DWORD) override { return Com::DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  const FolderRef m_folder;
  const CNSEItemList m_selection;
  const Com::ComRef<Com::DataObject> m_inner;
  const Com::CLIPFORMAT m_performedFormat;
  const Com::CLIPFORMAT m_pasteFormat;
  bool m_told = false;
};

}  // namespace

// DragEnter stores the object, the allowed effects and the folder's answer; DragOver works from
// them, and DragLeave or Drop lets the object go. In each call that has it, `*effect` comes in as
// what the source allows and goes out as the folder's choice within that.
class CNSEDropTarget final : public Com::ComClass<CNSEDropTarget, Com::IDropTarget> {
 public:
  CNSEDropTarget(FolderRef folder, const void* owner) : m_folder(std::move(folder)), m_owner(owner) {}

  Com::HRESULT DragEnter(Com::IDataObject* object, Com::DWORD keys, Com::POINTL point, Com::DWORD* effect) override {
    return Shielded([&] {
      if (object == nullptr || effect == nullptr) {
        return Com::E_INVALIDARG;
      }
      DropContext context = Begin(object, keys, point, *effect);
      m_accepted = m_folder->OnDragEnter(context);
      *effect = m_accepted ? context.effect & m_allowed : Com::DROPEFFECT_NONE;
      return Com::S_OK;
    });
  }

  Com::HRESULT DragOver(Com::DWORD keys, Com::POINTL point, Com::DWORD* effect) override {
    return Shielded([&] {
      if (effect == nullptr) {
        return Com::E_INVALIDARG;
      }
      // A folder that declined on entry is not asked again until the next DragEnter.
      if (!m_object || !m_accepted) {
        *effect = Com::DROPEFFECT_NONE;
        return Com::S_OK;
      }
      m_allowed = *effect;
      DropContext context = Context(keys, point);
      *effect = m_folder->OnDragOver(context) ? context.effect & m_allowed : Com::DROPEFFECT_NONE;
      return Com::S_OK;
    });
  }

  Com::HRESULT DragLeave() override {
    return Shielded([&] {
      // A leave without an earlier enter, or after a finished drop, does not reach the folder. The
      // reference goes first, so it is released even if the hook throws.
      if (m_object) {
        m_object.Reset();
        m_folder->OnDragLeave();
      }
      return Com::S_OK;
    });
  }

  Com::HRESULT Drop(Com::IDataObject* object, Com::DWORD keys, Com::POINTL point, Com::DWORD* effect) override {
    return Shielded([&] {
      if (object == nullptr || effect == nullptr) {
        return Com::E_INVALIDARG;
      }
      // Begins anew instead of relying on DragEnter, so a drop works without one, and the answer
      // given on entry plays no part.
      DropContext context = Begin(object, keys, point, *effect);
      const bool dropped = m_folder->OnDrop(context);
      m_object.Reset();
      // Cut to the allowed effects first, then to a single one. With copy and move allowed (1 |
      // 2), a folder that leaves 3 ends at copy, 1; one that answers move when only copy is
      // allowed ends at 0, and nothing is recorded below.
      context.effect = SingleDropEffect(context.effect & m_allowed);
      *effect = dropped ? context.effect : Com::DROPEFFECT_NONE;
      if (dropped && context.effect != Com::DROPEFFECT_NONE) {
        CNSEFolder::RecordPerformed(object, context, false);
      }
      return Com::S_OK;
    });
  }

 private:
  // The context of a drag that enters or drops with `object`.
  DropContext Begin(Com::IDataObject* object, Com::DWORD keys, Com::POINTL point, Com::DWORD allowed) {
    m_object = Com::ComRef<Com::IDataObject>::Share(object);
    m_allowed = allowed;
    return Context(keys, point);
  }
  DropContext Context(Com::DWORD keys, Com::POINTL point) const {
    DropContext context;
    context.object = m_object.Get();
    context.keys = keys;
    context.allowed = m_allowed;
    // Proposes everything allowed, so a folder that accepts without touching `effect` answers with
    // the whole set.
    context.effect = m_allowed;
    context.owner = m_owner;
    context.point = point;
    return context;
  }

  const FolderRef m_folder;
  const void* const m_owner;
  Com::ComRef<Com::IDataObject> m_object;  // of the drag over the folder
  Com::DWORD m_allowed = 0;
  bool m_accepted = false;
};

namespace Detail {

// Answer gives up the creating reference after the query, so the new menu lives on only by the
// reference the query handed out.
Com::HRESULT CreateContextMenu(FolderRef folder, CNSEItemList selection, const void* owner, const Com::IID& iid,
                               void** object) {
  return Detail::Answer<CNSEContextMenu>(iid, object, std::move(folder), std::move(selection), owner);
}

Com::HRESULT CreateDropTarget(FolderRef folder, const void* owner, const Com::IID& iid, void** object) {
  return Detail::Answer<CNSEDropTarget>(iid, object, std::move(folder), owner);
}

Com::ComRef<Com::IDataObject> CreateDataObject(FolderRef folder, const CNSEItemList& selection) {
  // `folder` is copied here, not moved, because the next line still calls it.
  Com::ComRef<CNSEDataObject> object(new CNSEDataObject(folder, selection));
  folder->FillDataObject(object->Inner(), selection);
  return Com::ComRef<Com::IDataObject>::Share(static_cast<Com::IDataObject*>(object.Get()));
}

}  // namespace Detail

}  // namespace NSEKit
