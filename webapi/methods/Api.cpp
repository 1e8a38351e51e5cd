/*
 * Looks up codes for member and license type texts and converts directory trees into the records
 * callers work with. A FastDir tree becomes either nested DirEntry records or one flat list of
 * TreeEntry records; nested DirEntry records can be flattened too. Both FastDir conversions hand
 * the byte length of the requested path down the recursion and cut that many bytes off each path,
 * so names are relative to the requested folder at every depth.
 */
#include "webapi/methods/Api.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/Text.h"

namespace HVXClient {
namespace {

// The text is converted to UTF-8 once and compared exactly, case included; the first match wins.
// An unknown text throws with the text appended, as in "Invalid member type: abc".
template <std::size_t N>
int CodeFromText(const std::pair<int, const char*> (&table)[N], const std::wstring& text, const char* failure) {
  const std::string utf8 = Common::ToUtf8(text);
  for (const auto& [code, name] : table) {
    if (utf8 == name) return code;
  }
  throw std::runtime_error(failure + utf8);
}

// A FastDir node's children as records, each with its own children (FastDirToEntries).
void ConvertChildren(const FastDirParser::Node& node, std::vector<Records::DirEntry>& entries,
                     std::size_t requestedLength) {
  // Resized once, before any reference is taken: the recursion below grows only entry.entries, so
  // `entry` stays valid throughout.
  entries.resize(node.children.size());
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const FastDirParser::Node& child = *node.children[i];
    Records::DirEntry& entry = entries[i];
    const bool isFolder = child.kind == FastDirParser::Node::kFolder;
    std::string_view name = child.path;
    // A folder's path gives up its last character, so it must not be empty. With "docs/" requested
    // (5 bytes), the folder "docs/sub/" becomes "docs/sub" and then "sub".
    if (isFolder) name.remove_suffix(1);
    // Names are relative to the requested folder: deeper entries keep their folders ("sub/file.txt").
    name.remove_prefix(std::min(requestedLength, name.size()));
    entry.type = isFolder ? Records::DirEntry::kFolder : Records::DirEntry::kFile;
    entry.entryName = Common::FromUtf8(std::string(name));
    entry.entryId = Common::FromUtf8(child.identifier);
    entry.createTime = child.createTime;
    entry.modifyTime = child.modifyTime;
    entry.size = child.size;
    entry.notifications = false;
    entry.versionable = false;
    entry.childrenNotListed = true;
    ConvertChildren(child, entry.entries, requestedLength);
  }
}

// The entries below `node` depth first, each folder followed by what it holds (FastDirToTreeEntries).
void AppendTreeEntries(const FastDirParser::Node& node, std::vector<Records::TreeEntry>& entries,
                       std::size_t requestedLength) {
  for (const FastDirParser::Node* child : node.children) {
    const bool isFolder = child->kind == FastDirParser::Node::kFolder;
    std::string_view name = child->path;
    if (isFolder) name.remove_suffix(1);
    // Cuts by length alone, without comparing the prefix. The minimum turns a path shorter than
    // the request into an empty name instead of cutting past its end.
    name.remove_prefix(std::min(requestedLength, name.size()));
    Records::TreeEntry& entry = entries.emplace_back();
    entry.entryId = Common::FromUtf8(child->identifier);
    entry.name = Common::FromUtf8(name);
    entry.modifyTime = child->modifyTime;
    entry.size = child->size;
    entry.folder = isFolder;
    // Must stay the last use of this round: the recursion appends to the same vector, and if that
    // reallocates, `entry` dangles.
    AppendTreeEntries(*child, entries, requestedLength);
  }
}

// Counts everything below `node` but not `node` itself: two children, one of them holding three
// files, give 5. That is exactly the number of entries AppendTreeEntries adds.
std::size_t CountNodes(const FastDirParser::Node& node) {
  std::size_t count = node.children.size();
  for (const FastDirParser::Node* child : node.children) count += CountNodes(*child);
  return count;
}

}  // namespace

int API<wchar_t>::MemberTypeFromText(const std::wstring& text) {
  return CodeFromText(MemberTypes, text, "Invalid member type: ");
}

int API<wchar_t>::LicenseTypeFromText(const std::wstring& text) {
  return CodeFromText(LicenseTypes, text, "Invalid license type: ");
}

void API<wchar_t>::FastDirToEntries(const FastDirParser::Node& node, std::vector<DirEntry>& entries,
                                    const std::wstring& requestedPath) {
  // The length is taken after conversion because node paths are cut in UTF-8 bytes: "ä/" is two
  // characters but three bytes.
  ConvertChildren(node, entries, Common::ToUtf8(requestedPath).size());
}

void API<wchar_t>::FastDirToTreeEntries(const FastDirParser::Node& node, std::vector<Records::TreeEntry>& entries,
                                        const std::wstring& requestedPath) {
  // Made at its size: a list that grows holds up to twice its entries while it moves them.
  entries.reserve(entries.size() + CountNodes(node));
  AppendTreeEntries(node, entries, Common::ToUtf8(requestedPath).size());
}

// Appends depth first, each folder directly before its contents, and keeps what `flat` already
// holds. Names are copied unchanged, as no requested path is cut off here. `record` is filled
// before the recursion, which may reallocate `flat` and invalidate the reference.
void API<wchar_t>::FlattenEntries(const std::vector<DirEntry>& entries, std::vector<Records::TreeEntry>& flat) {
  for (const DirEntry& entry : entries) {
    Records::TreeEntry& record = flat.emplace_back();
    record.entryId = entry.entryId;
    record.name = entry.entryName;
    record.modifyTime = entry.modifyTime;
    record.size = entry.size;
    record.folder = entry.type == DirEntry::kFolder;
    FlattenEntries(entry.entries, flat);
  }
}

}  // namespace HVXClient
