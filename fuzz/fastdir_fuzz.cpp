// Feeds arbitrary bytes to the FastDir reader, as a broken or hostile service would. Every input must end
// in a listing or in ExFastDirParser; a listing must convert, with every name non-empty and no deeper than
// the tree it came from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "webapi/methods/Api.h"
#include "webapi/methods/FastDirParser.h"

namespace {

using HVXClient::Records::DirEntry;

void Check(const HVXClient::FastDirParser::Node& node, const std::vector<DirEntry>& entries) {
  if (entries.size() != node.children.size()) __builtin_trap();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].entryName.empty()) __builtin_trap();
    Check(*node.children[i], entries[i].entries);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  HVXClient::FastDirParser parser;
  try {
    parser.Parse(body.data(), body.data() + body.size());
  } catch (const HVXClient::ExFastDirParser&) {
    return 0;
  }
  for (const wchar_t* path : {L"/", L"/a/"}) {
    const HVXClient::FastDirParser::Node* node = parser.Find(path);
    if (node == nullptr) continue;
    std::vector<DirEntry> entries;
    HVXClient::API<wchar_t>::FastDirToEntries(*node, entries, path);
    Check(*node, entries);
  }
  return 0;
}
