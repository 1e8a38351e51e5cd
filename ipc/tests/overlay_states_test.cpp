// The overlay table: which answers each overlay marks, and the identities the shell libraries take from it.
#include "ipc/messages/OverlayStates.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using PathStates::kOverlayStates;
using PathStates::Marks;

struct Answer {
  const char* name;
  int state;
  bool isRoot;
  bool automaticSync;
  const char* marked;  // the overlays that mark it, by name, in row order
};

std::string MarkedBy(const Answer& answer) {
  std::string names;
  for (const PathStates::OverlayState& overlay : kOverlayStates) {
    if (!Marks(overlay, answer.state, answer.isRoot, answer.automaticSync)) continue;
    if (!names.empty()) names += ",";
    names += overlay.name;
  }
  return names;
}

// The numbers are the ones the engine, the manager and the shell libraries of other versions speak.
TEST(OverlayStatesTest, EachAnswerIsMarkedByTheOverlaysOfItsState) {
  const std::vector<Answer> answers = {
      {"no manager", 0, false, true, ""},
      {"in no mirror", 1, false, true, ""},
      {"synchronized", 2, false, true, "Synced"},
      {"uploading", 3, false, true, "Syncing"},
      {"unused transfer number", 4, false, true, "Syncing"},
      {"downloading", 5, false, true, "Syncing"},
      {"transfer waiting", 6, false, true, "Syncing"},
      {"error", 7, false, true, "Error"},
      {"warning", 8, false, true, "Warning"},
      {"checked out", 9, false, true, "CheckedOut"},
      {"unknown number", 10, false, true, ""},
      {"manual folder's item", 2, false, false, ""},
      {"manual folder's transfer", 3, false, false, ""},
      {"root synchronized", 2, true, true, "Root"},
      {"root syncing", 4, true, true, "Syncing,Root"},
      {"root of a manual folder", 7, true, false, "Root"},
      {"root without a state", 0, true, true, ""},
  };
  for (const Answer& answer : answers) EXPECT_EQ(MarkedBy(answer), answer.marked) << answer.name;
}

// The shell libraries number the identifiers' icons by their rows and register one class per row.
TEST(OverlayStatesTest, RowsKeepTheirIconsInOrderAndTheirIdentitiesApart) {
  std::set<std::string> names;
  std::set<std::string> guids;
  std::set<std::wstring> keys;
  std::set<unsigned> scripts;
  unsigned lastGroup = 0;
  for (const PathStates::OverlayState& overlay : kOverlayStates) {
    EXPECT_TRUE(names.insert(overlay.name).second) << overlay.name;
    EXPECT_TRUE(guids.insert(overlay.clsid).second) << overlay.name;
    EXPECT_TRUE(guids.insert(overlay.iid).second) << overlay.name;
    EXPECT_TRUE(keys.insert(overlay.key).second) << overlay.name;
    EXPECT_TRUE(scripts.insert(overlay.script).second) << overlay.name;
    EXPECT_GT(overlay.iconGroup, lastGroup) << overlay.name;
    lastGroup = overlay.iconGroup;
    EXPECT_GT(overlay.iconSizes[0], 0) << overlay.name;
    EXPECT_LE(overlay.firstState, overlay.lastState) << overlay.name;
    EXPECT_FALSE(std::string(overlay.emblem).empty()) << overlay.name;
  }
}

}  // namespace
