// What the end-to-end tests of apps/ share: a temporary XDG tree that stands in for the
// machine's application directories, entries written into it, and runs of the helper that see
// only that tree.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "tests/desktop/desktop.h"

namespace zivra::testing {

class AppsDesktopTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    ASSERT_EQ(mkdir(xdg_.file("data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(applications().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(xdg_.file("system").c_str(), 0755), 0);
  }

  // The user's application directory of the tree: $XDG_DATA_HOME/applications.
  std::string applications() const { return xdg_.file("data") + "/applications"; }

  // Writes <applications>/<id>.desktop and returns its path.
  std::string addEntry(const std::string& id, const std::string& name, const std::string& exec,
                       const std::string& extra = "") {
    std::string path = applications() + "/" + id + ".desktop";
    EXPECT_TRUE(writeFile(
        path, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra));
    return path;
  }

  // The environment that confines the helper to the tree.
  Env xdgEnv() const {
    return {{"XDG_DATA_HOME", xdg_.file("data")}, {"XDG_DATA_DIRS", xdg_.file("system")}};
  }

  Json zivra(const std::string& request) { return desktop().runZivraJson(request, xdgEnv()); }

  // A fixture that its launcher says was started from the entry at `entryPath`.
  FixtureWindow fixtureOf(const std::string& entryPath, FixtureOptions options = {}) {
    options.env["GIO_LAUNCHED_DESKTOP_FILE"] = entryPath;
    return desktop().startFixture(options);
  }

  TempDir xdg_;
};

// The fixture app's path, for Exec lines.
inline std::string fixturePath() { return ZIVRA_FIXTURE_PATH; }

}  // namespace zivra::testing
