/*
 * Checks three ways of reading a window list that runs front to back: the front window of a
 * process, the window under a point, and the JSON description of one application's windows. The
 * window helper builds an ordinary entry on layer 0, and the tests then spoil one property at a
 * time, so each entry shows a single condition. The two finders give the first entry that
 * qualifies, or null when none does, whereas windowObjects keeps every match in list order.
 * Missing values matter throughout, since the three treat an absent layer, title or bounds
 * differently.
 */
#include "apps/windows.h"

#include <gtest/gtest.h>


namespace zivra::apps {
namespace {

// The layer is set to 0 explicitly because frontWindow passes over an entry without one. A name
// left out stays absent, which is not the same as an empty title.
WindowInfo window(int64_t pid, Rect bounds, std::optional<std::string> name = std::nullopt) {
  WindowInfo w;
  w.ownerPid = pid;
  w.layer = 0;
  w.bounds = bounds;
  w.name = std::move(name);
  return w;
}

// Each entry ahead of "exact" fails one condition: another pid, layer 3, no layer, no bounds, 39
// wide, 39.5 high. "later" is bigger but comes after, so list order beats size.
TEST(FrontWindowTest, FirstQualifyingWindowOfTheProcess) {
  WindowInfo other = window(2, {0, 0, 500, 500}, "other");
  WindowInfo panel = window(1, {0, 0, 500, 500}, "panel");
  panel.layer = 3;
  WindowInfo noLayer = window(1, {0, 0, 500, 500}, "no layer");
  noLayer.layer.reset();
  WindowInfo noBounds = window(1, {}, "no bounds");
  // An empty Rect is still a value; the reset makes the bounds truly missing instead of
  // zero-sized.
  noBounds.bounds.reset();
  WindowInfo narrow = window(1, {0, 0, 39, 400}, "narrow");
  WindowInfo flat = window(1, {0, 0, 400, 39.5}, "flat");
  WindowInfo exact = window(1, {10, 20, 40, 40}, "exact");
  WindowInfo later = window(1, {0, 0, 800, 600}, "later");
  std::vector<WindowInfo> list{other, panel, noLayer, noBounds, narrow, flat, exact, later};
  const WindowInfo* front = frontWindow(list, 1);
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->name, "exact") << "40 x 40 itself qualifies";
  EXPECT_EQ(frontWindow(list, 3), nullptr);
  EXPECT_EQ(frontWindow({narrow, flat}, 1), nullptr);
}

// The title plays no part in the choice, so callers must be ready for a front window without a
// name.
TEST(FrontWindowTest, UntitledFrontWindowHidesLaterTitles) {
  std::vector<WindowInfo> list{window(1, {0, 0, 100, 100}), window(1, {0, 0, 100, 100}, "titled")};
  const WindowInfo* front = frontWindow(list, 1);
  ASSERT_NE(front, nullptr);
  EXPECT_FALSE(front->name);
}

// Unlike frontWindow, this lookup lets positive layers decide and counts a missing layer as 0. In
// most rows the entry under test comes first with a plain window behind it, and the pid found
// tells which of them decided.
TEST(WindowAtTest, PassesOverWhatDoesNotDecide) {
  Point p{100, 100};
  WindowInfo negative = window(1, {0, 0, 200, 200}, "negative layer");
  negative.layer = -20;
  WindowInfo server = window(2, {0, 0, 200, 200}, "server");
  server.ownerName = "Window Server";
  WindowInfo serverLike = window(3, {0, 0, 200, 200}, "not quite");
  serverLike.ownerName = "window server";
  WindowInfo transparent = window(4, {0, 0, 200, 200}, "transparent");
  transparent.alpha = 0.01;
  WindowInfo faint = window(5, {0, 0, 200, 200}, "faint");
  faint.alpha = 0.02;
  WindowInfo elsewhere = window(6, {300, 300, 10, 10}, "elsewhere");
  // Spans x from 0 to 100, so the point at x = 100 falls just outside it.
  WindowInfo rightEdge = window(7, {0, 0, 100, 200}, "right edge");
  WindowInfo noPid = window(8, {0, 0, 200, 200}, "no pid");
  noPid.ownerPid.reset();
  WindowInfo noLayer = window(9, {0, 0, 200, 200});
  noLayer.layer.reset();
  WindowInfo menu = window(10, {0, 0, 200, 200}, "menu");
  menu.layer = 101;

  struct {
    const char* label;
    std::vector<WindowInfo> list;
    std::optional<int64_t> pid;
  } cases[] = {
      {"negative layer skipped", {negative, faint}, 5},
      {"Window Server skipped, case-sensitive", {server, serverLike}, 3},
      {"alpha 0.01 skipped", {transparent, faint}, 5},
      {"outside skipped", {elsewhere, faint}, 5},
      {"right edge is outside", {rightEdge, faint}, 5},
      {"unknown owner skipped", {noPid, faint}, 5},
      {"missing layer counts as 0", {noLayer, faint}, 9},
      {"positive layers decide", {menu, faint}, 10},
      {"nothing", {negative, elsewhere}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const WindowInfo* found = windowAt(c.list, p);
    // No pid stands for no window expected; that is unambiguous because entries without an owner
    // are never the answer.
    if (!c.pid) {
      EXPECT_EQ(found, nullptr);
    } else {
      // The assertion leaves the test on null, so the next line cannot dereference it; the
      // remaining rows are then not run.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->ownerPid, c.pid);
    }
  }
}

// Two 1000 by 800 displays side by side, meeting at x = 1000, so that a window can lie across
// both.
class WindowObjectsTest : public ::testing::Test {
 protected:
  const displays::DisplayList displays_{
      {
          displays::Display{11, 0, {0, 0, 1000, 800}, 1000, 800, true},
          displays::Display{22, 1, {1000, 0, 1000, 800}, 1000, 800, false},
      },
      displays::Display{}};
};

// Small size does not exclude a window here, as the 10 by 10 one is kept, but layer 3 does. The
// other dropped entries have an id differing in case or no id at all.
TEST_F(WindowObjectsTest, FiltersOrdersAndDescribes) {
  WindowInfo front = window(1, {100, 100, 200, 150}, "Front");
  WindowInfo tiny = window(1, {50, 60, 10, 10}, "Tiny");
  WindowInfo straddling = window(1, {900, 0, 300, 100}, "Straddling");
  WindowInfo untitled = window(1, {10, 10, 100, 100});
  WindowInfo noBounds = window(1, {}, "No bounds");
  noBounds.bounds.reset();
  WindowInfo offscreen = window(1, {5000, 5000, 100, 100}, "Off screen");
  WindowInfo dialogAbove = window(1, {0, 0, 100, 100}, "Above");
  dialogAbove.layer = 3;
  WindowInfo otherApp = window(2, {0, 0, 100, 100}, "Other");
  WindowInfo noEntry = window(3, {0, 0, 100, 100}, "No entry");
  WindowInfo noPid = window(1, {0, 0, 100, 100}, "No pid");
  noPid.ownerPid.reset();
  std::vector<WindowInfo> list{front,     tiny,        straddling, untitled, noBounds,
                               offscreen, dialogAbove, otherApp,   noEntry,  noPid};
  // 0x200001 is 2097153, and the six entries that are kept come first, so the expected ids run
  // from 2097153 to 2097158.
  for (size_t i = 0; i < list.size(); ++i) list[i].window = 0x200001 + static_cast<uint32_t>(i);
  auto bundleIdOf = [](const WindowInfo& w) -> std::optional<std::string> {
    if (w.ownerPid == 1) return "org.example.Pad";
    if (w.ownerPid == 2) return "org.example.pad";
    return std::nullopt;
  };
  Json result = windowObjects(displays_, list, "org.example.Pad", bundleIdOf);
  // The straddling window covers x 900 to 1200, with 100 on display 11 and 200 on 22, and is
  // reported on 22 although it starts on 11. Missing bounds become zeros with a null display,
  // while an off-screen window keeps its real bounds.
  Json expected = Json::parse(R"([
    {"id":2097153,"title":"Front","bounds":{"x":100.0,"y":100.0,"width":200.0,"height":150.0},"display_id":11},
    {"id":2097154,"title":"Tiny","bounds":{"x":50.0,"y":60.0,"width":10.0,"height":10.0},"display_id":11},
    {"id":2097155,"title":"Straddling","bounds":{"x":900.0,"y":0.0,"width":300.0,"height":100.0},"display_id":22},
    {"id":2097156,"title":"","bounds":{"x":10.0,"y":10.0,"width":100.0,"height":100.0},"display_id":11},
    {"id":2097157,"title":"No bounds","bounds":{"x":0.0,"y":0.0,"width":0.0,"height":0.0},"display_id":null},
    {"id":2097158,"title":"Off screen","bounds":{"x":5000.0,"y":5000.0,"width":100.0,"height":100.0},"display_id":null}
  ])");
  EXPECT_EQ(result, expected);
  EXPECT_EQ(windowObjects(displays_, list, "", bundleIdOf), Json::array())
      << "the empty filter matches no application that has an id";
  EXPECT_EQ(windowObjects(displays_, list, "org.example.pad", bundleIdOf).size(), 1u)
      << "the filter is case-sensitive";
}

TEST_F(WindowObjectsTest, FilterUsesCanonicalEquivalence) {
  std::vector<WindowInfo> list{window(1, {0, 0, 10, 10}, "w")};
  // The same word with e followed by a combining accent, against a filter using the single
  // composed letter; a byte comparison would find nothing.
  auto decomposed = [](const WindowInfo&) -> std::optional<std::string> { return "cafe\xcc\x81"; };
  EXPECT_EQ(windowObjects(displays_, list, "caf\xc3\xa9", decomposed).size(), 1u);
}

}  // namespace
}  // namespace zivra::apps
