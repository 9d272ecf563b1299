/*
 * Tests how a process id, with or without hints from a window, is resolved to a desktop entry. The
 * fixture writes a private applications directory. The tests then start real processes with a
 * controlled environment and pass their pids and that directory to the lookup. A match is judged
 * by bundleId, the entry's file name without its suffix; a live process that matches nothing still
 * yields an application, only without that id. A started process must be visible in /proc under
 * its own name before the lookup, since the answer depends on its live state.
 */
#include "apps/running_application.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/desktop/process.h"
#include "tests/desktop/temp_dir.h"
#include "tests/desktop/x_client.h"

namespace zivra::apps {
namespace {

using testing::environmentWith;
using testing::Process;
using testing::TempDir;
using testing::writeFile;

// The test framework builds a new fixture object for each test, so entries that one test adds to
// the directory cannot influence another.
class RunningApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_ = root_.file("applications");
    ASSERT_EQ(mkdir(apps_.c_str(), 0755), 0);
    dirs_ = {apps_};
    ASSERT_TRUE(writeFile(apps_ + "/org.example.Pad.desktop",
                          "[Desktop Entry]\nName=Pad\nName[de]=Block\nExec=pad\n"));
    ASSERT_TRUE(writeFile(apps_ + "/sketchpad.desktop",
                          "[Desktop Entry]\nName=Sketch Pad\nExec=sketchpad\n"));
    // The prefix keeps these ids from equalling a lower-cased class, which leaves StartupWMClass
    // to make the match. The two names differ by one letter, so a loose comparison would pick the
    // wrong entry.
    ASSERT_TRUE(writeFile(apps_ + "/debian-xterm.desktop",
                          "[Desktop Entry]\nName=XTerm\nExec=xterm\nStartupWMClass=XTerm\n"));
    ASSERT_TRUE(writeFile(apps_ + "/debian-uxterm.desktop",
                          "[Desktop Entry]\nName=UXTerm\nExec=uxterm\nStartupWMClass=UXTerm\n"));
    // Neither the file name nor Exec resembles Mystery, so the class can reach this entry through
    // StartupWMClass alone.
    ASSERT_TRUE(writeFile(apps_ + "/unrelated.desktop",
                          "[Desktop Entry]\nName=Claims\nExec=x\nStartupWMClass=Mystery\n"));
    ASSERT_TRUE(
        writeFile(apps_ + "/gone.desktop", "[Desktop Entry]\nName=Gone\nExec=x\nHidden=true\n"));
  }

  // A process that sleeps with the given environment changes.
  Process sleeper(const testing::Env& env) {
    // The sleep has to outlast the lookups of a test, because an ended process gives no
    // application at all instead of an unmatched one.
    Process p = Process::start({"sleep", "30"}, environmentWith(env));
    EXPECT_TRUE(p.running());
    // Until the child has executed sleep, /proc shows our own name and environment; the kernel
    // renames it before it lays out the new environment, which reads empty meanwhile.
    EXPECT_TRUE(testing::waitUntil([&] {
      std::optional<std::string> environment =
          platform::readFileBytes("/proc/" + std::to_string(p.pid()) + "/environ", 1 << 20);
      return platform::liveProcessName(p.pid()) == "sleep" && environment && !environment->empty();
    }));
    return p;
  }

  TempDir root_;
  std::string apps_;
  std::vector<std::string> dirs_;
};

TEST_F(RunningApplicationTest, LaunchEnvironmentNamesTheEntry) {
  Process p = sleeper({{"GIO_LAUNCHED_DESKTOP_FILE", apps_ + "/org.example.Pad.desktop"},
                       {"GIO_LAUNCHED_DESKTOP_FILE_PID", std::nullopt}});
  std::optional<RunningApplication> app = runningApplication(p.pid(), std::nullopt, dirs_);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->bundleId, "org.example.Pad");
  EXPECT_EQ(app->name, "Pad");
}

TEST_F(RunningApplicationTest, InheritedLaunchEnvironmentIsNotTrusted) {
  // Pid 1 cannot be the sleeper, so the pair reads as left over from another program's launch and
  // the entry must be ignored.
  Process p = sleeper({{"GIO_LAUNCHED_DESKTOP_FILE", apps_ + "/org.example.Pad.desktop"},
                       {"GIO_LAUNCHED_DESKTOP_FILE_PID", "1"}});
  std::optional<RunningApplication> app = runningApplication(p.pid(), std::nullopt, dirs_);
  ASSERT_TRUE(app);
  EXPECT_FALSE(app->bundleId);
  EXPECT_EQ(app->name, "sleep") << "without an entry the process name";
}

TEST_F(RunningApplicationTest, WindowClassFindsTheEntry) {
  // Unsetting the variable keeps a value inherited from the session that runs the tests from
  // deciding the cases.
  Process p = sleeper({{"GIO_LAUNCHED_DESKTOP_FILE", std::nullopt}});
  // A window class is written as instance, then class. In the first case "Sketchpad" becomes
  // "sketchpad", which is an id, while the instance "sketch" matches nothing.
  struct {
    const char* label;
    platform::WindowClass windowClass;
    std::optional<std::string> bundleId;
  } cases[] = {
      {"class lower-cased is the id", {"sketch", "Sketchpad"}, "sketchpad"},
      {"instance is the id", {"sketchpad", "Other"}, "sketchpad"},
      {"StartupWMClass of a related entry", {"xterm", "XTerm"}, "debian-xterm"},
      {"StartupWMClass matches exactly", {"uxterm", "UXTerm"}, "debian-uxterm"},
      {"StartupWMClass of an entry named unlike the class", {"mystery", "Mystery"}, "unrelated"},
      {"hidden entries do not exist", {"gone", "Gone"}, std::nullopt},
      {"no entry", {"none", "None"}, std::nullopt},
      {"path components are not ids", {"..", "../applications/sketchpad"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<RunningApplication> app = runningApplication(p.pid(), c.windowClass, dirs_);
    // Cases that expect no id must still return an application, as the process is alive.
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleId, c.bundleId);
  }
}

TEST_F(RunningApplicationTest, NoProcessNoApplication) {
  Process p = Process::start({"true"}, environmentWith({}));
  // Exited but not yet reaped: a zombie is not running.
  ASSERT_TRUE(testing::waitUntil([&] { return !platform::liveProcessName(p.pid()); }));
  EXPECT_FALSE(runningApplication(p.pid(), std::nullopt, dirs_));
  p.wait(std::chrono::seconds(5));
  EXPECT_FALSE(runningApplication(p.pid(), std::nullopt, dirs_));
  // Zero and negative numbers denote process groups in calls such as kill, so they must not be
  // taken for a process.
  EXPECT_FALSE(runningApplication(0, std::nullopt, dirs_));
  EXPECT_FALSE(runningApplication(-5, std::nullopt, dirs_));
  // The kernel keeps 15 bytes of a process name and this one has 14, so it arrives whole. Renaming
  // the test binary means changing this line.
  EXPECT_EQ(platform::liveProcessName(getpid()), "apps_unit_test");
}

TEST_F(RunningApplicationTest, RecognisedAsDesktopsRecogniseIt) {
  ASSERT_EQ(mkdir((apps_ + "/vendor").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(apps_ + "/org.xfce.mousepad.desktop",
                        "[Desktop Entry]\nName=Mousepad\nExec=mousepad %U\n"));
  ASSERT_TRUE(
      writeFile(apps_ + "/org.kde.kwrite.desktop", "[Desktop Entry]\nName=KWrite\nExec=kwrite\n"));
  // An entry in a subdirectory takes its id from the relative path with the slash turned into a
  // dash: vendor/Viewer.desktop becomes vendor-Viewer.
  ASSERT_TRUE(writeFile(apps_ + "/vendor/Viewer.desktop",
                        "[Desktop Entry]\nName=Viewer\nExec=java -jar v.jar\n"
                        "StartupWMClass=ViewerMain\n"));
  // Both test processes run sleep, so matching by executable would find this entry. The case
  // without hints expects no id and would fail.
  ASSERT_TRUE(writeFile(apps_ + "/sleep.desktop", "[Desktop Entry]\nName=Sleeper\nExec=sleep\n"));
  // This file lies beside the applications directory, not in it, so only a full path can lead to
  // it.
  std::string outside = root_.file("Elsewhere.desktop");
  ASSERT_TRUE(writeFile(outside, "[Desktop Entry]\nName=Elsewhere\nExec=x\n"));
  Process p = sleeper({{"GIO_LAUNCHED_DESKTOP_FILE", std::nullopt}});
  Process launched = sleeper({{"GIO_LAUNCHED_DESKTOP_FILE", apps_ + "/sketchpad.desktop"}});
  // Several cases offer two competing sources and so fix their order: the launch environment
  // first, then the id published by the window, then the window class.
  struct {
    const char* label;
    const Process* process;
    WindowHints hints;
    std::optional<std::string> bundleId;
  } cases[] = {
      {"GTK application id",
       &p,
       {platform::WindowClass{"mousepad", "Mousepad"}, "org.xfce.mousepad"},
       "org.xfce.mousepad"},
      {"published id beats the class",
       &p,
       {platform::WindowClass{"sketchpad", "Sketchpad"}, "org.kde.kwrite"},
       "org.kde.kwrite"},
      {"KDE desktop file with its suffix",
       &p,
       {std::nullopt, "org.kde.kwrite.desktop"},
       "org.kde.kwrite"},
      {"KDE desktop file as a path", &p, {std::nullopt, outside}, "Elsewhere"},
      {"launch environment beats the published id",
       &launched,
       {std::nullopt, "org.kde.kwrite"},
       "sketchpad"},
      {"unknown published id, class decides",
       &p,
       {platform::WindowClass{"kwrite", "kwrite"}, "org.example.Unknown"},
       "org.kde.kwrite"},
      {"class is the last part of an id",
       &p,
       {platform::WindowClass{"mousepad", "Mousepad"}, {}},
       "org.xfce.mousepad"},
      {"id up to case",
       &p,
       {platform::WindowClass{"x", "ORG.XFCE.MOUSEPAD"}, {}},
       "org.xfce.mousepad"},
      {"last part up to case",
       &p,
       {platform::WindowClass{"KWRITE", "Editor"}, {}},
       "org.kde.kwrite"},
      {"StartupWMClass in a subdirectory",
       &p,
       {platform::WindowClass{"java", "ViewerMain"}, {}},
       "vendor-Viewer"},
      {"never by the executable", &p, {std::nullopt, std::nullopt}, std::nullopt},
      {"an interpreter's class names no entry",
       &p,
       {platform::WindowClass{"python3", "Python3"}, {}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new lookup per case keeps the results independent of the order of the table. The result is
    // bound by reference, so the lookup stays in scope until the checks are done.
    ApplicationLookup lookup(dirs_);
    const std::optional<RunningApplication>& app = lookup.running(c.process->pid(), c.hints);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleId, c.bundleId);
  }
}

}  // namespace
}  // namespace zivra::apps
