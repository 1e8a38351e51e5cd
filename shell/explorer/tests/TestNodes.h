#pragma once
// Nodes of the tree for the tests of what every node shares: a folder and a file that name themselves
// with fixed names, placed below the real root as the kit places children.

#include <string>
#include <vector>

#include "shell/explorer/PathComponent.h"
#include "shell/explorer/RootNode.h"
#include "shell/nsekit/Folder.h"

namespace ExplorerTest {

using namespace Explorer;

// A node with a name of its own (the web-link name derived from it as the tree's nodes derive theirs).
template <class Base>
class NamedNode : public Base, public ChvxnsextPathComponent {
 public:
  explicit NamedNode(std::wstring name) : m_name(std::move(name)) {}
  std::wstring GetName(int kind) override {
    switch (kind) {
      case kShellPathName: return m_name;
      case kWebLinkName: return WebLinkName(m_name);
      default: return {};
    }
  }
  std::shared_ptr<ChvxnsextPathComponent> GetParent() override { return ParentPathComponent(*this); }
  std::wstring GetDisplayName() override { return m_name; }

 private:
  std::wstring m_name;
};

using TestItem = NamedNode<NSEKit::CNSEItem>;

// A folder that lists the children it was given (in that order), or fails to list.
class TestFolder : public NamedNode<NSEKit::CNSEFolder> {
 public:
  using NamedNode::NamedNode;

  // Places `child` into this folder and lists it from now on; the caller keeps the reference `child` was
  // made with (a child holds its folder, so a folder that held its children would never go).
  template <class Node>
  NSEKit::ItemRef Add(Node* child) {
    NSEKit::ItemRef kept(child);
    NSEKit::CNSEItemList list(*this);
    list.Add(kept);
    m_children.push_back(child);
    return kept;
  }
  bool EnumChildren(Com::DWORD flags, NSEKit::CNSEItemList& list, const void*) override {
    lastFlags = flags;
    for (NSEKit::CNSEItem* child : m_children) {
      child->AddRef();
      list.Add(NSEKit::ItemRef(child));
    }
    return !failListing;
  }

  bool failListing = false;
  Com::DWORD lastFlags = 0;

 private:
  std::vector<NSEKit::CNSEItem*> m_children;  // not owned
};

// An item of the kit that is no node of this tree.
class ForeignItem : public NSEKit::CNSEItem {
 public:
  explicit ForeignItem(std::wstring name) : m_name(std::move(name)) {}
  std::wstring GetDisplayName() override { return m_name; }

 private:
  std::wstring m_name;
};

}  // namespace ExplorerTest
