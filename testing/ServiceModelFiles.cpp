/*
 * Keeps the files of a service model: uploads whole or in pieces, versions, metadata, the trash,
 * and check-out through an edit copy. The tree of nodes lives in memory, while file bytes lie in
 * content files on disk that nodes share by pointer. Each public method takes the model's mutex
 * first, and the helpers here rely on it being held. Calls made for a member then get the
 * filespace through an access check, walk the path to a node, and read or change it. An upload in
 * pieces waits in the pending map under its entry id until the piece marked as commit places it in
 * the tree.
 */
#include "testing/ServiceModel.h"

#include "testing/ServiceModelState.h"

namespace Testing {

namespace {

// The parent folder of a file path, or WRONG_PATH; refusals for what stands at the path already.
Walk FileTarget(Node& root, const PathParts& parts, const std::string& path, bool replace,
                const std::string& memberId) {
  // A path without any name is refused here, because callers go on to use the last part as the
  // file's name.
  if (parts.parts.empty()) throw ServiceError(400, "INVALID_VALUE", "a file path is needed, not '" + path + "'");
  Walk walk = WalkPath(root, parts);
  if (!walk.parentFound) throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + path + "' does not exist");
  if (walk.entry) {
    // A folder at the path is refused even with replace set; replace covers files alone.
    if (walk.entry->isFolder)
      throw ServiceError(409, "FOLDER_ALREADY_EXIST", "a folder stands at '" + path + "'")
          .WithData("entryId", walk.entry->id);
    // The id of the standing entry goes along with the refusal, so the caller learns which entry
    // is in the way.
    if (!replace)
      throw ServiceError(409, "FILE_ALREADY_EXIST", "a file stands at '" + path + "'")
          .WithData("entryId", walk.entry->id);
    // The lock matters just for an overwrite; a path with nothing on it has no node to check.
    RequireUnlocked(*walk.entry, memberId, path);
  }
  return walk;
}

// Throws instead of returning null, so callers use the result unchecked. A folder at the path
// counts as no file.
Node* FindFile(FilespaceState& fs, const std::string& path) {
  Walk walk = WalkPath(*fs.root, SplitPath(path));
  if (!walk.entry || walk.entry->isFolder) throw ServiceError(404, "FILE_DOES_NOT_EXIST", "no file '" + path + "'");
  return walk.entry;
}

// The result keeps its trailing slash, which Deleted needs for its comparison: "/a/b.txt" and
// "/a/b/" both give "/a/". A name without any slash gives an empty string, since npos + 1 wraps to
// 0.
std::string ParentPath(const std::string& path) {
  std::string trimmed = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  return trimmed.substr(0, trimmed.rfind('/') + 1);
}

// Writes a piece into the content file at `path` from `offset` on, and ends the file after it. A piece that
// came as a file of its own (the request body) is moved over inside the kernel, never read into this
// process.
void WritePiece(const std::string& path, std::int64_t offset, std::string_view bytes, const std::string& bytesFile) {
  // Opened without O_CREAT or O_TRUNC: the content file must exist already, and the bytes before
  // the offset must stay.
  const int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) throw std::runtime_error("cannot write " + path);
  // Counts the bytes stored by both loops, so the second goes on exactly where the first stopped.
  std::size_t done = 0;
  if (!bytesFile.empty()) {
    const int in = ::open(bytesFile.c_str(), O_RDONLY | O_CLOEXEC);
    // Failing to open the piece's own file is no error, as the same bytes can still be written
    // from the view below.
    if (in >= 0) {
      // The kernel advances both offsets with each call, so the loop updates just the count.
      off_t from = 0;
      off_t to = static_cast<off_t>(offset);
      while (done < bytes.size()) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, bytes.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not between these files: the rest is written below
        done += static_cast<std::size_t>(n);
      }
      ::close(in);
    }
  }
  bool ok = true;
  while (ok && done < bytes.size()) {
    // With offset 100, a piece of 50 bytes and 30 of them copied above, this writes the remaining
    // 20 from position 130 on.
    const ssize_t n = ::pwrite(out, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too; otherwise the loop would never end.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // Cuts off what a longer earlier try of the same piece left behind. For an empty piece this is
  // the one step that has an effect.
  ok = ok && ::ftruncate(out, static_cast<off_t>(offset + bytes.size())) == 0;
  ::close(out);
  // Thrown after the close, so the descriptor does not leak on failure.
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Takes three kinds of request: a whole file (no start position), the first piece of an upload
// (offset 0 without an entry id), and a later or repeated piece (with its entry id). They all end
// in the place lambda, which alone changes the tree.
CreatedEntry ServiceModel::PutFile(const std::string& memberId, const Upload& upload) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, upload.fileSpaceId, AccessLevel::Depositor);
  PathParts parts = SplitPath(upload.path);
  // A missing or generic type is replaced by one derived from the file's name. An empty path has
  // not been refused yet at this point, hence the test before taking the last part.
  std::string mimeType = upload.contentType.empty() || upload.contentType == "application/octet-stream"
                             ? MimeTypeOf(parts.parts.empty() ? std::string() : parts.parts.back())
                             : upload.contentType;
  // Puts finished content at the path, as a new node or as a new version of the one there. The
  // target is checked again here, since other calls may have changed the tree between the first
  // piece and the commit.
  auto place = [&](const std::shared_ptr<Content>& content, const std::string& newId, bool replace,
                   std::optional<Stamp> modifyTime, std::optional<Stamp> createTime) {
    Walk walk = FileTarget(*fs.root, parts, upload.path, replace, memberId);
    Stamp now = state_->Now();
    Node* node = walk.entry;
    if (node) {
      // The old content and its stamp must be saved before the assignments below overwrite them.
      // The node keeps its own id, so replacing a file returns that id and not newId.
      node->versions.push_back({node->content, node->modifyTime, node->modifyMember});
    } else {
      auto made = std::make_unique<Node>();
      made->id = newId.empty() ? NewEntryId() : newId;
      // A given create time applies to a new node alone; a replaced file keeps the one it has.
      made->createTime = createTime.value_or(now);
      made->createMember = memberId;
      // The raw pointer stays valid after the move below, as the map takes over the same heap
      // object.
      node = made.get();
      walk.folders.back()->children.emplace(parts.parts.back(), std::move(made));
    }
    node->content = content;
    node->mimeType = mimeType;
    node->modifyTime = modifyTime.value_or(now);
    node->modifyMember = memberId;
    State::Touch(walk.folders, now);
    return CreatedEntry{upload.path, node->id};
  };

  if (!upload.startPosition) {
    if (!upload.entryId.empty()) throw ServiceError(400, "INVALID_VALUE", "'entryId' without 'startPosition'");
    // Checked before the content is stored, so that a refused upload leaves no content behind.
    FileTarget(*fs.root, parts, upload.path, upload.replace, memberId);
    return place(state_->StoreContent(upload.bytes, upload.bytesFile), "", upload.replace, upload.modifyTime,
                 upload.createTime);
  }

  std::int64_t offset = *upload.startPosition;
  // Offset 0 with an entry id is the first piece sent again, and is handled with the later pieces
  // below.
  if (offset == 0 && upload.entryId.empty()) {
    // The first piece: an uncommitted entry that nothing lists until its commit.
    FileTarget(*fs.root, parts, upload.path, upload.replace, memberId);
    // The client gets this id in the answer and must name it with each later piece. If the commit
    // creates a new file, it becomes the id of the node.
    std::string id = NewEntryId();
    PendingUpload pending{upload.fileSpaceId,
                          upload.path,
                          memberId,
                          state_->StoreContent(upload.bytes, upload.bytesFile),
                          0,
                          upload.replace,
                          upload.modifyTime,
                          upload.createTime,
                          upload.contentType};
    // A first piece that is also the last goes straight into the tree without passing through the
    // pending map.
    if (upload.commit) return place(pending.content, id, upload.replace, upload.modifyTime, upload.createTime);
    state_->pending.emplace(id, std::move(pending));
    return {upload.path, id};
  }
  if (upload.entryId.empty())
    throw ServiceError(400, "INVALID_VALUE", "a piece at offset " + std::to_string(offset) + " needs its 'entryId'");
  auto it = state_->pending.find(upload.entryId);
  if (it == state_->pending.end()) {
    // An unknown entry may be one whose commit has succeeded. The repeat is accepted if space,
    // path, member, offset and total size all agree: a last piece of 50 bytes at offset 200
    // matches a stored size of 250.
    auto committed = state_->committed.find(upload.entryId);
    if (committed != state_->committed.end() && upload.commit && committed->second.fileSpaceId == upload.fileSpaceId &&
        committed->second.path == upload.path && committed->second.memberId == memberId &&
        committed->second.lastPieceOffset == offset &&
        committed->second.size == offset + static_cast<std::int64_t>(upload.bytes.size()))
      return {upload.path, upload.entryId};  // the commit again: its answer was lost, the file is stored
    throw ServiceError(404, "FILE_DOES_NOT_EXIST", "no upload in progress for entry '" + upload.entryId + "'");
  }
  PendingUpload& pending = it->second;
  // The entry id alone is not enough: a piece must come from the same member and name the same
  // space and path as the first one.
  if (pending.fileSpaceId != upload.fileSpaceId || pending.path != upload.path || pending.memberId != memberId)
    throw ServiceError(400, "INVALID_VALUE", "entry '" + upload.entryId + "' is the upload of '" + pending.path + "'");
  // After pieces of 100 and 50 bytes, 150 are received and the last offset is 100. Then offset 150
  // appends, 100 writes the last piece again, and other offsets are refused.
  std::int64_t received = pending.content->size;
  // The next piece follows what was received; the last piece may come again after a lost answer.
  if (offset != received && offset != pending.lastPieceOffset)
    throw ServiceError(400, "INVALID_VALUE",
                       "a piece at offset " + std::to_string(offset) + " does not follow the " +
                           std::to_string(received) + " bytes received");
  // True when the request body was written directly to the path that PieceTarget gives out.
  if (upload.receivedInto == pending.content->path) {
    // In its place already: the file only ends after it.
    if (::truncate(pending.content->path.c_str(), static_cast<off_t>(offset + upload.bytes.size())) != 0)
      throw std::runtime_error("cannot write " + pending.content->path);
  } else {
    WritePiece(pending.content->path, offset, upload.bytes, upload.bytesFile);
  }
  // Set from the offset rather than added to the old size, so a repeated piece is not counted
  // twice: 100 + 50 gives 150 both times.
  pending.content->size = offset + static_cast<std::int64_t>(upload.bytes.size());
  pending.lastPieceOffset = offset;
  if (!upload.commit) return {upload.path, upload.entryId};
  // Moved out first, because erasing the map entry destroys what the pending reference points to.
  // The upload has left the map before place runs, so a refusal there ends it.
  PendingUpload done = std::move(pending);
  state_->pending.erase(it);
  CreatedEntry placed = place(done.content, upload.entryId, done.replace, done.modifyTime, done.createTime);
  // Recorded after the placing has succeeded; the lookup above uses it to answer a repeated
  // commit.
  state_->committed[upload.entryId] = {done.fileSpaceId, done.path, memberId, offset, done.content->size};
  return placed;
}

// Gives the content file's path if a piece at this position would append exactly at its end, so
// the body can be received there directly. Unknown entries, first pieces and repeated pieces get
// nullopt and go through WritePiece or StoreContent instead.
std::optional<std::string> ServiceModel::PieceTarget(const std::string& entryId, std::int64_t startPosition) const {
  std::lock_guard lock(mutex_);
  auto it = state_->pending.find(entryId);
  if (it == state_->pending.end() || startPosition <= 0 || it->second.content->size != startPosition)
    return std::nullopt;
  return it->second.content->path;
}

// Opens the current content, or the version whose modify time equals versionTime exactly. The
// result holds the shared content, so a later replacement of the file does not take it away from
// the reader.
StoredFile ServiceModel::OpenFile(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                                  std::optional<Stamp> versionTime) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  const Node* node = FindFile(fs, path);
  std::shared_ptr<Content> content = node->content;
  if (versionTime && *versionTime != node->modifyTime) {
    content.reset();
    // The loop runs on after a match, so of several versions with the same time the one added last
    // wins.
    for (const auto& version : node->versions)
      if (version.modifyTime == *versionTime) content = version.content;
    if (!content)
      throw ServiceError(404, "FILE_DOES_NOT_EXIST", "'" + path + "' has no version " + FormatStamp(*versionTime));
  }
  // For a path without a slash, rfind gives npos and the whole path is the name.
  std::string name = path.substr(path.rfind('/') + 1);
  return StoredFile{content, content->path, content->size, node->mimeType, name};
}

// Lists the versions oldest first, in the order they were replaced, with the current state as the
// last element.
std::vector<VersionInfo> ServiceModel::Versions(const std::string& memberId, const std::string& fileSpaceId,
                                                const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  const Node* node = FindFile(fs, path);
  std::vector<VersionInfo> versions;
  for (const auto& version : node->versions)
    versions.push_back(
        {version.content->size, version.modifyTime, version.modifyMember, state_->DisplayName(version.modifyMember)});
  versions.push_back({node->Size(), node->modifyTime, node->modifyMember, state_->DisplayName(node->modifyMember)});
  return versions;
}

// An aspect that was never set gives an empty list, while a missing file throws.
std::vector<std::pair<std::string, std::string>> ServiceModel::Metadata(const std::string& memberId,
                                                                        const std::string& fileSpaceId,
                                                                        const std::string& path,
                                                                        const std::string& aspect) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  const Node* node = FindFile(fs, path);
  auto it = node->metadata.find(aspect);
  return it == node->metadata.end() ? std::vector<std::pair<std::string, std::string>>() : it->second;
}

// Takes no member and checks no access level. The values replace the aspect's whole list, other
// aspects stay, and the file's modify time is left alone.
void ServiceModel::SetMetadata(const std::string& fileSpaceId, const std::string& path, const std::string& aspect,
                               std::vector<std::pair<std::string, std::string>> values) {
  std::lock_guard lock(mutex_);
  FindFile(state_->FindFilespace(fileSpaceId), path)->metadata[aspect] = std::move(values);
}

// Lists trashed files or trashed folders, not both at once, whose original path lay directly in
// the folder or, if recursive, anywhere below it. The folder itself need not exist any more, since
// just path texts are compared.
std::vector<DeletedInfo> ServiceModel::Deleted(const std::string& memberId, const std::string& fileSpaceId,
                                               const std::string& path, bool folders, bool recursive) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->Readable(memberId, fileSpaceId);
  // The trailing slash keeps "/ab/x" from counting as inside "/a/", and matches the form
  // ParentPath returns.
  std::string folder = JoinPath(SplitPath(path).parts, true);
  std::vector<DeletedInfo> result;
  for (const auto& item : fs.trash) {
    if (item.node->isFolder != folders) continue;
    std::string parent = ParentPath(item.path);
    bool inside =
        recursive ? item.path.compare(0, folder.size(), folder) == 0 && item.path != folder : parent == folder;
    if (!inside) continue;
    // The name is relative to the listed folder: "/a/sub/x.txt" listed below "/a/" becomes
    // "sub/x.txt". Undelete accepts this form again.
    std::string name = item.path.substr(folder.size());
    // Trashed folders keep a trailing slash in their path, which does not belong in the name.
    if (!name.empty() && name.back() == '/') name.pop_back();
    result.push_back({state_->Describe(*item.node, name, item.path, 0, true), item.cookie, item.deletedAt});
  }
  return result;
}

// Moves a trashed node back to its original place with its content, versions and children. All
// checks come before the first change, so a refused call leaves both trash and tree as they were.
EntryInfo ServiceModel::Undelete(const std::string& memberId, const std::string& fileSpaceId, const std::string& path,
                                 const std::string& deleteCookie, bool folder) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  auto it =
      std::find_if(fs.trash.begin(), fs.trash.end(), [&](const Trashed& item) { return item.cookie == deleteCookie; });
  if (it == fs.trash.end())
    throw ServiceError(404, "FILE_DOES_NOT_EXIST", "no deleted entry with cookie '" + deleteCookie + "'");
  if (it->node->isFolder != folder)
    throw ServiceError(400, "INVALID_VALUE",
                       "the deleted entry '" + it->path + "' is a " + (it->node->isFolder ? "folder" : "file"));
  // The cookie names the entry; the path is its name as a deleted-entries listing gave it (relative to the
  // folder listed: "sub/x.txt" for "/a/sub/x.txt" listed below "/a", a tail of whole names) or its whole
  // original path. It goes back where it stood.
  const std::string stood = folder ? it->path.substr(0, it->path.size() - 1) : it->path;
  // One trailing slash is dropped, so "sub" and "sub/" name the same folder.
  const std::string named = !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  const bool whole = named == stood;
  // For "/a/sub/x.txt" the tail "sub/x.txt" passes, but "b/x.txt" does not, as the character
  // before it is 'u' and not a slash. The size test keeps that index from falling below 0.
  const bool tail = !named.empty() && named.front() != '/' && named.size() < stood.size() &&
                    stood.compare(stood.size() - named.size(), named.size(), named) == 0 &&
                    stood[stood.size() - named.size() - 1] == '/';
  if (!whole && !tail)
    throw ServiceError(400, "INVALID_VALUE", "the cookie belongs to '" + it->path + "', not '" + path + "'");
  PathParts parts = SplitPath(stood);
  Walk walk = WalkPath(*fs.root, parts);
  // Missing parent folders are not created again; they have to be restored first.
  if (!walk.parentFound) throw ServiceError(404, "WRONG_PATH", "the parent folder of '" + stood + "' does not exist");
  if (walk.entry)
    throw ServiceError(409, walk.entry->isFolder ? "FOLDER_ALREADY_EXIST" : "FILE_ALREADY_EXIST",
                       "something stands at '" + stood + "'")
        .WithData("entryId", walk.entry->id);
  Stamp now = state_->Now();
  // Taken out before the erase, which would otherwise destroy the node along with its trash entry.
  std::unique_ptr<Node> node = std::move(it->node);
  fs.trash.erase(it);
  // The walk found nothing at this path, so its folders do not include the restored one, which
  // needs its own stamp.
  if (node->isFolder) node->lastChange = now;
  Node& restored = *node;
  walk.folders.back()->children.emplace(parts.parts.back(), std::move(node));
  State::Touch(walk.folders, now);
  return state_->Describe(restored, parts.parts.back(), JoinPath(parts.parts, folder), 1, true);
}

// Places an edit copy next to the file and links the two by path in both directions. The file
// stays marked as checked out until CheckIn or CancelCheckOut clears it.
void ServiceModel::CheckOut(const std::string& memberId, const std::string& fileSpaceId, const std::string& path) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  Node* node = FindFile(fs, path);
  RequireUnlocked(*node, memberId, path);
  // An edit copy cannot be checked out itself, and a second check-out fails even for the member
  // who holds the first.
  if (!node->checkoutMember.empty() || node->workingCopy)
    throw NotPermitted("'" + path + "' is checked out already or an edit copy");
  PathParts parts = SplitPath(path);
  std::string copyName = parts.parts.back() + kEditCopySuffix;
  Walk walk = WalkPath(*fs.root, parts);
  Node& parent = *walk.folders.back();
  if (parent.children.count(copyName))
    throw ServiceError(409, "FILE_ALREADY_EXIST", "'" + copyName + "' exists")
        .WithData("entryId", parent.children[copyName]->id);
  Stamp now = state_->Now();
  auto copy = std::make_unique<Node>();
  copy->id = NewEntryId();
  copy->createTime = copy->modifyTime = now;
  copy->createMember = copy->modifyMember = memberId;
  // Both nodes share one content at first. That works because an upload to the copy gives its node
  // a new content instead of writing into this one.
  copy->content = node->content;
  copy->mimeType = node->mimeType;
  // The copy carries the member too, so workingCopy is what tells it apart from the checked-out
  // original.
  copy->checkoutMember = memberId;
  copy->workingCopy = true;
  copy->pairPath = JoinPath(parts.parts, false);
  node->checkoutMember = memberId;
  // Has to be read from the copy before it is moved into the map below.
  node->pairPath = copy->pairPath + kEditCopySuffix;
  parent.children.emplace(copyName, std::move(copy));
  State::Touch(walk.folders, now);
}

namespace {

// The checked-out file at path (without the edit-copy suffix) and its parent, checked out by this member.
std::pair<Node*, Walk> CheckedOutFile(FilespaceState& fs, const std::string& memberId, const std::string& path) {
  Node* node = FindFile(fs, path);
  RequireUnlocked(*node, memberId, path);
  // An edit copy has a checkout member as well, so the second test is needed to refuse it here.
  if (node->checkoutMember.empty() || node->workingCopy) throw NotPermitted("'" + path + "' is not checked out");
  return {node, WalkPath(*fs.root, SplitPath(path))};
}

}  // namespace

// Turns the edit copy's content into the file's current version, keeps the previous one in the
// version list, and removes the copy.
void ServiceModel::CheckIn(const std::string& memberId, const std::string& fileSpaceId, const std::string& path) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  auto [node, walk] = CheckedOutFile(fs, memberId, path);
  Node& parent = *walk.folders.back();
  // The copy is looked up by the last part of its path, in the folder where the file stands now.
  std::string copyName = node->pairPath.substr(node->pairPath.rfind('/') + 1);
  auto copy = parent.children.find(copyName);
  Stamp now = state_->Now();
  // If the copy is gone, the check-out just ends: content and versions stay unchanged.
  if (copy != parent.children.end()) {
    node->versions.push_back({node->content, node->modifyTime, node->modifyMember});
    // Must come before the erase, which destroys the copy's node. Versions the copy gathered of
    // its own go with it.
    node->content = copy->second->content;
    node->modifyTime = now;
    node->modifyMember = memberId;
    parent.children.erase(copy);
  }
  node->checkoutMember.clear();
  node->pairPath.clear();
  State::Touch(walk.folders, now);
}

// Drops the edit copy and ends the check-out, leaving the file's content and versions as they are.
void ServiceModel::CancelCheckOut(const std::string& memberId, const std::string& fileSpaceId,
                                  const std::string& path) {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->WithLevel(memberId, fileSpaceId, AccessLevel::Editor);
  auto [node, walk] = CheckedOutFile(fs, memberId, path);
  Node& parent = *walk.folders.back();
  // Erasing by name does nothing if the copy has been removed already, so cancelling still works
  // then.
  parent.children.erase(node->pairPath.substr(node->pairPath.rfind('/') + 1));
  node->checkoutMember.clear();
  node->pairPath.clear();
  State::Touch(walk.folders, state_->Now());
}

namespace {

// In one read: a test compares large files often, under the model's lock.
std::string ReadContent(const Content& content) {
  // Opened at the end, so that tellg gives the size for a single allocation.
  std::ifstream in(content.path, std::ios::binary | std::ios::ate);
  // A file that cannot be opened reports -1, which becomes 0 and yields an empty string instead of
  // a huge size.
  std::string contents(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  // Shrinks to what was really read, should the file be shorter than its size promised.
  contents.resize(static_cast<std::size_t>(in.gcount()));
  return contents;
}

}  // namespace

// Reads a file without a member or access check. A missing file throws std::invalid_argument, not
// the ServiceError that member calls give.
std::string ServiceModel::ReadFile(const std::string& fileSpaceId, const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->FindFilespace(fileSpaceId);
  Walk walk = WalkPath(*fs.root, SplitPath(path));
  if (!walk.entry || walk.entry->isFolder || !walk.entry->content) throw std::invalid_argument("no file " + path);
  return ReadContent(*walk.entry->content);
}

// Gives the contents in the order Versions lists them: oldest first, the current one last.
std::vector<std::string> ServiceModel::ReadVersions(const std::string& fileSpaceId, const std::string& path) const {
  std::lock_guard lock(mutex_);
  FilespaceState& fs = state_->FindFilespace(fileSpaceId);
  Walk walk = WalkPath(*fs.root, SplitPath(path));
  if (!walk.entry || walk.entry->isFolder || !walk.entry->content) throw std::invalid_argument("no file " + path);
  std::vector<std::string> contents;
  for (const auto& version : walk.entry->versions) contents.push_back(ReadContent(*version.content));
  contents.push_back(ReadContent(*walk.entry->content));
  return contents;
}

}  // namespace Testing
