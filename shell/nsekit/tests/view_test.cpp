// Views of kit folders: the folder learns when its view opens and closes and what is selected in it, and
// change notices name folders and items by their absolute id lists.

#include <gtest/gtest.h>

#include "shell/nsekit/tests/KitFixture.h"

namespace NSEKitTest {
namespace {

using Com::ItemIdList;

class ViewTest : public KitFixture {
 protected:
  Com::ComRef<Com::IShellView> OpenView(Com::IShellFolder& folder) {
    Com::ComRef<Com::IShellView> view;
    EXPECT_EQ(folder.CreateViewObject(nullptr, Com::IID_IShellView, reinterpret_cast<void**>(view.Put())), Com::S_OK);
    if (view) {
      EXPECT_EQ(view->CreateViewWindow(nullptr), Com::S_OK);
    }
    return view;
  }
  std::vector<std::wstring> SelectionNames(Com::IShellFolder& folder) {
    std::vector<std::wstring> names;
    // The folder is asked, not the view, so the tests see what the view has passed on to it. The
    // local keeps the list alive while the loop runs over its items.
    const NSEKit::CNSEItemList selection = Kit(folder).GetSelection();
    for (const NSEKit::ItemRef& item : selection.Items()) {
      names.push_back(item->GetDisplayName());
    }
    return names;
  }
  Com::ChangeNotice Notice(Com::LONG event, const ItemIdList& first) {
    return {event, Com::ChangeItem::IdList(first.Bytes()), {}};
  }
};

TEST_F(ViewTest, TheFolderIsToldWhenItsViewOpensAndCloses) {
  Com::ComRef<Com::IShellView> view = OpenView(Root());
  EXPECT_EQ(m_store.viewsCreated, 1);
  std::vector<ItemIdList> items;
  EXPECT_EQ(view->GetItems(&items), Com::S_OK);
  EXPECT_EQ(items, Ids(Root()));
  EXPECT_EQ(view->CreateViewWindow(nullptr), Com::E_UNEXPECTED) << "open already";
  EXPECT_EQ(m_store.viewsCreated, 1);

  EXPECT_EQ(view->DestroyViewWindow(), Com::S_OK);
  EXPECT_EQ(m_store.viewsDestroyed, 1);
  // Closing is tolerated twice where opening is not: the second close gives S_FALSE, and neither
  // repeat reaches the folder, so both counters stay at 1.
  EXPECT_EQ(view->DestroyViewWindow(), Com::S_FALSE);
  EXPECT_EQ(m_store.viewsDestroyed, 1);

  // A view let go while open closes first.
  OpenView(Root());
  // The returned reference is a temporary that dies at the end of its statement, taking the view
  // with it, so the close is counted by this point. The first view, closed above, is not counted
  // again.
  EXPECT_EQ(m_store.viewsCreated, 2);
  EXPECT_EQ(m_store.viewsDestroyed, 2);
}

TEST_F(ViewTest, ARefreshListsTheFolderAnew) {
  Com::ComRef<Com::IShellView> view = OpenView(Root());
  m_store.Add(L"", L"new.txt", false, 1);
  std::vector<ItemIdList> items;
  view->GetItems(&items);
  // An open view keeps the list it made, so GetItems still gives the 3 earlier items; the fourth
  // appears only after Refresh.
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(view->Refresh(), Com::S_OK);
  view->GetItems(&items);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(Name(Root(), items[3]), L"new.txt");
}

TEST_F(ViewTest, TheFolderLearnsTheSelectionInTheOrderItWasMade) {
  Com::ComRef<Com::IShellView> view = OpenView(Root());
  const ItemIdList docs = Id(Root(), L"docs");
  const ItemIdList a = Id(Root(), L"a.txt");
  const ItemIdList b = Id(Root(), L"B.txt");

  EXPECT_EQ(view->SelectItem(a, Com::SVSI_SELECT), Com::S_OK);
  EXPECT_EQ(view->SelectItem(docs, Com::SVSI_SELECT), Com::S_OK);
  EXPECT_EQ(SelectionNames(Root()), (std::vector<std::wstring>{L"a.txt", L"docs"}));
  // Selecting one item and deselecting the others counts as one change: the folder hears {B.txt}
  // once, with no empty selection in between.
  EXPECT_EQ(view->SelectItem(b, Com::SVSI_SELECT | Com::SVSI_DESELECTOTHERS), Com::S_OK);
  EXPECT_EQ(view->SelectItem(b, Com::SVSI_DESELECT), Com::S_OK);
  EXPECT_EQ(m_store.selections,
            (std::vector<std::vector<std::wstring>>{{L"a.txt"}, {L"a.txt", L"docs"}, {L"B.txt"}, {}}));

  const ItemIdList foreign = ItemIdList::FromItemData(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(view->SelectItem(foreign, Com::SVSI_SELECT), Com::E_INVALIDARG);
  // A refused item is not reported, so the count stays at the four changes made above.
  EXPECT_EQ(m_store.selections.size(), 4u);

  // What a refresh no longer lists leaves the selection, and the folder is told.
  view->SelectItem(a, Com::SVSI_SELECT);
  view->SelectItem(b, Com::SVSI_SELECT);
  m_store.Remove(L"", L"a.txt");
  EXPECT_EQ(view->Refresh(), Com::S_OK);
  std::vector<ItemIdList> selected;
  view->GetSelection(&selected);
  EXPECT_EQ(selected, (std::vector<ItemIdList>{b}));
  EXPECT_EQ(m_store.selections.back(), (std::vector<std::wstring>{L"B.txt"}));

  view->DestroyViewWindow();
  EXPECT_TRUE(SelectionNames(Root()).empty()) << "a closed view selects nothing";
}

TEST_F(ViewTest, NoticesNameFoldersAndItemsByTheirAbsoluteIdLists) {
  const ItemIdList docsId = Id(Root(), L"docs");
  Com::ComRef<Com::IShellFolder> docs = Bind(docsId);
  NSEKit::CNSEFolder& folder = Kit(*docs.Get());

  // Both values of the argument have to give one SHCNE_UPDATEDIR for the folder itself.
  folder.RefreshView(false);
  folder.RefreshView(true);
  // The kind of the item picks the event: a folder gives SHCNE_MKDIR and SHCNE_RMDIR, a file
  // SHCNE_CREATE and SHCNE_DELETE.
  NSEKit::ItemRef created(new TestFolder(L"docs/new"));
  folder.NotifyItemCreated(*created);
  NSEKit::ItemRef file(new TestFile(L"docs/new.txt", Entry{L"new.txt", false, 4, {}}));
  folder.NotifyItemCreated(*file);
  folder.NotifyItemUpdated(*file);
  folder.NotifyItemRemoved(*file);
  folder.NotifyItemRemoved(*created);

  // Two refreshes, three notices for the file and two for the created folder make 7. Delivery is
  // waited for, and ASSERT stops the test before a partial list is compared.
  ASSERT_TRUE(m_notices->WaitFor(7, std::chrono::seconds(30)));
  // The expected ids are absolute, so docsId, which is relative to Root(), is put behind kPlace,
  // and each item's own id behind that.
  const ItemIdList at = kPlace + docsId;
  EXPECT_EQ(m_notices->Notices(), (std::vector<Com::ChangeNotice>{
                                      Notice(Com::SHCNE_UPDATEDIR, at),
                                      Notice(Com::SHCNE_UPDATEDIR, at),
                                      Notice(Com::SHCNE_MKDIR, at + created->GetItemId()),
                                      Notice(Com::SHCNE_CREATE, at + file->GetItemId()),
                                      Notice(Com::SHCNE_UPDATEITEM, at + file->GetItemId()),
                                      Notice(Com::SHCNE_DELETE, at + file->GetItemId()),
                                      Notice(Com::SHCNE_RMDIR, at + created->GetItemId()),
                                  }));
  // Checked after NotifyItemRemoved, so removal must not detach the item from its folder either.
  EXPECT_EQ(created->GetParentFolder().Get(), &folder) << "a created item is placed into its folder";
}

}  // namespace
}  // namespace NSEKitTest
