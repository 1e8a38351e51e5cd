#pragma once
// The paths every node of the folder tree has: its shell path, which links, the address bar and the
// display paths sent to the manager use ("HVX://org/fs/docs/a.txt"), and its web link (the service's
// "files/" page followed by the same names).
//
// Each node names itself (GetName) and its parent; a full path is the parent's full path, a "/" unless
// that already ends in one, and the node's own name. Paths are computed from the live chain of parents
// on every call; nothing is kept.
//
// A web link's names are percent-encoded UTF-8 (RFC 3986: every byte but A-Z a-z 0-9 - . _ ~ as "%XX"), so
// a name with blanks, "#", "?", "%" or any character outside ASCII makes a link a browser opens as it
// stands.

#include <memory>
#include <string>

namespace NSEKit {
class CNSEItem;
}

namespace Explorer {

enum PathNameKind : int {
  kShellPathName = 0,
  kWebLinkName = 1,
};

class ChvxnsextPathComponent {
 public:
  virtual ~ChvxnsextPathComponent() = default;

  // The node's own name of `kind`; an empty text for any other kind.
  virtual std::wstring GetName(int kind) = 0;
  // The node that holds this one, with a reference of its own, which the pointer gives back when it goes;
  // empty for the root.
  virtual std::shared_ptr<ChvxnsextPathComponent> GetParent() = 0;

  // The node's full path of `kind`.
  std::wstring GetFullPath(int kind);
  // The parent's full path with "/" added when it is not empty and does not end in one; empty without a
  // parent.
  std::wstring GetParentFullPath(int kind);
};

// The web-link form of a name: its UTF-8 bytes, percent-encoded.
std::wstring WebLinkName(const std::wstring& name);
// A node's GetName for a node named `name`: the name itself (kind 0), its web-link form (kind 1), or an
// empty text for any other kind.
std::wstring PathNameOf(int kind, const std::wstring& name);

// The path node of a kit item (a node of this tree), or null for an item of another kind.
ChvxnsextPathComponent* AsPathComponent(NSEKit::CNSEItem* item);

// GetParent for a node of the kit: the kit folder that holds `item` as a path node, holding a reference
// to that folder until the pointer goes; empty when the item lies in no folder or the folder is no node
// of this tree.
std::shared_ptr<ChvxnsextPathComponent> ParentPathComponent(NSEKit::CNSEItem& item);

}  // namespace Explorer
