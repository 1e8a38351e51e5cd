/*
 * Lists, makes, renames, deletes and copies entries in a filespace's tree of Node objects. The
 * operations that work on a tree first take the lock, then get the filespace through Readable or
 * WithLevel, which also settles the member's access, and only then resolve paths. The changing
 * ones test for refusals before they touch the entry at hand, draw a stamp from Now, change the
 * parent's children map and finish with Touch on the chain of folders above the change. Rename and
 * Copy share TargetParent, CheckPlacement and ApplyPlacement, so both follow the same rules for
 * replacing and merging. Node references stay usable only while the lock is held, so results leave
 * as values.
 */
#include "testing/ServiceModel.h"

#include "testing/ServiceModelState.h"

namespace Testing {

EntryInfo ServiceModel::List(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                             bool recursive, bool wantHidden) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  PathParts parts;
  Node& node = State::ListedEntry(fs, path, parts);
  std::string name = parts.parts.empty() ? std::string() : parts.parts.back();
  // The depth is 1 for the direct children alone. 1 << 30 is 1073741824, which still fits a 32-bit
  // int and is deeper than a tree gets, so it stands for no limit. The root has no parts, hence
  // the empty name.
  return state_->Describe(node, name, JoinPath(parts.parts, node.isFolder), recursive ? 1 << 30 : 1, wantHidden);
}

// Differs from List in resolving through ListedFolder, which refuses a file, so the path can be
// joined in its folder form without looking at the node.
EntryInfo ServiceModel::ListFolder(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                                   bool recursive, bool wantHidden) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  PathParts parts;
  Node& node = State::ListedFolder(fs, path, parts);
  std::string name = parts.parts.empty() ? std::string() : parts.parts.back();
  return state_->Describe(node, name, JoinPath(parts.parts, true), recursive ? 1 << 30 : 1, wantHidden);
}

std::optional<EntryInfo> ServiceModel::ListIfPresent(const std::string& memberId, const std::string& fileSpaceId,
                                                     const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  PathParts parts = SplitPath(path);
  Walk walk = WalkPath(*fs.root, parts);
  // The root has no path parts but is still found as an entry, so an empty path ends in this
  // branch and the later look at the last character has a character to read.
  if (walk.entry) {
    std::string name = parts.parts.empty() ? std::string() : parts.parts.back();
    return state_->Describe(*walk.entry, name, JoinPath(parts.parts, walk.entry->isFolder), 1, false);
  }
  // Nothing there yet is the usual case of a file about to be uploaded; a missing folder is not.
  if (!walk.parentFound)
    throw ServiceError(500, "FOLDER_DOES_NOT_EXIST", "the folder of '" + path + "' does not exist");
  // A trailing slash asks for a folder, so its absence is an error and not a free place. With only
  // "/docs" present, "/docs/new.txt" gives none, while "/docs/new/" and "/other/new.txt" both
  // throw.
  if (path.back() == '/') throw ServiceError(500, "FOLDER_DOES_NOT_EXIST", "folder '" + path + "' does not exist");
  return std::nullopt;
}

Stamp ServiceModel::LastChange(const std::string& memberId, const std::string& fileSpaceId,
                               const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  PathParts parts;
  return State::ListedFolder(fs, path, parts).lastChange;
}

std::vector<CreatedEntry> ServiceModel::MakeFolders(const std::string& memberId, const std::string& fileSpaceId,
                                                    const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Depositor);
  // Checked before anything is made, so a refused call changes nothing; a path may build on an
  // earlier path of the same call.
  std::set<std::string, NameLess> planned;
  // The parsed paths in the order given, which the second loop keeps, so a parent listed before
  // its child is made before it.
  std::vector<PathParts> all;
  for (const auto& path : paths) {
    PathParts parts = SplitPath(path);
    Walk walk = WalkPath(*fs.root, parts);
    // The root has no last part to drop, and end() - 1 on an empty vector would be invalid. It
    // goes on with an empty parent and is refused just below as an existing folder.
    std::vector<std::string> parentParts(parts.parts.begin(), parts.parts.end() - (parts.parts.empty() ? 0 : 1));
    bool parentPlanned = planned.count(JoinPath(parentParts, true)) > 0;
    if (walk.entry) {
      ServiceError error = walk.entry->isFolder
                               ? ServiceError(409, "FOLDER_ALREADY_EXIST", "folder '" + path + "' exists")
                               : ServiceError(409, "FILE_ALREADY_EXIST", "a file stands at '" + path + "'");
      // The caller learns the id of the entry that is in the way, be it a folder or a file.
      error.WithData("entryId", walk.entry->id);
      throw error;
    }
    // For "/a" and "/a/b" with neither present, "/a" passes because the root is its parent and
    // enters the planned set, and "/a/b" passes because its parent is found there. In the reverse
    // order "/a/b" is refused with WRONG_PATH.
    if (!walk.parentFound && !parentPlanned)
      throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
    // Both paths are joined in folder form before they are compared, so "/a" and "/a/" count as
    // the same path given twice.
    if (!planned.insert(JoinPath(parts.parts, true)).second) throw WrongValue("path '" + path + "' given twice");
    all.push_back(parts);
  }
  std::vector<CreatedEntry> created;
  Stamp now = state_->Now();
  for (const auto& parts : all) {
    // Walked afresh, as the walk of the checking loop may have ended before a parent that this
    // loop has made since.
    Walk walk = WalkPath(*fs.root, parts);
    auto node = std::make_unique<Node>();
    node->isFolder = true;
    node->id = NewEntryId();
    node->createTime = node->modifyTime = node->lastChange = now;
    node->createMember = node->modifyMember = memberId;
    // The id is copied out before the next line moves the node into the tree and leaves the
    // pointer null.
    created.push_back({JoinPath(parts.parts, true), node->id});
    walk.folders.back()->children.emplace(parts.parts.back(), std::move(node));
    State::Touch(walk.folders, now);
  }
  return created;
}

// Pairs are carried out one after the other, each seeing the tree as the earlier ones left it. A
// refusal throws at once, leaves those earlier renames in place and skips the rest. Taking an
// entry away needs Editor on the source filespace, while putting it down needs only Depositor on
// the target.
void ServiceModel::Rename(const std::string& memberId, const std::string& fileSpaceId,
                          const std::optional<std::string>& newFileSpaceId,
                          const std::vector<std::pair<std::string, std::string>>& pairs, bool replace, bool merge) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  FilespaceState& target = state_->WithLevel(memberId, newFileSpaceId.value_or(fileSpaceId), AccessLevel::Depositor);
  for (const auto& [path, newPath] : pairs) {
    PathParts from = SplitPath(path);
    PathParts to = SplitPath(newPath);
    Walk source = WalkPath(*fs.root, from);
    if (!source.entry) throw ServiceError(404, "WRONG_PATH", "'" + path + "' does not exist");
    if (from.parts.empty()) throw NotPermitted("the root folder cannot be renamed");
    // The parts are compared exactly, so a rename to the very same name does nothing and leaves
    // the stamps alone, while "/docs" to "/Docs" goes on as a change of case.
    if (&fs == &target && from.parts == to.parts) continue;
    // The count is tested first, so the predicate is not called while no refusal is pending, as
    // when none was ever set. Pairs that fail or are skipped above do not use up a refusal.
    if (renamesLeftToRefuse_ > 0 && refusedRenames_(path, newPath)) {
      --renamesLeftToRefuse_;
      throw NotPermitted("the rename of '" + path + "' to '" + newPath + "' is refused by the test");
    }
    RequireUnlocked(*source.entry, memberId, path);
    Node& newParent = State::TargetParent(fs, target, from, to, path, newPath);
    auto existing = newParent.children.find(to.parts.back());
    // The entry itself under another case of its name: a change of case, which clashes with nothing.
    const bool sameEntry = existing != newParent.children.end() && existing->second.get() == source.entry;
    // Replacing removes the entry at the new path, so a check-out by another member must block
    // that too, not just one on the source.
    if (replace && existing != newParent.children.end() && !sameEntry) {
      RequireUnlocked(*existing->second, memberId, newPath);
    }
    if (!sameEntry) State::CheckPlacement(newParent, to.parts.back(), *source.entry, replace, merge);
    Stamp now = state_->Now();
    Node& oldParent = *source.folders.back();
    auto it = oldParent.children.find(from.parts.back());
    // The node is taken out of its old parent before it is placed. For a change of case the old
    // key must be gone first, or the entry would meet itself under the new name. The Node object
    // stays at its address and only its owner changes.
    std::unique_ptr<Node> node = std::move(it->second);
    oldParent.children.erase(it);
    State::Touch(source.folders, now);
    std::vector<std::string> parentParts(to.parts.begin(), to.parts.end() - 1);
    state_->ApplyPlacement(target, newParent, JoinPath(parentParts, true), to.parts.back(), std::move(node), replace,
                           merge, memberId, now);
    // The source chain was touched above; this walk finds the folders over the new place, which
    // may lie in another branch or filespace.
    State::Touch(WalkPath(*target.root, to).folders, now);
  }
}

// The predicate runs inside Rename with the lock held, so it must not call back into the model,
// whose mutex is not recursive. A new call replaces the earlier predicate and whatever was left of
// its count.
void ServiceModel::RefuseRenames(std::function<bool(const std::string& path, const std::string& newPath)> refused,
                                 int count) {
  std::lock_guard lock(mutex_);
  refusedRenames_ = std::move(refused);
  renamesLeftToRefuse_ = count;
}

// Missing access throws for the whole call, as it is settled before the loop. After that each path
// stands alone: if "/a" exists and "/b" does not, the outcomes are success for "/a" and
// FILE_DOES_NOT_EXIST for "/b". A given modifyTime is held against every path in the list.
std::vector<DeleteOutcome> ServiceModel::Delete(const std::string& memberId, const std::string& fileSpaceId,
                                                const std::vector<std::string>& paths, bool recursive,
                                                std::optional<Stamp> modifyTime) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  std::vector<DeleteOutcome> outcomes;
  for (const auto& path : paths) {
    try {
      PathParts parts = SplitPath(path);
      if (parts.parts.empty()) throw NotPermitted("the root folder cannot be deleted");
      Walk walk = WalkPath(*fs.root, parts);
      if (!walk.parentFound)
        throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
      if (!walk.entry) throw ServiceError(404, "FILE_DOES_NOT_EXIST", "'" + path + "' does not exist");
      if (walk.entry->isFolder && !walk.entry->children.empty() && !recursive)
        throw NotPermitted("folder '" + path + "' is not empty");
      RequireUnlocked(*walk.entry, memberId, path);
      if (modifyTime && *modifyTime != walk.entry->modifyTime)
        throw ServiceError(409, "INVALID_DELETE_MODIFY_DATE",
                           "'" + path + "' was modified at " + FormatStamp(walk.entry->modifyTime));
      Stamp now = state_->Now();
      Node& parent = *walk.folders.back();
      auto it = parent.children.find(parts.parts.back());
      // Built while the slot still owns the node, since the next line moves it to the trash and
      // leaves a null pointer there. Erasing the slot first would destroy the entry and leave
      // nothing to restore.
      std::string trashedPath = JoinPath(parts.parts, it->second->isFolder);
      state_->MoveToTrash(fs, trashedPath, std::move(it->second), memberId, now);
      parent.children.erase(it);
      State::Touch(walk.folders, now);
      outcomes.push_back({path, true, {}});
    } catch (const ServiceError& error) {
      // One path is the call's own failure; in a list each path reports for itself.
      if (paths.size() == 1) throw;
      outcomes.push_back({path, false, error.errorId});
    }
  }
  return outcomes;
}

void ServiceModel::Copy(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                        const std::optional<std::string>& newFileSpaceId, const std::string& newPath,
                        std::optional<Stamp> versionTime, bool replace, bool merge) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  FilespaceState& target = state_->WithLevel(memberId, newFileSpaceId.value_or(fileSpaceId), AccessLevel::Depositor);
  PathParts from = SplitPath(path);
  PathParts to = SplitPath(newPath);
  Walk source = WalkPath(*fs.root, from);
  if (!source.parentFound) throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
  if (!source.entry) throw ServiceError(404, "FILE_DOES_NOT_EXIST", "'" + path + "' does not exist");
  // A versionTime is accepted only for a file and only when it equals the current modifyTime. A
  // folder with any versionTime is answered as a missing file.
  if (versionTime && (source.entry->isFolder || *versionTime != source.entry->modifyTime))
    throw ServiceError(404, "FILE_DOES_NOT_EXIST", "'" + path + "' has no version " + FormatStamp(*versionTime));
  Node& newParent = State::TargetParent(fs, target, from, to, path, newPath);
  State::CheckPlacement(newParent, to.parts.back(), *source.entry, replace, merge);
  Stamp now = state_->Now();
  std::vector<std::string> parentParts(to.parts.begin(), to.parts.end() - 1);
  // The clone is an argument, so it is complete before ApplyPlacement starts to change the target
  // tree, which may be the tree being copied from.
  state_->ApplyPlacement(target, newParent, JoinPath(parentParts, true), to.parts.back(),
                         CloneTree(*source.entry, memberId, now), replace, merge, memberId, now);
  State::Touch(WalkPath(*target.root, to).folders, now);
}

}  // namespace Testing
