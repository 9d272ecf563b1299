// sway's tree read as views, and views joined with the toplevel list.
#include "platform/wlroots/window_join.h"

#include <gtest/gtest.h>

namespace zivra::platform::wlroots {
namespace {

// A tree as sway's get_tree gives it, cut to the fields read: a workspace with two tiled views
// (the second focused), two floating ones and an X window under Xwayland; a second workspace
// not shown.
const char* kTree = R"({
  "id": 1, "type": "root", "rect": {"x":0,"y":0,"width":1920,"height":1080},
  "nodes": [{"id": 3, "type": "output", "nodes": [
    {"id": 4, "type": "workspace", "nodes": [
      {"id": 10, "type": "con", "pid": 100, "app_id": "org.example.Editor", "name": "notes",
       "focused": false, "visible": true,
       "rect": {"x":0,"y":0,"width":960,"height":1080},
       "window_rect": {"x":2,"y":24,"width":956,"height":1054}, "nodes": []},
      {"id": 11, "type": "con", "pid": 101, "app_id": "foot", "name": "shell",
       "focused": true, "visible": true,
       "rect": {"x":960,"y":0,"width":960,"height":1080},
       "window_rect": {"x":0,"y":0,"width":960,"height":1080}, "nodes": []},
      {"id": 12, "type": "con", "pid": 102, "app_id": null, "name": "xterm",
       "window_properties": {"class": "XTerm"}, "focused": false, "visible": true,
       "rect": {"x":0,"y":0,"width":10,"height":10},
       "window_rect": {"x":0,"y":0,"width":10,"height":10}, "nodes": []}],
     "floating_nodes": [
      {"id": 20, "type": "floating_con", "pid": 200, "app_id": "calc", "name": "Calculator",
       "focused": false, "visible": true, "rect": {"x":100,"y":100,"width":300,"height":200},
       "window_rect": {"x":0,"y":0,"width":300,"height":200}, "nodes": []},
      {"id": 21, "type": "floating_con", "pid": 201, "app_id": "calc", "name": "Calculator",
       "focused": false, "visible": true, "rect": {"x":500,"y":100,"width":300,"height":200},
       "window_rect": {"x":0,"y":0,"width":300,"height":200}, "nodes": []}]},
    {"id": 5, "type": "workspace", "nodes": [
      {"id": 30, "type": "con", "pid": 300, "app_id": "mail", "name": "Inbox",
       "focused": false, "visible": false, "rect": {"x":0,"y":0,"width":1920,"height":1080},
       "window_rect": {"x":0,"y":0,"width":1920,"height":1080}, "nodes": []}]}]}]
})";

std::vector<int64_t> idsOf(const std::vector<SwayView>& views) {
  std::vector<int64_t> ids;
  for (const SwayView& v : views) ids.push_back(v.id);
  return ids;
}

TEST(SwayTreeTest, ViewsFrontMostFirstWithTheirPlaceAndProcess) {
  std::vector<SwayView> views = viewsFromTree(Json::parse(kTree));
  // Focused, then floating (the last listed on top), then tiled in tree order.
  EXPECT_EQ(idsOf(views), (std::vector<int64_t>{11, 21, 20, 10, 12, 30}));
  const SwayView& editor = views[3];
  EXPECT_EQ(editor.title, "notes");
  EXPECT_EQ(editor.appId, "org.example.Editor");
  EXPECT_EQ(editor.pid, 100);
  EXPECT_EQ(editor.rect, (Rect{0, 0, 960, 1080}));
  EXPECT_EQ(editor.content, (Rect{2, 24, 956, 1054}));
  EXPECT_TRUE(views[1].floating);
  EXPECT_EQ(views[4].appId, "XTerm");  // an X window goes by its class
  EXPECT_FALSE(views[5].visible);
  EXPECT_TRUE(viewsFromTree(Json::parse("{}")).empty());
}

ToplevelInfo toplevel(std::string appId, std::string title, bool minimized = false) {
  ToplevelInfo t;
  t.appId = std::move(appId);
  t.title = std::move(title);
  t.minimized = minimized;
  return t;
}

TEST(WindowJoinTest, ToplevelsPairWithViewsByApplicationTitleAndAge) {
  const std::vector<SwayView> views = viewsFromTree(Json::parse(kTree));
  // Oldest first, as the list comes: the two calculators alike, the editor retitled since.
  const std::vector<ToplevelInfo> toplevels = {
      toplevel("org.example.Editor", "notes *"), toplevel("foot", "shell"),
      toplevel("calc", "Calculator"), toplevel("calc", "Calculator"), toplevel("new", "Just made")};
  std::vector<JoinedWindow> joined = joinWindows(toplevels, views, WindowQuery{.names = true, .classes = true});
  struct Expected {
    uint32_t window;
    std::optional<size_t> toplevel;
  } expected[] = {{11, 1}, {21, 3}, {20, 2}, {10, 0}, {12, {}}, {0, 4}};
  ASSERT_EQ(joined.size(), std::size(expected));
  for (size_t i = 0; i < joined.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(joined[i].info.window, expected[i].window);
    EXPECT_EQ(joined[i].toplevel, expected[i].toplevel);
  }
  EXPECT_EQ(joined[3].info.ownerPid, 100);
  EXPECT_EQ(joined[3].info.bounds, (Rect{0, 0, 960, 1080}));
  EXPECT_EQ(joined[3].info.name, "notes");  // the view's reading
  EXPECT_EQ(joined[3].info.applicationId, "org.example.Editor");
  EXPECT_FALSE(joined[3].info.windowClass);
  // The toplevel the IPC did not list has what the protocol tells, no place, no process.
  EXPECT_EQ(joined[5].info.name, "Just made");
  EXPECT_FALSE(joined[5].info.bounds);
  EXPECT_FALSE(joined[5].info.ownerPid);
}

TEST(WindowJoinTest, HiddenWindowsOnlyWhenAskedFor) {
  const std::vector<SwayView> views = viewsFromTree(Json::parse(kTree));
  const std::vector<ToplevelInfo> toplevels = {toplevel("foot", "shell", /*minimized=*/true),
                                               toplevel("mail", "Inbox")};
  EXPECT_EQ(joinWindows(toplevels, views, {}).size(), 4u);  // foot minimised, mail elsewhere
  std::vector<JoinedWindow> all = joinWindows(toplevels, views, WindowQuery{.hidden = true});
  EXPECT_EQ(all.size(), 6u);
  EXPECT_TRUE(all[0].info.minimized);
  // Fields not asked for stay empty.
  EXPECT_FALSE(all[0].info.name);
  EXPECT_FALSE(all[0].info.applicationId);
}

TEST(WindowJoinTest, WithoutIpcToplevelsAreNumberedInListOrder) {
  const std::vector<ToplevelInfo> toplevels = {toplevel("a", "one"), toplevel("b", "two", true),
                                               toplevel("c", "three")};
  std::vector<JoinedWindow> joined = joinWindows(toplevels, std::nullopt, WindowQuery{.names = true});
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].info.window, 1u);
  EXPECT_EQ(joined[1].info.window, 3u);
  EXPECT_EQ(joined[1].info.name, "three");
  EXPECT_FALSE(joined[1].info.bounds);
  EXPECT_FALSE(joined[1].info.ownerPid);
}

}  // namespace
}  // namespace zivra::platform::wlroots
