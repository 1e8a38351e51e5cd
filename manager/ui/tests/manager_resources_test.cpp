// The manager's resources: its templates make whole dialogs, its menus and icons are found by id, no text
// names what only Windows has, and each icon is drawn apart from the ones a person must tell it from.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/Text.h"
#include "manager/ui/ManagerResources.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/Styles.h"
#include "ui/testing/TaskThread.h"

namespace HVXUiTests {
namespace {

// Checks the resource tables by using them: dialogs are built as windows, menus are searched for
// their commands, and icons are drawn and compared pixel by pixel. The tests on this fixture need
// a desktop and a user-interface thread, so they create, build and destroy every dialog through
// the task thread and read the result from its snapshot. The other tests make their own resources
// from the test strings and need no window.
class ManagerResourcesTest : public ::testing::Test, protected ManagerDesktop {};

// The dialogs that are laid out and built below. The test of the wording takes its ids from the
// resources instead, so a new dialog has its texts checked at once but its layout only after its
// id is added here.
const int kManagerDialogs[] = {1005, 1009, 1010, 1011, 1048, 1071, 1122};

TEST_F(ManagerResourcesTest, EachManagerTemplateMakesADialogWhoseControlsLieInsideItWithOneDefaultButton) {
  UiKitTesting::TaskThread ui;
  for (const int id : kManagerDialogs) {
    SCOPED_TRACE(id);
    const UiKit::DialogTemplate& shape = resources.GetDialog(id);
    // Collects the ids that may be looked up later. Controls without an id are left out and may
    // occur more than once.
    std::set<int> ids;
    int defaults = 0;
    for (const UiKit::ControlTemplate& control : shape.controls) {
      EXPECT_GE(control.rect.x, 0);
      EXPECT_GE(control.rect.y, 0);
      // An edge that touches the dialog's border is allowed: with a width of 200, a control at 150
      // may be 50 wide.
      EXPECT_LE(control.rect.x + control.rect.cx, shape.cx) << "control " << control.id;
      EXPECT_LE(control.rect.y + control.rect.cy, shape.cy) << "control " << control.id;
      // The first half lets controls without an id pass before the set is touched; for the others,
      // insert reports false when the id was there already.
      EXPECT_TRUE(control.id == UiKit::kNoControlId || ids.insert(control.id).second) << "two controls " << control.id;
      // The kind is tested as well as the style, because the same style bits on a control that is
      // no push button do not make it the default.
      defaults += (control.style & UiKit::Style::kButtonKind) == UiKit::Style::kDefaultPushButton &&
                          control.kind == UiKit::ControlKind::kPushButton
                      ? 1
                      : 0;
    }
    // Exactly one, so that Enter has a single, definite button to press.
    EXPECT_EQ(defaults, 1);

    const auto dialog = ui.Call([&] { return desktop.Create<UiKit::Dialog>(nullptr, 0, id); });
    ui.Call([&] { dialog->Build(); });
    const auto shown = dialog->ReadSnapshot();
    // Every control of the template became a child window; none was dropped for an unknown kind.
    EXPECT_EQ(shown->children.size(), shape.controls.size());
    EXPECT_EQ(shown->text, shape.caption);
    // A control the code addresses is found by its id.
    for (const int controlId : ids) {
      EXPECT_NE(user.ReadControl(desktop, dialog->GetId(), controlId), nullptr) << controlId;
    }
    // Ends each dialog on the thread that made it, before the next one is built.
    ui.Call([&] { dialog->Destroy(); });
  }
}

TEST_F(ManagerResourcesTest, TheLinkOfTheTransferQuestionAndTheIconsOfTheReplaceQuestionsComeFromTheirTemplates) {
  UiKitTesting::TaskThread ui;
  const auto question = ui.Call([&] { return desktop.Create<UiKit::Dialog>(nullptr, 0, 1048); });
  const auto replace = ui.Call([&] { return desktop.Create<UiKit::Dialog>(nullptr, 0, 1009); });
  ui.Call([&] {
    question->Build();
    replace->Build();
  });
  const auto link = user.ReadControl(desktop, question->GetId(), 1015);
  EXPECT_EQ(link->className, L"Link");
  // The link's word stands in the text without any markup, and the link itself is listed apart
  // from it.
  EXPECT_EQ(link->text,
            L"There are still transfers in progress.\n\nDo you wish to cancel transfers and finish them later?");
  EXPECT_EQ(link->links, (std::vector<UiKit::LinkItem>{{L"transfers", L"", L""}}));
  // The icon is the first control of its template, so it is the first child; moving it there
  // breaks this lookup.
  const auto icon = user.Read(desktop, replace->ReadSnapshot()->children[0]);
  EXPECT_EQ(icon->className, L"Icon");
  // This 1015 is an icon's id. The 1015 looked up above is a control's id, and the two numberings
  // are independent.
  EXPECT_EQ(icon->icon, 1015);
  EXPECT_TRUE(resources.HasIcon(icon->icon));
}

TEST(ManagerResourceTablesTest, MenusAreFoundByIdAndTheirCommandsInsideTheirPopups) {
  const UiKit::Resources resources = HVXUi::MakeManagerResources(UiKitTesting::TestStrings());
  const UiKit::MenuTemplate& tray = resources.GetMenu(1070);
  // The tray menu has one entry at the top, a popup that holds the commands, so the ids are
  // gathered one level down.
  ASSERT_EQ(tray.items.size(), 1u);
  std::vector<int> ids;
  for (const UiKit::MenuItem& item : tray.items[0].items) {
    ids.push_back(item.id);
  }
  // The order is checked as well as the ids. The 0 at index 5 is the separator.
  EXPECT_EQ(ids, (std::vector<int>{32808, 32814, 32809, 32802, 32810, 0, 32811, 32812}));
  EXPECT_EQ(tray.items[0].items[5].kind, UiKit::MenuItem::kSeparator);
  // The search starts from the top entries, so finding the command proves that it goes down into
  // the popup.
  const UiKit::MenuItem* exit = UiKit::FindMenuCommand(tray.items, 32812);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->text, L"Exit");
  // An absent command gives null and no exception, unlike an absent menu, which throws.
  EXPECT_EQ(UiKit::FindMenuCommand(tray.items, 32815), nullptr);
  // The ampersand that marks the access key stays in the stored text.
  EXPECT_EQ(UiKit::FindMenuCommand(resources.GetMenu(1087).items, 32817)->text, L"&Download selected");
  // 1071 is the id of a dialog, so this also shows that a dialog's id does not pass for a menu's.
  EXPECT_THROW(resources.GetMenu(1071), UiKit::ExMissingResource);
}

// What a person reads in the windows names the Linux things: the start with the session, the login's
// credentials, never Windows or its registry.
TEST(ManagerResourceTablesTest, NoManagerWindowNamesWhatOnlyWindowsHas) {
  const UiKit::Resources resources = HVXUi::MakeManagerResources(UiKitTesting::TestStrings());
  const std::vector<int> ids = resources.DialogIds();
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(ids.empty());
  for (const int id : ids) {
    const UiKit::DialogTemplate& shape = resources.GetDialog(id);
    std::vector<std::wstring> texts{shape.caption};
    for (const UiKit::ControlTemplate& control : shape.controls) {
      texts.push_back(control.text);
    }
    for (const std::wstring& text : texts) {
      // The search is sensitive to case, which is why the registry is listed in both spellings.
      for (const wchar_t* word : {L"Windows", L"registry", L"Registry", L"Internet Dazozuvi", L"Explorer"}) {
        EXPECT_EQ(text.find(word), std::wstring::npos) << "dialog " << id << ": " << Common::ToUtf8(text);
      }
    }
  }
}

TEST(ManagerIconsTest, EveryIconIsADrawnBadgeOrPictureAndEachStateAndFrameLooksDifferent) {
  const UiKit::Resources resources = HVXUi::MakeManagerResources(UiKitTesting::TestStrings());
  std::map<int, std::vector<std::uint32_t>> drawn;
  for (const int id : resources.IconIds()) {
    SCOPED_TRACE(id);
    const UiKit::IconRecipe& recipe = resources.GetIcon(id);
    EXPECT_EQ(recipe.name, L"hvx-" + std::to_wstring(id));
    const UiKit::IconImage image = UiKit::DrawIcon(recipe, 32);
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 32);
    // The sizes are asserted before single pixels are read, so the reads below stay inside the
    // image.
    ASSERT_EQ(image.pixels.size(), 32u * 32u);
    // The top byte of a pixel is its opacity, so the shift leaves 0 for transparent and 0xFF for
    // opaque.
    EXPECT_EQ(image.At(0, 0) >> 24, 0u) << "a corner is not transparent";
    std::set<std::uint32_t> colours(image.pixels.begin(), image.pixels.end());
    if (recipe.badge) {
      EXPECT_EQ(image.At(16, 28) >> 24, 0xFFu) << "the badge is not opaque";
      // Some of the badge's colour and some of the white sign.
      EXPECT_GE(colours.size(), 3u);
    } else {
      // A picture: the sign in the icon's colour on nothing.
      EXPECT_EQ(image.At(16, 16), 0xFF000000u | recipe.colour) << "the picture's middle is not its colour";
      // The transparent ground and the icon's colour make two; a badge needs three because its
      // white sign comes on top.
      EXPECT_GE(colours.size(), 2u);
    }
    drawn[id] = image.pixels;
  }
  // What the person must tell apart: the states of one edition's tray, and the frames of one animation.
  const std::vector<std::vector<int>> apart = {
      {1030, 1068, 1082, 1020, 1023, 1026},
      {1113, 1112, 1118, 1114},
      {1020, 1021, 1022, 1078},
      {1023, 1024, 1025, 1077},
      {1026, 1027, 1028, 1079, 1080, 1081},
      {1114, 1115},
      {1101, 1102, 1103, 1104, 1105, 1106},
      {1120, 1121, 1122, 1123, 1124, 1125, 1126, 1127},
      {1130, 1131, 1132, 1133, 1134, 1135, 1136, 1137},
      {7000, 7001, 7002},
  };
  for (const std::vector<int>& group : apart) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      // Starting after i compares each pair once and no icon with itself: a group of six gives 15
      // comparisons.
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        // Looking up an unknown id in the map would insert an empty image, which differs from
        // every drawn one, so a missing icon would pass the comparison unnoticed.
        ASSERT_TRUE(drawn.count(group[i]) && drawn.count(group[j])) << group[i] << " " << group[j];
        EXPECT_NE(drawn[group[i]], drawn[group[j]]) << "icons " << group[i] << " and " << group[j] << " look alike";
      }
    }
  }
  // The folder chooser's tree: a folder, an open folder, an organization and a filespace differ by their
  // signs, not by their colours only.
  const std::vector<int> tree = {10740, 10741, 10752, 10753};
  // Reduces an icon to a mask of its opaque white pixels. The badge's colour drops out, so two
  // icons that differ in colour alone give equal masks.
  const auto signOf = [&](int id) {
    std::vector<bool> white;
    for (const std::uint32_t pixel : drawn[id]) {
      white.push_back(pixel == 0xFFFFFFFFu);
    }
    return white;
  };
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (std::size_t j = i + 1; j < tree.size(); ++j) {
      EXPECT_NE(signOf(tree[i]), signOf(tree[j])) << "icons " << tree[i] << " and " << tree[j] << " show one sign";
    }
  }
  EXPECT_EQ(UiKit::DrawIcon(resources.GetIcon(1030), 16).pixels.size(), 16u * 16u);
  // A size of zero still gives an image of one pixel, so a caller never gets an empty one.
  EXPECT_EQ(UiKit::DrawIcon(resources.GetIcon(1030), 0).pixels.size(), 1u);
}

}  // namespace
}  // namespace HVXUiTests
