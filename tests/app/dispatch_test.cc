/*
 * Checks the operation table, the normalising of "op" and the lookup by name as plain function
 * calls, with no desktop started.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

namespace zivra::app {
namespace {

TEST(OperationTable, TwentyNamesInMatchingOrder) {
  const char* expected[] = {"version", "permissions", "request_screen_access", "probe",
                            "resolve_app", "screenshot", "cursor_position", "wait", "move",
                            "click", "double_click", "right_click", "drag", "scroll", "type",
                            "key", "open_app", "windows", "displays", "activate"};
  // Stops here on a length mismatch, because the loop below indexes both arrays with one counter.
  ASSERT_EQ(std::size(kOperations), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(kOperations[i].name, expected[i]);
}

// Blanks and hyphens survive, and a missing or non-string op becomes the empty string.
TEST(NormalizedOp, LowerCasesStringsOnly) {
  struct Case {
    Json request;
    const char* op;
  } cases[] = {
      {{{"op", "VERSION"}}, "version"},
      {{{"op", " version"}}, " version"},
      {{{"op", "Double-Click"}}, "double-click"},
      {{{"op", 42}}, ""},
      {{{"op", nullptr}}, ""},
      {{{"op", true}}, ""},
      {{{"op", Json::array({"version"})}}, ""},
      {Json::object(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    EXPECT_EQ(normalizedOp(c.request), c.op);
  }
}

TEST(FindOperation, ExactNamesUpToCanonicalEquivalence) {
  ASSERT_NE(findOperation("displays"), nullptr);
  EXPECT_EQ(findOperation("displays")->name, "displays");
  // The lookup neither trims nor maps hyphens to underscores, and the empty string that
  // normalizedOp gives for a bad op finds nothing.
  EXPECT_EQ(findOperation("version "), nullptr);
  EXPECT_EQ(findOperation("double-click"), nullptr);
  EXPECT_EQ(findOperation(""), nullptr);
}

}  // namespace
}  // namespace zivra::app
