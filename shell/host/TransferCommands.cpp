/*
 * Plays the shell's part in menus, drags, copies and the Open dialog, one typed command at a time,
 * against the interfaces a folder offers. Execute matches the first word and passes the rest to a
 * handler, which resolves paths to a folder and item ids, asks that folder for a menu, data
 * object, drop target or view, and makes the calls in the order a shell does. What outlives a
 * command is kept in the BrowseSession: the folder shown, an open dialog and the cancelled flag.
 * Handlers return false once m_session.Fail has reported the reason.
 */
#include "shell/host/TransferCommands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "common/Exception.h"
#include "common/File.h"
#include "common/FileUtils.h"
#include "platform/TextCodec.h"
#include "shell/com/ContextMenu.h"
#include "shell/com/DataObject.h"
#include "shell/com/DropFiles.h"
#include "shell/com/DropSource.h"
#include "shell/com/DropTarget.h"
#include "shell/com/DroppedFiles.h"
#include "shell/com/ShellSite.h"
#include "shell/com/UiService.h"
#include "shell/com/WindowRegistry.h"
#include "shell/host/BrowseSession.h"
#include "shell/host/CommandWords.h"
#include "shell/host/LocalDropTarget.h"
#include "shell/host/SessionUi.h"

namespace Host {

namespace {

// The range of command ids a menu may hand out. PrintMenu subtracts kFirstCommand again, because
// GetCommandString takes an offset from the first id and not the id itself.
constexpr Com::UINT kFirstCommand = 1;
constexpr Com::UINT kLastCommand = 0x7FFF;
constexpr char kLocalPrefix[] = "file:";

std::string Utf8(const std::wstring& text) { return Platform::EncodeUtf8(text); }

// Works byte by byte, which suits the ASCII option words it is used for. The lambda takes unsigned
// char because tolower is undefined for a negative char, as bytes of non-ASCII UTF-8 can be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Move is tested first, so an effect with both bits reads "move". An effect with neither bit, such
// as a link, reads "none".
const char* EffectName(Com::DWORD effect) {
  if ((effect & Com::DROPEFFECT_MOVE) != 0) {
    return "move";
  }
  return (effect & Com::DROPEFFECT_COPY) != 0 ? "copy" : "none";
}

// The key state KEYS names ("ctrl,shift"); nothing for an unknown key.
std::optional<Com::DWORD> ParseKeys(const std::string& text) {
  Com::DWORD keys = 0;
  std::size_t start = 0;
  // The bound is inclusive so that the piece after the last separator is read too. For
  // "ctrl,shift" the pieces are 0 to 4 and 5 to 10, and start = 11 ends the loop. Empty pieces are
  // skipped, so "" gives 0 and "ctrl," gives just ctrl.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(",+", start), text.size());
    const std::string key = Lower(text.substr(start, end - start));
    if (key == "ctrl" || key == "control") {
      keys |= Com::MK_CONTROL;
    } else if (key == "shift") {
      keys |= Com::MK_SHIFT;
    } else if (key == "alt") {
      keys |= Com::MK_ALT;
    } else if (!key.empty()) {
      return std::nullopt;
    }
    start = end + 1;
  }
  return keys;
}

// Whether an item stands at the local path (a link counts, whatever it points to).
bool IsThere(const std::wstring& path) {
  // A status that cannot be read counts as not there, so callers need no handler of their own.
  try {
    return Common::FileStatus(path).exists;
  } catch (const std::exception&) {
    return false;
  }
}

// Why the item at `path` cannot be read as a drop reads it (a link to nothing, a file or folder its user
// may not read), or nothing when it can.
std::optional<std::string> WhyUnreadable(const std::wstring& path) {
  const std::filesystem::path bytes(Platform::FileNameToBytes(path));
  std::error_code error;
  // status() follows links, so a link to nothing, which IsThere accepts, yields an error here.
  const std::filesystem::file_status status = std::filesystem::status(bytes, error);
  if (error) {
    return error.message();
  }
  if (std::filesystem::is_directory(status)) {
    // Opening the listing is the whole test: what the folder holds is not examined, so an
    // unreadable file inside it is not noticed here.
    std::filesystem::directory_iterator listing(bytes, error);
    return error ? std::optional<std::string>(error.message()) : std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) {
    return std::nullopt;  // opening a pipe would wait for its writer: the upload says what it makes of it
  }
  try {
    // Opened just to see whether it can be; nothing is read from it.
    const Common::File file(path, Common::File::ReadAccess);
    return std::nullopt;
  } catch (const Common::ExSystemError& failure) {
    return Platform::EncodeUtf8(failure.GetSystemText());
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
}

}  // namespace

// The commands themselves, with the session's places.
class TransferCommands {
 public:
  explicit TransferCommands(BrowseSession& session) : m_session(session), m_out(session.m_out) {}

  // Returns nothing when the word is not one of these commands or its argument count does not fit,
  // and otherwise whether the command succeeded. `words` must not be empty, since at(0) throws.
  std::optional<bool> Execute(const std::vector<std::wstring>& words) {
    const std::string command = Utf8(words.at(0));
    const std::vector<std::wstring> rest(words.begin() + 1, words.end());
    if (command == "menu") return Menu(rest);
    // "verb open a b" invokes the verb "open" on a and b; with no paths it goes to the background
    // menu of the folder shown.
    if (command == "verb" && !rest.empty()) return Verb(command, rest[0], {rest.begin() + 1, rest.end()});
    if (command == "rename" && rest.size() == 1) return Verb(command, L"rename", rest);
    // Here the command word is itself the verb, so "cut a b" invokes "cut" on both items.
    if ((command == "cut" || command == "copy") && !rest.empty()) return Verb(command, words[0], rest);
    if (command == "paste" && rest.size() <= 1) return Paste(rest);
    if (command == "drag" && !rest.empty()) return Drag(rest);
    if (command == "get" && rest.size() >= 2) return Get(rest);
    if (command == "put" && !rest.empty()) return Put(rest);
    if (command == "filedialog") return FileDialog(rest);
    return std::nullopt;
  }

 private:
  using Place = BrowseSession::Place;

  // The items that `paths` name, in their one folder (its place in `folderPlace`, when given); false with
  // the reason printed.
  bool Items(const std::string& command, const std::vector<std::wstring>& paths, Com::ComRef<Com::IShellFolder>* folder,
             std::vector<Com::ItemIdList>* items, Place* folderPlace = nullptr) {
    // `paths` must hold at least one entry: the parent is dereferenced after the loop, and callers
    // handle the empty case before they get here.
    std::optional<Place> parent;
    for (const std::wstring& path : paths) {
      Place place;
      if (!m_session.Resolve(command, path, &place)) {
        return false;
      }
      // An item needs a folder above it. A place without a root, or the root of a namespace itself
      // (an empty `below`), has none.
      if (!place.root || place.below.IsEmpty()) {
        return m_session.Fail(command, m_session.PlaceText(place) + " is not an item of a folder");
      }
      const Place itsFolder{place.root, place.below.Parent()};
      // The folder interfaces take item ids relative to a single folder, so every path must share
      // both the namespace and the parent id list. "a/x" with "a/y" passes, "a/x" with "b/y" does
      // not.
      if (parent && !(parent->root->clsid == itsFolder.root->clsid && parent->below == itsFolder.below)) {
        return m_session.Fail(command, "the items lie in different folders");
      }
      parent = itsFolder;
      items->push_back(place.below.Last());
    }
    const Com::HRESULT hr = m_session.FolderOf(*parent, folder);
    if (folderPlace != nullptr) {
      *folderPlace = *parent;
    }
    return Com::Succeeded(hr) ||
           m_session.Fail(command, "cannot open " + m_session.PlaceText(*parent) + ": " + Com::HresultText(hr));
  }

  // The folder that `path` names (the one shown when empty).
  bool Folder(const std::string& command, const std::wstring* path, Place* place,
              Com::ComRef<Com::IShellFolder>* folder) {
    *place = m_session.m_here;
    // With no path the place stays the folder shown. Resolve has already printed its reason when
    // it returns false.
    if (path != nullptr && !m_session.Resolve(command, *path, place)) {
      return false;
    }
    // A place outside any namespace has no shell folder to open; E_INVALIDARG sends it through the
    // same failure message as a folder that would not open.
    const Com::HRESULT hr = place->root ? m_session.FolderOf(*place, folder) : Com::E_INVALIDARG;
    return Com::Succeeded(hr) ||
           m_session.Fail(command,
                          m_session.PlaceText(*place) + " is not a folder of a namespace: " + Com::HresultText(hr));
  }

  // The context menu of the items `paths` name, or of the background of the folder shown.
  bool ContextMenu(const std::string& command, const std::vector<std::wstring>& paths,
                   Com::ComRef<Com::IFolderMenu>* menu) {
    Com::ComRef<Com::IShellFolder> folder;
    Com::HRESULT hr;
    if (paths.empty()) {
      Place place;
      if (!Folder(command, nullptr, &place, &folder)) {
        return false;
      }
      // A background menu belongs to the folder as a view, hence CreateViewObject; the menu of
      // items comes from GetUIObjectOf with their ids.
      hr = folder->CreateViewObject(m_session.m_window.get(), Com::IID_IFolderMenu,
                                    reinterpret_cast<void**>(menu->Put()));
    } else {
      std::vector<Com::ItemIdList> items;
      if (!Items(command, paths, &folder, &items)) {
        return false;
      }
      hr = folder->GetUIObjectOf(m_session.m_window.get(), items, Com::IID_IFolderMenu,
                                 reinterpret_cast<void**>(menu->Put()));
    }
    return Com::Succeeded(hr) || m_session.Fail(command, "no context menu: " + Com::HresultText(hr));
  }

  bool Menu(const std::vector<std::wstring>& paths) {
    Com::ComRef<Com::IFolderMenu> menu;
    if (!ContextMenu("menu", paths, &menu)) {
      return false;
    }
    std::unique_ptr<Com::MenuModel> model(Com::CreatePopupMenu());
    // Fills the model from position 0 with ids from 1 to 0x7FFF. This has to precede PrintMenu,
    // which asks the same menu object about the ids assigned here.
    const Com::HRESULT hr = menu->QueryContextMenu(model.get(), 0, kFirstCommand, kLastCommand, Com::CMF_NORMAL);
    if (Com::Failed(hr)) {
      return m_session.Fail("menu", "the menu cannot be built: " + Com::HresultText(hr));
    }
    PrintMenu(*menu, *model, "  ");
    m_out << std::flush;
    return true;
  }

  // Calls itself for each submenu with two more spaces of indent, so the depth of a line shows its
  // level.
  void PrintMenu(Com::IFolderMenu& menu, const Com::MenuModel& model, const std::string& indent) {
    for (std::size_t i = 0; i < model.ItemCount(); ++i) {
      const Com::MenuModel::Item& item = *model.ItemAt(i);
      if (item.separator) {
        m_out << indent << "---\n";
      } else if (item.popup) {
        m_out << indent << "> " << Utf8(Com::MenuDisplayText(item.text)) << "\n";
        PrintMenu(menu, *item.popup, indent + "  ");
      } else {
        std::wstring verb;
        // The item with command id 3 is offset 2. The result is not checked, so an item whose verb
        // cannot be had is still printed.
        menu.GetCommandString(item.command - kFirstCommand, Com::GCS_VERBW, &verb);
        m_out << indent << item.command << "  " << Utf8(Com::MenuDisplayText(item.text)) << "  " << PrintableName(verb)
              << (item.isDefault ? " (default)" : "") << "\n";
      }
    }
  }

  // Invokes by verb name straight away, with no QueryContextMenu before it, so the ids that Menu
  // prints play no part.
  bool Verb(const std::string& command, const std::wstring& verb, const std::vector<std::wstring>& paths) {
    Com::ComRef<Com::IFolderMenu> menu;
    if (!ContextMenu(command, paths, &menu)) {
      return false;
    }
    Com::FolderMenuCommand info;
    info.owner = m_session.m_window.get();
    info.verb = verb;
    const Com::HRESULT hr = menu->InvokeCommand(info);
    return Com::Succeeded(hr) || m_session.Fail(command, PrintableName(verb) + " failed: " + Com::HresultText(hr));
  }

  // The path names the folder that receives the paste, not an item to act on: "paste DIR" uses the
  // background menu of DIR, whereas "verb paste DIR" would use the menu of the item DIR.
  bool Paste(const std::vector<std::wstring>& rest) {
    Place place;
    Com::ComRef<Com::IShellFolder> folder;
    if (!Folder("paste", rest.empty() ? nullptr : &rest[0], &place, &folder)) {
      return false;
    }
    Com::ComRef<Com::IFolderMenu> menu;
    Com::HRESULT hr =
        folder->CreateViewObject(m_session.m_window.get(), Com::IID_IFolderMenu, reinterpret_cast<void**>(menu.Put()));
    // One hr carries both steps, so a folder without a menu and a paste that failed end in the
    // same message.
    if (Com::Succeeded(hr)) {
      Com::FolderMenuCommand info;
      info.owner = m_session.m_window.get();
      info.verb = L"paste";
      hr = menu->InvokeCommand(info);
    }
    return Com::Succeeded(hr) ||
           m_session.Fail("paste", "nothing pasted into " + m_session.PlaceText(place) + ": " + Com::HresultText(hr));
  }

  // The drop target `target` names: a local folder ("file:DIR") or a namespace's folder.
  bool Target(const std::string& command, const std::wstring& target, Com::ComRef<Com::IDropTarget>* drop) {
    const std::string bytes = Platform::FileNameToBytes(target);
    // rfind from position 0 can match just at the start, which makes this a prefix test. sizeof
    // counts the terminating null, so 6 - 1 = 5 characters are cut and "file:/tmp/in" leaves
    // "/tmp/in".
    if (bytes.rfind(kLocalPrefix, 0) == 0) {
      return Local(command, Platform::FileNameFromBytes(bytes.substr(sizeof kLocalPrefix - 1)), drop);
    }
    Place place;
    Com::ComRef<Com::IShellFolder> folder;
    if (!Folder(command, &target, &place, &folder)) {
      return false;
    }
    const Com::HRESULT hr =
        folder->CreateViewObject(m_session.m_window.get(), Com::IID_IDropTarget, reinterpret_cast<void**>(drop->Put()));
    return Com::Succeeded(hr) ||
           m_session.Fail(command, m_session.PlaceText(place) + " takes no drops: " + Com::HresultText(hr));
  }

  // The folder must exist already; it is not created here. The error_code overload makes an
  // unreadable path an ordinary refusal instead of an exception.
  bool Local(const std::string& command, const std::wstring& folder, Com::ComRef<Com::IDropTarget>* drop) {
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(Platform::FileNameToBytes(folder), error)) {
      return m_session.Fail(command, "not a local folder: " + PrintableName(folder));
    }
    *drop = Com::ComRef<Com::IDropTarget>(new LocalDropTarget(folder, m_out, m_session.m_terminalColumns));
    return true;
  }

  // The shell's drag: enter, move over, drop, with the effects the items allow.
  bool DragDrop(const std::string& command, Com::IDataObject* object, Com::DWORD allowed, Com::IDropTarget& target,
                Com::DWORD keys) {
    // There is no pointer to follow, so each call of the drag gets the same position.
    const Com::POINTL point{10, 10};
    // The effect goes in as what the source allows and comes back as what the target chose, so it
    // is reset to `allowed` before each call. Otherwise a choice made in DragEnter would narrow
    // what DragOver and Drop may pick.
    Com::DWORD effect = allowed;
    Com::HRESULT hr = target.DragEnter(object, keys, point, &effect);
    if (Com::Succeeded(hr) && effect != Com::DROPEFFECT_NONE) {
      effect = allowed;
      hr = target.DragOver(keys, point, &effect);
    }
    // DragLeave ends the drag when no drop follows. A plain refusal returns true and a failed call
    // false, so a caller that needs the items copied must check the outcome itself, as CopyOut
    // does.
    if (Com::Failed(hr) || effect == Com::DROPEFFECT_NONE) {
      target.DragLeave();
      m_out << "drop: none\n" << std::flush;
      return Com::Succeeded(hr) || m_session.Fail(command, "the target failed: " + Com::HresultText(hr));
    }
    // The user lets go: the source hears it before the target reads the data, and may give the drag up.
    if (!Com::SourceLetsDrop(object, keys)) {
      // The source gave the drag up: the target is told to forget it and never gets Drop. This is
      // no failure of the command.
      target.DragLeave();
      m_out << "drop: none\n" << std::flush;
      return true;
    }
    effect = allowed;
    hr = target.Drop(object, keys, point, &effect);
    // When Drop fails, the effect it left behind is ignored and "none" is printed.
    m_out << "drop: " << (Com::Succeeded(hr) ? EffectName(effect) : "none") << "\n" << std::flush;
    return Com::Succeeded(hr) || m_session.Fail(command, "the drop failed: " + Com::HresultText(hr));
  }

  // The data object of the items and the effects they allow (a copy; a move when they can move).
  bool Source(const std::string& command, const std::vector<std::wstring>& paths, Com::ComRef<Com::IDataObject>* object,
              Com::DWORD* allowed) {
    Com::ComRef<Com::IShellFolder> folder;
    std::vector<Com::ItemIdList> items;
    if (!Items(command, paths, &folder, &items)) {
      return false;
    }
    // The mask goes in as the question and comes back with the bits that hold for the items. If
    // CANCOPY alone remains, `allowed` becomes COPY and a move is never offered to the target.
    Com::DWORD attributes = Com::SFGAO_CANCOPY | Com::SFGAO_CANMOVE;
    Com::HRESULT hr = folder->GetAttributesOf(items, &attributes);
    if (Com::Succeeded(hr)) {
      hr = folder->GetUIObjectOf(m_session.m_window.get(), items, Com::IID_IDataObject,
                                 reinterpret_cast<void**>(object->Put()));
    }
    if (Com::Failed(hr)) {
      return m_session.Fail(command, "the items give no data: " + Com::HresultText(hr));
    }
    *allowed = ((attributes & Com::SFGAO_CANCOPY) != 0 ? Com::DROPEFFECT_COPY : 0) |
               ((attributes & Com::SFGAO_CANMOVE) != 0 ? Com::DROPEFFECT_MOVE : 0);
    if (*allowed == Com::DROPEFFECT_NONE) {
      return m_session.Fail(command, "the items can be neither copied nor moved");
    }
    return true;
  }

  // Reads all options before it touches a folder, so a wrong option ends the command with nothing
  // started.
  bool Drag(const std::vector<std::wstring>& rest) {
    std::vector<std::wstring> paths;
    std::optional<std::wstring> to;
    Com::DWORD keys = 0;
    std::optional<std::string> right;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const std::string word = Utf8(rest[i]);
      // An option in last position has no value and is taken for a path. "drag a --to" thus has
      // the paths "a" and "--to" and no target, and gets the usage message.
      const bool hasValue = i + 1 < rest.size();
      if (word == "--to" && hasValue) {
        to = rest[++i];
      } else if (word == "--keys" && hasValue) {
        const std::optional<Com::DWORD> parsed = ParseKeys(Utf8(rest[++i]));
        if (!parsed) {
          return m_session.Fail("drag", "keys are ctrl, shift and alt: " + Utf8(rest[i]));
        }
        // Repeated options add up: "--keys ctrl --keys shift" equals "--keys ctrl,shift".
        keys |= *parsed;
      } else if (word == "--right" && hasValue) {
        right = Lower(Utf8(rest[++i]));
        if (*right != "copy" && *right != "move" && *right != "cancel") {
          return m_session.Fail("drag", "--right takes copy, move or cancel");
        }
      } else {
        paths.push_back(rest[i]);
      }
    }
    if (!to || paths.empty()) {
      return m_session.Fail("drag", "usage: drag PATH... --to TARGET [--keys KEYS] [--right copy|move|cancel]");
    }
    Com::ComRef<Com::IDataObject> object;
    Com::DWORD allowed = 0;
    Com::ComRef<Com::IDropTarget> target;
    if (!Source("drag", paths, &object, &allowed) || !Target("drag", *to, &target)) {
      return false;
    }
    // A right-button drag makes a target ask through a menu, and it does so inside DragDrop. The
    // answer must therefore be in place before the drag begins. When the site's UI is not a
    // SessionUi, no answer is stored.
    if (right) {
      if (auto* ui = dynamic_cast<SessionUi*>(&Com::Site().Ui())) {
        ui->AnswerNextMenu(*right);
      }
    }
    // The modifier keys are combined with exactly one button, since the button bit tells the
    // target which kind of drag this is.
    const bool done =
        DragDrop("drag", object.Get(), allowed, *target.Get(), keys | (right ? Com::MK_RBUTTON : Com::MK_LBUTTON));
    if (right) {
      if (auto* ui = dynamic_cast<SessionUi*>(&Com::Site().Ui())) {
        ui->ForgetMenuAnswer();  // a target that showed no menu leaves no answer behind
      }
    }
    return done;
  }

  // What a get copied so far.
  struct Copied {
    std::size_t files = 0;
    std::size_t folders = 0;
    // Also counts items that were never attempted. A folder that cannot be listed adds one,
    // whatever it holds.
    std::size_t failed = 0;
  };

  // The last word is the destination: "get a b out" copies a and b into out. Execute guarantees at
  // least two words, so `paths` is never empty.
  bool Get(const std::vector<std::wstring>& rest) {
    const std::vector<std::wstring> paths(rest.begin(), rest.end() - 1);
    const std::wstring& dir = rest.back();
    Com::ComRef<Com::IShellFolder> folder;
    std::vector<Com::ItemIdList> items;
    Place place;
    // Made just for the check in Local that `dir` is a folder; CopyOut creates its own target at
    // every level.
    Com::ComRef<Com::IDropTarget> probe;
    if (!Items("get", paths, &folder, &items, &place) || !Local("get", dir, &probe)) {
      return false;
    }
    Copied copied;
    // Drops a cancel left over from an earlier command, so that the call after the copy reports on
    // this copy alone.
    TakeCancelledDialog();
    const bool whole = CopyOut(place, *folder, items, dir, {}, copied);
    m_out << "got " << copied.files << " file(s) and " << copied.folders << " folder(s) into " << PrintableName(dir)
          << "\n"
          << std::flush;
    // Cancellation is looked at just when something is missing: a copy that finished despite a
    // late Ctrl-C is a success.
    if (!whole && (TakeCancelledDialog() || m_session.m_interrupted())) {
      // Set from the interruption alone, so a Cancel pressed in the dialog fails this command
      // without setting the flag.
      m_session.m_transferCancelled = m_session.m_interrupted();
      // Work given up before anything was counted would read "0 item(s)", so the number is at
      // least 1.
      return m_session.Fail("get", "the copy into " + PrintableName(dir) +
                                       " was cancelled: " + std::to_string(std::max<std::size_t>(copied.failed, 1)) +
                                       " item(s) were not copied");
    }
    if (!whole) {
      return m_session.Fail("get", copied.failed != 0 ? std::to_string(copied.failed) + " item(s) were not copied"
                                                      : "not everything was copied");
    }
    return true;
  }

  // Copies `items` of `folder` (at `place`) into the local folder `dir`, a folder with what it holds;
  // `prefix` names `dir` in the reports. False when anything was not copied (the reason was printed).
  bool CopyOut(const Place& place, Com::IShellFolder& folder, const std::vector<Com::ItemIdList>& items,
               const std::wstring& dir, const std::wstring& prefix, Copied& copied) {
    // Goes one level at a time: drop the items of this folder, then list each subfolder that was
    // made and call itself for its children. `copied` runs through all levels, while `whole` tells
    // of this level and those below it.
    Com::DWORD attributes = Com::SFGAO_CANCOPY;
    Com::ComRef<Com::IDataObject> object;
    Com::HRESULT hr = folder.GetAttributesOf(items, &attributes);
    if (Com::Succeeded(hr) && (attributes & Com::SFGAO_CANCOPY) == 0) {
      copied.failed += items.size();
      return m_session.Fail("get", "the items cannot be copied");
    }
    if (Com::Succeeded(hr)) {
      hr = folder.GetUIObjectOf(m_session.m_window.get(), items, Com::IID_IDataObject,
                                reinterpret_cast<void**>(object.Put()));
    }
    if (Com::Failed(hr)) {
      copied.failed += items.size();
      return m_session.Fail("get", "the items give no data: " + Com::HresultText(hr));
    }
    // A new target for each level, so its outcome covers these items alone and can be compared
    // with items.size().
    Com::ComRef<LocalDropTarget> target(
        new LocalDropTarget(dir, m_out, m_session.m_terminalColumns, prefix, m_session.m_interrupted));
    if (!DragDrop("get", object.Get(), Com::DROPEFFECT_COPY, *target.Get(), Com::MK_LBUTTON)) {
      copied.failed += items.size();
      return false;
    }
    const LocalDropTarget::Outcome& outcome = target->GetOutcome();
    copied.files += outcome.files;
    copied.folders += outcome.folders;
    copied.failed += outcome.failed;
    // A target that found nothing it could write in the data wrote nothing at all.
    bool whole = outcome.failed == 0 && outcome.files + outcome.folders >= items.size();
    // Items the target did not mention count as failed: with 5 items, 3 files and 1 failure, one
    // more is added. A refused drag, for which DragDrop returns true, leaves an empty outcome and
    // is counted here in full.
    if (outcome.files + outcome.folders + outcome.failed < items.size()) {
      copied.failed += items.size() - (outcome.files + outcome.folders + outcome.failed);
    }
    // The data of a folder is the folder alone: what it holds is copied into the one made for it.
    for (const Com::ItemIdList& item : items) {
      Com::DWORD itemAttributes = Com::SFGAO_FOLDER;
      std::wstring name;
      // An item that gives no attributes or no name is treated as no folder and is not descended
      // into.
      if (Com::Failed(folder.GetAttributesOf({item}, &itemAttributes)) || (itemAttributes & Com::SFGAO_FOLDER) == 0 ||
          Com::Failed(folder.GetDisplayNameOf(item, Com::SHGDN_INFOLDER, &name))) {
        continue;
      }
      // The local name can differ from the shown one, so the converted name is what is looked up
      // among the folders made and used to build the path below.
      const std::optional<std::wstring> local = Com::DroppedFileName(name);
      if (!local ||
          std::find(outcome.folderNames.begin(), outcome.folderNames.end(), *local) == outcome.folderNames.end()) {
        continue;  // its folder was not made: counted already
      }
      // The child's place is the parent's id list with this item's id appended, in the same
      // namespace.
      const Place inside{place.root, place.below + item};
      Com::ComRef<Com::IShellFolder> subfolder;
      std::vector<Com::ItemIdList> children;
      hr = m_session.ListItems(inside, &subfolder, &children);
      if (Com::Failed(hr)) {
        ++copied.failed;
        // Fail returns false, which marks the copy as incomplete; the loop still goes on to the
        // other folders.
        whole = m_session.Fail("get", "cannot list " + m_session.PlaceText(inside) + ": " + Com::HresultText(hr));
        continue;
      }
      if (!children.empty()) {
        // &= evaluates the call even when `whole` is already false, so one failure does not keep
        // later folders from being copied. For "img" in "docs" under "/tmp/out", dir grows to
        // "/tmp/out/docs/img" and prefix to "docs/img/".
        whole &= CopyOut(inside, *subfolder, children, dir + L"/" + *local, prefix + *local + L"/", copied);
      }
    }
    return whole;
  }

  bool Put(const std::vector<std::wstring>& rest) {
    std::vector<std::wstring> files;
    const std::wstring* to = nullptr;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // As the last word, "--to" has no value and is checked as a file name like the others.
      if (rest[i] == L"--to" && i + 1 < rest.size()) {
        to = &rest[++i];
      } else {
        std::error_code error;
        const std::filesystem::path path(Platform::FileNameToBytes(rest[i]));
        // The drop list leaves this command, so relative names are made absolute first. absolute()
        // does not resolve links, so a link is handed over under its own name.
        const std::wstring absolute = Platform::FileNameFromBytes(std::filesystem::absolute(path, error).string());
        // Nothing is handed over when one of the files is not there, or cannot be read: the command would do
        // less than asked.
        if (!IsThere(absolute)) {
          return m_session.Fail("put", "no such file or folder: " + PrintableName(rest[i]));
        }
        if (const std::optional<std::string> why = WhyUnreadable(absolute)) {
          return m_session.Fail("put", "cannot read " + PrintableName(rest[i]) + ": " + *why);
        }
        files.push_back(absolute);
      }
    }
    if (files.empty()) {
      return m_session.Fail("put", "usage: put FILE... [--to PATH]");
    }
    // Kept for the messages; Target resolves the destination again to create the drop target.
    Place place = m_session.m_here;
    if (to != nullptr && !m_session.Resolve("put", *to, &place)) {
      return false;
    }
    Com::ComRef<Com::IDropTarget> target;
    if (!Target("put", to != nullptr ? *to : std::wstring(L"."), &target)) {
      return false;
    }
    Com::ComRef<Com::DataObject> object = Com::DataObject::Create();
    // A terminal's command ends with its outcome: the target is asked to drop only once the files are up.
    if (Com::Failed(Com::SetDropFiles(object.Get(), files)) ||
        Com::Failed(Com::SetDropEffect(object.Get(), Com::CFSTR_HVXWAITFORTRANSFER, 1))) {
      return m_session.Fail("put", "the files cannot be listed");
    }
    const Com::POINTL point{10, 10};
    // Just a copy is offered, so the target is never invited to move the local files away.
    Com::DWORD effect = Com::DROPEFFECT_COPY;
    // The same enter, over, drop sequence as DragDrop, with a different verdict: there a refusal
    // returns true, here it fails the command because nothing was uploaded.
    Com::HRESULT hr = target->DragEnter(object.Get(), Com::MK_LBUTTON, point, &effect);
    if (Com::Succeeded(hr) && effect != Com::DROPEFFECT_NONE) {
      effect = Com::DROPEFFECT_COPY;
      hr = target->DragOver(Com::MK_LBUTTON, point, &effect);
    }
    if (Com::Failed(hr) || effect == Com::DROPEFFECT_NONE) {
      target->DragLeave();
      m_out << "drop: none\n" << std::flush;
      return m_session.Fail("put", m_session.PlaceText(place) + " takes none of the files" +
                                       (Com::Failed(hr) ? ": " + Com::HresultText(hr) : std::string()));
    }
    effect = Com::DROPEFFECT_COPY;
    // Clears an older cancel right before the drop, so that the check after it concerns this
    // upload.
    TakeCancelledDialog();
    hr = target->Drop(object.Get(), Com::MK_LBUTTON, point, &effect);
    m_out << "drop: " << (Com::Succeeded(hr) ? EffectName(effect) : "none") << "\n";
    // A drop that succeeds with no effect took nothing, so it is handled as a failure too. The
    // cancel check comes before the general message because a cancelled upload ends the same way.
    if (Com::Failed(hr) || effect == Com::DROPEFFECT_NONE) {
      m_out << std::flush;
      // The upload's progress dialog was cancelled (by hand, or by Ctrl-C): the manager gave it up.
      if (TakeCancelledDialog() || m_session.m_interrupted()) {
        // As in Get, the interruption sets the flag and a dialog's Cancel does not.
        m_session.m_transferCancelled = m_session.m_interrupted();
        return m_session.Fail("put", "the upload into " + m_session.PlaceText(place) + " was cancelled");
      }
      // The namespace showed why (the service's refusal, an item it could not read) in its box above.
      return m_session.Fail("put", "the upload into " + m_session.PlaceText(place) + " failed" +
                                       (Com::Failed(hr) ? ": " + Com::HresultText(hr) : std::string()));
    }
    // Counts the names given on the command line; a folder is one item however much it holds.
    m_out << "put " << files.size() << " item(s) into " << m_session.PlaceText(place) << "\n" << std::flush;
    return true;
  }

  bool FileDialog(const std::vector<std::wstring>& rest) {
    const std::wstring* path = nullptr;
    std::optional<std::wstring> pick;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == L"--pick" && i + 1 < rest.size()) {
        pick = rest[++i];
      } else if (path == nullptr) {
        // The first word that is not an option is the folder and a second one is an error. Without
        // any, Folder uses the folder shown.
        path = &rest[i];
      } else {
        return m_session.Fail("filedialog", "usage: filedialog [PATH] [--pick NAME]");
      }
    }
    Place place;
    Com::ComRef<Com::IShellFolder> folder;
    if (!Folder("filedialog", path, &place, &folder)) {
      return false;
    }
    // A dialog opened without --pick may still be there, and its view and window must go before
    // the members are filled again. Since this comes after Folder, a wrong path leaves that dialog
    // open.
    CloseFileDialog();
    // The order matters: the window is the owner given to the view, the view then creates its own
    // window inside it, and after that it is asked for its items.
    m_session.m_dialog = Com::ProcessWindows().CreateWindow(Com::kDialogWindowClass, L"Open");
    Com::HRESULT hr = folder->CreateViewObject(m_session.m_dialog.get(), Com::IID_IShellView,
                                               reinterpret_cast<void**>(m_session.m_dialogView.Put()));
    if (Com::Succeeded(hr)) {
      hr = m_session.m_dialogView->CreateViewWindow(m_session.m_dialog.get());
    }
    std::vector<Com::ItemIdList> items;
    if (Com::Succeeded(hr)) {
      hr = m_session.m_dialogView->GetItems(&items);
    }
    if (Com::Failed(hr)) {
      // Any step may have failed, so the window can exist with or without a view; CloseFileDialog
      // handles both.
      CloseFileDialog();
      return m_session.Fail("filedialog", "cannot show " + m_session.PlaceText(place) + ": " + Com::HresultText(hr));
    }
    m_out << "[Open] " << m_session.PlaceText(place) << "\n";
    m_session.PrintItems(*folder, items);
    // Without a choice the dialog stays open in the session after the command ends.
    if (!pick) {
      return true;
    }
    const bool picked = Pick(*folder, items, *pick);
    CloseFileDialog();  // the dialog ends with the person's choice, as an application's does
    return picked;
  }

  // The person selects the item named `name` in the dialog's view and presses Open: the program receives
  // the local path of the file, which the namespace made available.
  bool Pick(Com::IShellFolder& folder, const std::vector<Com::ItemIdList>& items, const std::wstring& name) {
    // Points into `items`, which outlives this call. The name must match exactly, case included,
    // and the first of several equal names is taken.
    const Com::ItemIdList* chosen = nullptr;
    for (const Com::ItemIdList& item : items) {
      std::wstring shown;
      if (Com::Succeeded(folder.GetDisplayNameOf(item, Com::SHGDN_INFOLDER, &shown)) && shown == name) {
        chosen = &item;
        break;
      }
    }
    if (chosen == nullptr) {
      return m_session.Fail("filedialog", "no item " + PrintableName(name) + " in the dialog");
    }
    // The other items are deselected first, so the dialog confirms this one alone.
    Com::HRESULT hr = m_session.m_dialogView->SelectItem(*chosen, Com::SVSI_SELECT | Com::SVSI_DESELECTOTHERS);
    std::wstring localPath;
    if (Com::Succeeded(hr)) {
      hr = m_session.m_dialogView->ConfirmFileDialog(Com::FDK_OPEN, name, &localPath);
    }
    // Success codes other than S_OK also mean that no file was delivered, as does an empty path.
    // The error text is added just for real failures, because those other codes describe no error.
    if (hr != Com::S_OK || localPath.empty()) {
      return m_session.Fail("filedialog", PrintableName(name) + " gave the program no local file" +
                                              (Com::Failed(hr) ? ": " + Com::HresultText(hr) : std::string()));
    }
    m_out << "[Open] picked " << PrintableName(name) << ": " << PrintableName(localPath) << "\n" << std::flush;
    return true;
  }

  // The view goes before the window that hosts it. Each part is tested separately, so this also
  // serves a half-built dialog and does nothing when none is open.
  void CloseFileDialog() {
    if (m_session.m_dialogView) {
      m_session.m_dialogView->DestroyViewWindow();
      m_session.m_dialogView.Reset();
    }
    if (m_session.m_dialog) {
      Com::ProcessWindows().DestroyWindow(*m_session.m_dialog);
      m_session.m_dialog.reset();
    }
  }

  // Whether a progress dialog of the session ended with its Cancel since the last call.
  static bool TakeCancelledDialog() {
    // With another kind of UI on the site there is no record of a cancel, and the answer is false.
    auto* ui = dynamic_cast<SessionUi*>(&Com::Site().Ui());
    return ui != nullptr && ui->TakeCancelledDialog();
  }

  // Borrowed from the caller; the session must outlive this object, which lasts for a single
  // command.
  BrowseSession& m_session;
  std::ostream& m_out;
};

// Each command gets a fresh TransferCommands, so nothing carries over except through the session.
// An empty result tells the caller that the words were not handled here.
std::optional<bool> BrowseSession::ExecuteTransfer(const std::vector<std::wstring>& words) {
  return TransferCommands(*this).Execute(words);
}

}  // namespace Host
