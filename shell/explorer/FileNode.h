#pragma once
// A file of a filespace folder, as an item of the view of the filespace or folder that holds it: its
// name, icon (the picture of its kind with an overlay when it is checked out or a working copy), columns,
// info tip, its descriptor as a virtual file, and rename.

#include <string>

#include "ipc/records/DirEntry.h"
#include "shell/com/DropFiles.h"
#include "shell/explorer/EntryRecords.h"
#include "shell/explorer/NodeKind.h"
#include "shell/explorer/PathComponent.h"
#include "shell/nsekit/Item.h"

namespace Explorer {

class ChvxnsextFile : public NSEKit::CNSEItem, public ChvxnsextPathComponent, public TreeNodeKind {
 public:
  // What the file's icon shows over the picture of its kind.
  enum IconState : int {
    kPlainIcon = 0,
    kCheckedOutIcon = 1,
    kWorkingCopyIcon = 2,
  };

  ChvxnsextFile() = default;
  // The file `entry` listed in the folder `folderPath` of filespace `filespaceId`.
  ChvxnsextFile(std::wstring filespaceId, std::wstring folderPath, HVXClient::Records::DirEntry entry);

  const EntryLocation& GetLocation() const { return m_location; }
  const HVXClient::Records::DirEntry& GetEntry() const { return m_entry.entry; }
  // A working copy, else a file checked out by anyone, else a plain file.
  IconState GetIconState() const;

  NodeKind GetNodeKind() const override { return NodeKind::kFile; }
  const HVXClient::Records::DirEntry* GetFileEntry() const override { return &GetEntry(); }

  std::wstring GetName(int kind) override { return PathNameOf(kind, m_location.name); }
  std::shared_ptr<ChvxnsextPathComponent> GetParent() override { return ParentPathComponent(*this); }

  Com::DWORD GetAttributes() override;
  std::wstring GetDisplayName() override { return m_location.name; }
  // Version 1, kind 0, the location and the listing entry.
  void Serialize(NSEKit::ArchiveWriter& archive) override;
  // The icon is cached by the shell under the file's name and its icon state.
  NSEKit::IconLocation GetIconLocation() override;
  bool ExtractIcon(int largeSize, int smallSize, Com::IconHandle* large, Com::IconHandle* small) override;
  bool GetColumnText(int column, std::wstring* text) override;
  // Files after folders; files by the entry's column, then by name.
  int Compare(NSEKit::CNSEItem& other, int column) override;
  // Dates and size; who checked it out; the number of versions; a photo's place and time. Throws what the
  // manager's error answers raise (no tip is shown then).
  bool GetInfoTip(std::wstring* tip) override;
  bool Validate() override;
  bool SetName(const std::wstring& name, const void* owner) override;
  // The file as a virtual file a target creates: name, size, modification time and attributes. A file
  // whose modification time is unset, or beyond what a FILETIME holds, is described without a time. False
  // for a name no target may be handed (StartEntryDescriptor).
  bool GetFileDescriptor(Com::FileDescriptor* descriptor) const;

  // The local path of the file's copy in the manager's mirror; empty when there is none.
  std::wstring GetMirrorPath();
  // A new stream of the file's content from the manager, with a reference for the caller; null (the
  // failure shown) when there is none, or when no member is logged in.
  Com::IStream* GetContentStream();
  // The manager opens the file's properties page in the default browser.
  void ShowProperties();

 private:
  void AppendVersionLine(std::wstring& tip);
  void AppendGeoLines(std::wstring& tip);

  EntryLocation m_location;
  DirEntryRecord m_entry{&m_location, {}};
};

}  // namespace Explorer
