#include "webapi/methods/Api.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/Text.h"

namespace HVXClient {
namespace {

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
  entries.resize(node.children.size());
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const FastDirParser::Node& child = *node.children[i];
    Records::DirEntry& entry = entries[i];
    const bool isFolder = child.kind == FastDirParser::Node::kFolder;
    std::string_view name = child.path;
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

}  // namespace

int API<wchar_t>::MemberTypeFromText(const std::wstring& text) {
  return CodeFromText(MemberTypes, text, "Invalid member type: ");
}

int API<wchar_t>::LicenseTypeFromText(const std::wstring& text) {
  return CodeFromText(LicenseTypes, text, "Invalid license type: ");
}

void API<wchar_t>::FastDirToEntries(const FastDirParser::Node& node, std::vector<DirEntry>& entries,
                                    const std::wstring& requestedPath) {
  ConvertChildren(node, entries, Common::ToUtf8(requestedPath).size());
}

}  // namespace HVXClient
