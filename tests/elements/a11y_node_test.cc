// What an application sends over the accessibility bus, decoded: role numbers into the protocol's
// names, (bus, path) pairs into refs, and children lists bounded before they are stored.
#include "platform/a11y_node.h"

#include <gtest/gtest.h>

#include <climits>

namespace zivra::platform {
namespace {

TEST(A11yNode, RolesAreNamedAsTheProtocolNamesThemAndOthersAreLeftToTheApplication) {
  struct Case {
    uint32_t role;
    std::string_view name;
  } cases[] = {
      {0, "invalid"},       {23, "frame"},     {43, "push button"}, {52, "spin button"},
      {61, "text"},         {79, "entry"},     {82, "document frame"}, {129, "push button menu"},
      // "extended", and numbers past the list: only the application knows the name.
      {70, ""},             {130, ""},         {UINT32_MAX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    EXPECT_EQ(a11yRoleName(c.role), c.name);
  }
}

TEST(A11yNode, RefsAreElementsTheNullObjectOrNothing) {
  struct Case {
    const char* bus;
    const char* path;
    std::optional<A11yRef> ref;
  } cases[] = {
      {":1.42", "/org/a11y/atspi/accessible/7", A11yRef{":1.42", "/org/a11y/atspi/accessible/7"}},
      {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
       A11yRef{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}},
      {":1.42", "/org/a11y/atspi/null", A11yRef{}},
      {"", "/org/a11y/atspi/null", A11yRef{}},
      // The root object: its ref's text (":1.42/") would not read back as a ref.
      {":1.42", "/", std::nullopt},
      {":1.42", "/org//a11y", std::nullopt},
      {":1.42", "/org/a11y/", std::nullopt},
      {":1.42", "org/a11y", std::nullopt},
      {":1.42", "/org/a-11y", std::nullopt},
      {"", "/org/a11y", std::nullopt},
      {":1", "/org/a11y", std::nullopt},
      {"1.2", "/org/a11y", std::nullopt},
      {"a b.c", "/org/a11y", std::nullopt},
      {":1.4/x", "/org/a11y", std::nullopt},
      {"org..a11y", "/org/a11y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bus) + " " + c.path);
    EXPECT_EQ(a11yRef(c.bus, c.path), c.ref);
  }
}

TEST(A11yNode, ChildrenListsAreBoundedBeforeTheyAreStored) {
  struct Child {
    const char* bus;
    const char* path;
  };
  const std::vector<Child> listed = {{":1.2", "/a/1"}, {":1.2", "/org/a11y/atspi/null"}, {":1.2", "/a//2"},
                                     {":1.2", "/a/3"}, {":1.2", "/a/4"}};
  struct Case {
    size_t limit;
    size_t kept;
    bool cut;
    size_t read;  // pairs read before the rest was of no use
  } cases[] = {{0, 0, true, 1}, {1, 1, true, 4}, {2, 2, true, 5}, {3, 3, false, 5}, {SIZE_MAX, 3, false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    A11yNode node;
    size_t read = 0;
    for (const Child& child : listed) {
      ++read;
      if (!addChild(node, child.bus, child.path, c.limit)) break;
    }
    EXPECT_EQ(node.children.size(), c.kept);
    EXPECT_EQ(node.childrenCut, c.cut);
    EXPECT_EQ(read, c.read);
  }
}

TEST(A11yNode, StatesComeFromTheFirstTwoWords) {
  EXPECT_EQ(a11yStates({}), 0u);
  const uint32_t one[] = {1u << 25};
  EXPECT_EQ(a11yStates(one), uint64_t{1} << 25);
  const uint32_t three[] = {1u, 2u, 0xFFFFFFFFu};
  EXPECT_EQ(a11yStates(three), (uint64_t{2} << 32) | 1u);
}

}  // namespace
}  // namespace zivra::platform
