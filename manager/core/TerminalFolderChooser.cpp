/*
 * Lets the user pick a filespace and a folder in it by typing them on a terminal. Show asks for
 * both and hands them to Find, which looks the filespace up in the service's list and has the
 * service open the folder; a hit becomes the dialog's folder choice. Find reports its own failures
 * on the terminal and returns nothing, which sends Show round again. m_cancel, shared with
 * OnEndRequested, ends a question that is waiting.
 */
#include "manager/core/TerminalFolderChooser.h"

#include "common/Text.h"
#include "common/VisibleText.h"
#include "platform/CaseFold.h"
#include "usertext/ExceptionText.h"

namespace HVXUi {

namespace {

// How often a filespace and folder may be typed before the question gives up.
constexpr int kAttempts = 3;

bool SameName(const std::wstring& a, const std::wstring& b) {
  return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

// "/Docs/Sub" for "Docs/Sub/", "/" for "" or "/".
std::wstring FolderPath(const std::wstring& typed) {
  std::wstring path = typed.starts_with(L'/') ? typed : L"/" + typed;
  // The size check keeps the root: "" has become "/" and must not shrink to an empty path.
  // "Docs//" becomes "/Docs//" and loses both closing slashes.
  while (path.size() > 1 && path.back() == L'/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

TerminalFolderChooser::TerminalFolderChooser(int id, std::vector<std::wstring> texts, std::string terminalPath,
                                             std::shared_ptr<IFolderChooserService> service)
    : ModalDialog(id, std::move(texts)), m_terminalPath(std::move(terminalPath)), m_service(std::move(service)) {}

void TerminalFolderChooser::OnEndRequested(int) { m_cancel.Cancel(); }

int TerminalFolderChooser::Show() {
  Platform::Terminal terminal(m_terminalPath, &m_cancel);
  if (!terminal.IsOpen() || !m_service || m_cancel.GetError() != 0) {
    return kIdCancel;
  }
  const std::wstring local = GetTexts().empty() ? std::wstring() : GetTexts().front();
  terminal.Write("Synchronize " + Common::ToUtf8(Common::VisibleText(local)) + " with a folder of a filespace.\n");
  // Only a failed Find uses up an attempt and asks again; an empty filespace or the end of input
  // leaves the loop at once.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::optional<std::string> filespace = terminal.Ask("Filespace (organization/filespace): ", true);
    const std::optional<std::string> folder = filespace && !filespace->empty()
                                                  ? terminal.Ask("Folder in the filespace (/ for all of it): ", true)
                                                  : std::nullopt;
    // Tests for a missing answer, not an empty one: an empty folder goes on to Find, where
    // FolderPath turns it into "/".
    if (!folder) {
      break;
    }
    if (std::optional<FolderChoice> choice = Find(terminal, *filespace, *folder)) {
      SetFolderChoice(std::move(*choice));
      return kIdOk;
    }
  }
  if (!terminal.WasCancelled()) {
    terminal.Write("Nothing was synchronized.\n");
  }
  return kIdCancel;
}

std::optional<FolderChoice> TerminalFolderChooser::Find(Platform::Terminal& terminal, const std::string& filespace,
                                                        const std::string& folder) {
  const std::wstring typed = Common::FromUtf8(filespace);
  const std::size_t slash = typed.find(L'/');
  try {
    // The first slash splits the text: "acme/a/b" gives the organization "acme" and the name
    // "a/b". Without a slash the service is not asked and the message below shows the expected
    // form.
    if (slash != std::wstring::npos) {
      const std::wstring organization = typed.substr(0, slash);
      const std::wstring shortname = typed.substr(slash + 1);
      for (const auto& record : m_service->GetFileSpaces(false).filespaces) {
        if (!SameName(record.orgShortname, organization) || !SameName(record.shortname, shortname)) {
          continue;
        }
        const std::wstring path = FolderPath(Common::FromUtf8(folder));
        // Throws when the folder is not there.
        m_service->Dir(record.fileSpaceId, path);
        // The names come from the service's record, not from the typed text, so "ACME/Projects"
        // yields the service's own spelling; the path keeps the spelling typed.
        return FolderChoice{record.fileSpaceId, path, record.orgShortname, record.shortname, record.title,
                            record.authority,   true};
      }
    }
    terminal.Write("No filespace \"" + Common::VisibleText(filespace) +
                   "\" of yours: type its organization and its name, as acme/projects.\n");
  } catch (const std::exception& failure) {
    // The error text may quote the service.
    terminal.Write("The folder \"" + Common::VisibleText(folder) + "\" cannot be chosen: " +
                   Common::ToUtf8(Common::VisibleLines(ExceptionToUserText(failure), L"  ")) + "\n");
  }
  // Reached after either message, so the user already knows why the attempt failed.
  return std::nullopt;
}

}  // namespace HVXUi
