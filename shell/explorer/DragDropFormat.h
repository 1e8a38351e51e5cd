#pragma once
// The formats in which data objects reach the folder tree by a drop or a paste, and the factories that
// recognise them. The client of the manager keeps the factories in the order in which they are tried
// (FindDragDropFormat): the first one that accepts a data object makes its format.

#include <memory>
#include <string>

#include "shell/com/DataTransfer.h"

namespace Explorer {

class CHVXClientManager;
struct EntryLocation;

// One drop (or paste) onto a folder of the tree.
struct DropInformation {
  Com::IDataObject* object = nullptr;
  // The window that received the drop; the manager's windows for the job are owned by it.
  const void* window = nullptr;
  // The effect chosen: DROPEFFECT_COPY and/or DROPEFFECT_MOVE.
  Com::DWORD effect = Com::DROPEFFECT_NONE;
};

// The folder node a drop lands on, as the formats need it.
class IDropFolder {
 public:
  // The node's path in the tree ("HVX://org/fs/docs"), shown by the manager's windows.
  virtual std::wstring GetDisplayPath() = 0;
  // A name that no entry of the folder carries, for a copy of the entry `name` into the folder itself
  // ("a - copy.txt", else "a - copy (2).txt", ...).
  virtual std::wstring MakeUniqueCopyName(const std::wstring& name) = 0;

 protected:
  ~IDropFolder() = default;
};

// One recognised format of one data object: how its content is put into a data object and dropped on a
// folder of the tree. Every operation may throw; the caller shows the failure.
class IDragDropFormat {
 public:
  virtual ~IDragDropFormat() = default;
  // Puts this format's content into a data object being filled.
  virtual void AddToDataObject(Com::IDataObject* object) = 0;
  // Carries out a drop onto the folder at `target` (the node `folder`).
  virtual void Drop(CHVXClientManager& client, const DropInformation& drop, const EntryLocation& target,
                    IDropFolder& folder) = 0;
  // The data were dropped outside the tree: make what the drop will read exist. False when its user
  // cancelled that: the drop is given up. Nothing, true, by default.
  virtual bool PrepareExternalDrop(CHVXClientManager& client) { return true; }
  // The effect a drag over the folder at `target` proposes. Left as it is by default.
  virtual void AdjustDropEffect(Com::DWORD* effect, const EntryLocation& target) {}
};

class IDragDropFormatFactory {
 public:
  // The format of `data`; only called after Accepts said yes.
  virtual std::unique_ptr<IDragDropFormat> Create(Com::IDataObject* data) = 0;
  virtual bool Accepts(Com::IDataObject* data) = 0;

 protected:
  ~IDragDropFormatFactory() = default;
};

}  // namespace Explorer
