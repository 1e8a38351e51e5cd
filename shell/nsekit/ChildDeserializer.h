#pragma once
// Rebuilding a folder's children from their bytes, one deserializer per kind of child.
//
// A child persists itself (Serialize) beginning with a version byte and a kind byte; its folder's
// CreateChildFromData reads both and hands the rest to the deserializer of that kind:
//
//   class CMyFolder : public NSEKit::CNSEFolder, public NSEKit::ChildDeserializer<CMyFolder, 1> { ... };
//   class CMyFile : public NSEKit::CNSEItem, public NSEKit::ChildDeserializer<CMyFile, 0> { ... };
//
//   NSEKit::ItemRef CMyFolder::CreateChildFromData(NSEKit::ArchiveReader& archive) {
//     return NSEKit::DeserializeChild<CMyFolder, CMyFile>(archive, 1);
//   }
//
// A node is rebuilt by its constructor from the archive when it has one (CMyFile(ArchiveReader&));
// otherwise it is made by dynamic creation, with its default constructor, and then reads its fields with
// ReadPersisted(ArchiveReader&). A read that fails throws (ExArchive), and the folder gives no child.

#include <cstdint>
#include <type_traits>

#include "shell/nsekit/Archive.h"
#include "shell/nsekit/Item.h"

namespace NSEKit {

template <class Node, std::uint8_t Kind>
class ChildDeserializer {
 public:
  static constexpr std::uint8_t kChildKind = Kind;

  // The node that the rest of `archive` (after the version and kind bytes) rebuilds.
  static ItemRef Deserialize(ArchiveReader& archive) {
    if constexpr (std::is_constructible_v<Node, ArchiveReader&>) {
      return ItemRef(new Node(archive));
    } else {
      ItemRef node(new Node());
      static_cast<Node*>(node.Get())->ReadPersisted(archive);
      return node;
    }
  }
};

// Reads the version and kind bytes and rebuilds the child with the deserializer of that kind among
// `Deserializers`; null for another version or a kind none of them has.
template <class... Deserializers>
ItemRef DeserializeChild(ArchiveReader& archive, std::uint8_t version) {
  if (archive.ReadByte() != version) {
    return {};
  }
  const std::uint8_t kind = archive.ReadByte();
  ItemRef child;
  ((kind == Deserializers::kChildKind ? (child = Deserializers::Deserialize(archive), true) : false) || ...);
  return child;
}

}  // namespace NSEKit
