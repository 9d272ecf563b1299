// The pure pieces of elements/: refs, bounds cleaning, the filters and the cut.
#include <gtest/gtest.h>

#include <climits>

#include "elements/node.h"
#include "elements/tree.h"

namespace zivra::elements {
namespace {

// Checks the element helpers on hand-built values, so no desktop or accessibility bus is needed.
// References go from text to struct and back, rectangles are clipped against a window, and a node
// is turned into JSON. The tree tests work on a flat list in which each entry gives its parent's
// index, and that list is filtered and then shortened in place.
TEST(ElementsNode, RefsRoundTripAndMalformedOnesAreRefused) {
  A11yRef ref{":1.42", "/org/a11y/atspi/accessible/7"};
  EXPECT_EQ(refText(ref), ":1.42/org/a11y/atspi/accessible/7");
  EXPECT_EQ(parseRef(refText(ref)), ref);
  for (const char* bad : {"", ":1.42", "/org/a11y", ":1.42/", ":1 .4/org/x", ":1.4/org/a-b",
                          ":1.4/org//x", ":1.4/org/x/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseRef(bad));
  }
}

TEST(ElementsNode, PlaceholdersAndOutsideRectanglesHaveNoBounds) {
  // The window spans x 100 to 500 and y 100 to 400, so a 100x100 box at (450, 350) keeps 50x50,
  // while one starting at x 500 shares no area with it.
  const Rect window{100, 100, 400, 300};
  struct Case {
    const char* label;
    std::optional<Rect> extents;
    std::optional<Rect> bounds;
  } cases[] = {
      {"inside", Rect{120, 130, 50, 20}, Rect{120, 130, 50, 20}},
      {"clipped to the window", Rect{450, 350, 100, 100}, Rect{450, 350, 50, 50}},
      {"GTK's hidden placeholder", Rect{INT_MIN, INT_MIN, 1, 1}, std::nullopt},
      {"Firefox's -1", Rect{-1, -1, -1, -1}, std::nullopt},
      {"Qt's zeros", Rect{0, 0, 0, 0}, std::nullopt},
      {"an unopened menu item at the origin", Rect{0, 0, 80, 20}, std::nullopt},
      {"wholly outside", Rect{600, 100, 50, 50}, std::nullopt},
      {"touching the edge only", Rect{500, 100, 50, 50}, std::nullopt},
      {"none given", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(screenBounds(c.extents, window), c.bounds);
  }
}

TEST(ElementsNode, ValueIsCutAtTwoThousandCharacters) {
  A11yNode node;
  node.ref = {":1.1", "/a"};
  // Each é takes two bytes in UTF-8, so keeping exactly one gives 2000 characters but 2001 bytes:
  // the limit counts characters and must not split one.
  node.text = std::string(1999, 'a') + "ééé";
  Json json = nodeJson(node, 0, std::nullopt);
  EXPECT_EQ(json["value"], std::string(1999, 'a') + "é");
  EXPECT_EQ(json["value_truncated"], true);
  node.text = "short";
  json = nodeJson(node, 0, std::nullopt);
  EXPECT_EQ(json["value"], "short");
  EXPECT_FALSE(json.contains("value_truncated"));
  EXPECT_TRUE(json["bounds"].is_null());
  EXPECT_FALSE(json.contains("description"));
}

// `parent` is an index into the same vector, with -1 for a root.
Listed listed(const std::string& role, const std::string& name, int parent) {
  Listed l;
  l.node.role = role;
  l.node.name = name;
  l.parent = parent;
  return l;
}

TEST(ElementsTree, FilterKeepsMatchesWithTheirAncestors) {
  // frame > (menu bar > (menu File, menu Edit), text)
  std::vector<Listed> nodes = {listed("frame", "W", -1), listed("menu bar", "", 0),
                               listed("menu", "File", 1), listed("menu", "Edit", 1),
                               listed("text", "", 0)};
  // Both filters must match, ignoring case: File has the right role but the wrong name, so it
  // goes.
  std::vector<Listed> kept = filtered(nodes, "Menu", "EDIT");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].node.role, "frame");
  EXPECT_EQ(kept[1].node.role, "menu bar");
  EXPECT_EQ(kept[1].parent, 0);
  EXPECT_EQ(kept[2].node.name, "Edit");
  EXPECT_EQ(kept[2].parent, 1);
  EXPECT_EQ(filtered(nodes, "", "").size(), nodes.size());
  EXPECT_TRUE(filtered(nodes, "slider", "").empty());

  // A limit equal to the size removes nothing. The next call shrinks `nodes` itself, so it has to
  // follow the filter checks.
  EXPECT_FALSE(cut(nodes, 5));
  EXPECT_TRUE(cut(nodes, 2));
  EXPECT_EQ(nodes.size(), 2u);
}

}  // namespace
}  // namespace zivra::elements
