// A step's line, its caption and the label that names its action.
#include "record/step.h"

#include <gtest/gtest.h>

#include "record/captions.h"

namespace zivra::record {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::system_clock;

TEST(StepTest, TheLineHoldsTheCallAsSentItsAnswerWaitAndPicture) {
  mcp::Activity end;
  end.phase = mcp::Activity::Phase::kEnd;
  end.call = 3;
  end.tool = "drag";
  end.arguments = Json{{"x", 10}, {"y", 20}, {"to_x", 30}, {"to_y", 40}};
  end.source = mcp::Source::kPerson;
  end.session = "2";
  // These are the drag's arguments at 1.5 units per picture pixel (1920 / 1280): x 10 becomes 15
  // and to_y 40 becomes 60. The line has to keep both forms.
  end.points = {Point{15, 30}, Point{45, 60}};
  end.durationMs = 123.456;
  end.ok = true;
  end.answer = Json{{"ok", true}, {"op", "drag"}};
  end.settled = Json{{"by", "quiet"}, {"ms", 70}};
  end.picture = std::make_shared<const mcp::CallPicture>(mcp::CallPicture{"image/png", "iVBORw0KGgo=", Rect{0, 0, 1920, 1080}, 1280, 720});
  // The 250 ms beyond the whole second must survive as .250 in the line's UTC time.
  Clock::time_point started = Clock::time_point(milliseconds(1'700'000'000'250));

  Json line = stepRecord(12, started, end, "step-000012.png");
  // Comparing whole objects also fails on an extra key, so a successful call must carry no error
  // entry and the image data must stay out of the line. The duration is rounded to one decimal:
  // 123.456 becomes 123.5.
  EXPECT_EQ(line, (Json{{"step", 12}, {"call", 3}, {"time", "2023-11-14T22:13:20.250Z"}, {"session", "2"},
                        {"source", "person"}, {"tool", "drag"}, {"arguments", end.arguments},
                        {"points", {{{"x", 15.0}, {"y", 30.0}}, {{"x", 45.0}, {"y", 60.0}}}}, {"answer", end.answer},
                        {"ok", true}, {"duration_ms", 123.5}, {"settled", *end.settled},
                        {"picture", "step-000012.png"},
                        {"picture_bounds", {{"x", 0.0}, {"y", 0.0}, {"width", 1920.0}, {"height", 1080.0}}},
                        {"picture_size", {{"width", 1280}, {"height", 720}}}}));

  // A failed call without a picture or a wait.
  end.ok = false;
  end.error = "cancelled";
  end.settled.reset();
  end.picture = nullptr;
  line = stepRecord(13, started, end, "");
  EXPECT_EQ(line["error"], "cancelled");
  EXPECT_EQ(line["settled"], nullptr);
  // Without a picture its three keys must be absent, not null. contains() tells the two apart,
  // while operator[] would add a missing key to the line.
  EXPECT_FALSE(line.contains("picture") || line.contains("picture_bounds") || line.contains("picture_size"));
  // Six digits are a minimum width: 13 is padded with zeros, 1234567 keeps all seven.
  EXPECT_EQ(pictureName(13, "image/jpeg"), "step-000013.jpg");
  EXPECT_EQ(pictureName(1234567, "image/png"), "step-1234567.png");
}

TEST(StepTest, ActionLabelsNameTheToolAndWhatItWasGiven) {
  // Coordinates lose their fraction without rounding up, so 640.7 reads 640. A drag along a path
  // names just its first and last points, and dy turns into a direction with a positive count
  // while dx keeps its sign.
  struct {
    const char* tool;
    // A text given as an object with a character count, not as a string, yields a label with the
    // count alone.
    Json arguments;
    const char* label;
  } cases[] = {
      {"click", {{"x", 640.7}, {"y", 360}}, "click 640,360"},
      {"click", {{"x", 1}, {"y", 2}, {"button", "right"}}, "click 1,2 right"},
      {"drag", {{"x", 1}, {"y", 2}, {"to_x", 3}, {"to_y", 4}}, "drag 1,2 → 3,4"},
      {"drag", {{"path", {{{"x", 1}, {"y", 2}}, {{"x", 5}, {"y", 6}}, {{"x", 7}, {"y", 8}}}}}, "drag 1,2 → 7,8"},
      {"scroll", {{"x", 5}, {"y", 6}, {"dy", -3}}, "scroll 5,6 down 3"},
      {"scroll", {{"x", 5}, {"y", 6}, {"dy", 2}, {"dx", -1}}, "scroll 5,6 up 2 dx -1"},
      {"type", {{"text", "hello\nworld"}}, "type “hello world”"},
      {"type", {{"text", std::string(45, 'a')}}, "type “aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…”"},
      {"type", {{"text", {{"characters", 12}}}}, "type 12 characters"},
      {"key", {{"keys", "ctrl+c"}}, "key ctrl+c"},
      {"open_app", {{"app", "Mousepad"}}, "open_app Mousepad"},
      {"screenshot", Json::object(), "screenshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(actionLabel(c.tool, c.arguments), c.label);
  }
}

// The minimum length counts from the start after it is raised to zero: -200 to 300 becomes 0 to
// 1000, not 0 to 800.
TEST(StepTest, ACaptionCueLastsAtLeastASecondAndShowsItsTextAsText) {
  // The action took 200 ms, so the end moves from 61,700 to 62,500.
  EXPECT_EQ(captionCue(61'500, 61'700, "type “<b> & </b>”"),
            "00:01:01.500 --> 00:01:02.500\ntype “&lt;b&gt; &amp; &lt;/b&gt;”\n\n");
  // At 6,996 ms this cue keeps its own end. The line break becomes a space, and the arrow is
  // escaped because WebVTT reserves it for the timing line.
  EXPECT_EQ(captionCue(3'723'004, 3'730'000, "a\nb --> c"), "01:02:03.004 --> 01:02:10.000\na b --&gt; c\n\n");
  // An action that began before the video did starts it.
  EXPECT_EQ(captionCue(-200, 300, "click").substr(0, 29), "00:00:00.000 --> 00:00:01.000");
}

}  // namespace
}  // namespace zivra::record
