#include "apps/entry_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "apps/running_application.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/desktop/process.h"
#include "tests/desktop/temp_dir.h"
#include "tests/desktop/x_client.h"

namespace zivra::apps {
namespace {

using testing::TempDir;
using testing::writeFile;

// An hour ago: long enough for a directory to count as quiet.
void ageDirectory(const std::string& path) {
  timespec past[2];
  clock_gettime(CLOCK_REALTIME, &past[0]);
  past[0].tv_sec -= 3600;
  past[1] = past[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0) << path;
}

std::optional<std::string> classOf(const EntryIndex& index, const std::string& id) {
  for (const IndexedEntry& entry : index.entries) {
    if (entry.id == id) return entry.startupWmClass;
  }
  return std::nullopt;
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Two application directories, A before B, and a runtime directory that holds the saved index.
class EntryIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A", "B", "A/vendor", "runtime"}) {
      ASSERT_EQ(mkdir(root_.file(name).c_str(), 0700), 0);
    }
    dirs_ = {root_.file("A"), root_.file("B"), root_.file("missing")};
    add("A/hidden.desktop", "Name=H\nHidden=true\n");
    add("B/hidden.desktop", "Name=Below a hidden one\nStartupWMClass=Shadow\n");
    add("B/org.example.Pad.desktop", "Name=Pad\nStartupWMClass=PadMain\n");
    add("A/vendor/Viewer.desktop", "Name=Viewer\nStartupWMClass=ViewerMain\n");
    add("A/plain.desktop", "Name=Plain\n");
    ASSERT_TRUE(writeFile(root_.file("B/broken.desktop"), "not an entry\n"));
    ASSERT_TRUE(writeFile(root_.file("B/notes.txt"), "[Desktop Entry]\nName=x\n"));
  }

  void add(const std::string& file, const std::string& keys) {
    ASSERT_TRUE(writeFile(root_.file(file), "[Desktop Entry]\nType=Application\nExec=x\n" + keys));
  }

  void ageAll() {
    for (const char* name : {"A", "B", "A/vendor"}) ageDirectory(root_.file(name));
  }

  std::string indexFile() const { return root_.file("runtime/zivra-entry-index"); }

  TempDir root_;
  std::vector<std::string> dirs_;
};

TEST_F(EntryIndexTest, BuildsFromEveryEntryEachIdOnce) {
  EntryIndex index = buildEntryIndex(dirs_);
  EXPECT_EQ(
      index.entries,
      (std::vector<IndexedEntry>{
          {"plain", root_.file("A/plain.desktop"), "", "plain"},
          {"vendor-Viewer", root_.file("A/vendor/Viewer.desktop"), "ViewerMain", "vendor-viewer"},
          {"org.example.Pad", root_.file("B/org.example.Pad.desktop"), "PadMain",
           "org.example.pad"},
      }));
  std::vector<std::string> listed;
  for (const IndexedDirectory& dir : index.directories) listed.push_back(dir.path);
  EXPECT_EQ(listed, dirs_);
  ASSERT_EQ(index.subdirectories.size(), 1u);
  EXPECT_EQ(index.subdirectories[0].path, root_.file("A/vendor"));
  EXPECT_TRUE(index.directories[0].modified);
  EXPECT_FALSE(index.directories[2].modified);
}

TEST_F(EntryIndexTest, FileFormatRoundTripsAndRefusesDamage) {
  EntryIndex index = buildEntryIndex(dirs_);
  std::optional<std::string> text = formatEntryIndex(index);
  ASSERT_TRUE(text);
  EXPECT_EQ(parseEntryIndex(*text), index);
  struct {
    const char* label;
    std::string text;
  } damaged[] = {
      {"cut short", text->substr(0, text->size() - 3)},
      {"another header", "zivra entry index 1\n"},
      {"unknown line", *text + "what\n"},
      {"bad time", "zivra entry index 2\ndir\t12x\t/a\n"},
      {"directory after entries", *text + "dir\t1\t/late\n"},
      {"directory after subdirectories", *text + "sub\t1\t/b\ndir\t1\t/late\n"},
      {"empty", ""},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(parseEntryIndex(c.text));
  }
  index.entries.push_back({"tab\tid", "/x", "", "tab\tid"});
  EXPECT_FALSE(formatEntryIndex(index)) << "a tab cannot be carried";
}

TEST_F(EntryIndexTest, CurrentUntilADirectoryChanges) {
  ageAll();
  EntryIndex index = buildEntryIndex(dirs_);
  EXPECT_TRUE(entryIndexCurrent(index, dirs_));
  EXPECT_FALSE(entryIndexCurrent(index, {root_.file("B"), root_.file("A"), root_.file("missing")}))
      << "another order is another set of directories";
  EXPECT_FALSE(entryIndexCurrent(index, {root_.file("A")}));
  add("A/vendor/New.desktop", "Name=New\n");
  EXPECT_FALSE(entryIndexCurrent(index, dirs_)) << "a subdirectory changed";
  index = buildEntryIndex(dirs_);
  ASSERT_EQ(mkdir(root_.file("missing").c_str(), 0700), 0);
  EXPECT_FALSE(entryIndexCurrent(index, dirs_)) << "a directory appeared";
}

TEST_F(EntryIndexTest, SavedWhenQuietAndReadBackUntilStale) {
  ScopedVariable cache("XDG_CACHE_HOME", root_.file("runtime"));
  EXPECT_EQ(entryIndexPath(), indexFile());
  // Directories changed a moment ago: their times cannot show a change in the same tick.
  loadEntryIndex(dirs_);
  struct stat info;
  EXPECT_NE(stat(indexFile().c_str(), &info), 0) << "not saved while directories are fresh";

  ageAll();
  EntryIndex built = loadEntryIndex(dirs_);
  ASSERT_EQ(stat(indexFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::optional<std::string> text = testing::readFile(indexFile());
  ASSERT_TRUE(text);
  // What the next run reads is the saved file, not the directories.
  std::string marked = *text;
  marked.replace(marked.find("PadMain"), 7, "Marked!");
  ASSERT_TRUE(writeFile(indexFile(), marked));
  EXPECT_EQ(classOf(loadEntryIndex(dirs_), "org.example.Pad"), "Marked!");
  EXPECT_EQ(loadEntryIndex(dirs_, true), built) << "a rebuild reads the directories";

  ASSERT_TRUE(writeFile(indexFile(), marked));
  add("B/later.desktop", "Name=Later\n");
  EntryIndex fresh = loadEntryIndex(dirs_);
  EXPECT_EQ(fresh.entries.size(), 4u);
  EXPECT_EQ(classOf(fresh, "org.example.Pad"), "PadMain");
}

// Regression: a fresh home has no ~/.cache yet. The index used to go to the runtime directory
// then, which must hold nothing a run did not leave there on purpose.
TEST_F(EntryIndexTest, AMissingCacheDirectoryIsMadeNotReplacedByTheRuntimeDirectory) {
  std::string cache = root_.file("home/.cache");
  ScopedVariable cacheVariable("XDG_CACHE_HOME", cache);
  ScopedVariable runtime("XDG_RUNTIME_DIR", root_.file("runtime"));
  ageAll();
  loadEntryIndex(dirs_);
  struct stat info;
  ASSERT_EQ(stat(cache.c_str(), &info), 0) << "the cache directory is made";
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(stat((cache + "/zivra-entry-index").c_str(), &info), 0);
  EXPECT_NE(stat(root_.file("runtime/zivra-entry-index").c_str(), &info), 0);
}

// Regression: a time of 19 digits past the signed 64-bit range overflowed while it was read.
TEST_F(EntryIndexTest, TimesPastTheSignedRangeAreRefused) {
  EntryIndex index;
  index.directories.push_back(IndexedDirectory{"/a", 1});
  std::optional<std::string> text = formatEntryIndex(index);
  ASSERT_TRUE(text);
  const size_t at = text->find("\t1\t");
  ASSERT_NE(at, std::string::npos);
  const struct {
    const char* time;
    std::optional<int64_t> read;  // none: the index is refused
  } cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"9999999999999999999", std::nullopt},
      {"10000000000000000000", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    std::optional<EntryIndex> parsed =
        parseEntryIndex(std::string(*text).replace(at + 1, 1, c.time));
    EXPECT_EQ(parsed.has_value(), c.read.has_value());
    if (parsed && c.read) {
      ASSERT_EQ(parsed->directories.size(), 1u);
      EXPECT_EQ(parsed->directories[0].modified, c.read);
    }
  }
}

// Regression: an entry edited in place leaves its directory's time alone, and the saved index
// went on without the change (a class it now claims, a hidden entry shown again, a shown one
// hidden) until the directory next changed.
TEST_F(EntryIndexTest, AnEntryEditedInPlaceIsSeenByTheNextLoad) {
  ScopedVariable cache("XDG_CACHE_HOME", root_.file("runtime"));
  const struct {
    const char* label;
    const char* file;
    const char* keys;
    const char* id;
    std::optional<std::string> claimed;  // none: not in the index
  } cases[] = {
      {"a class claimed", "A/plain.desktop", "Name=Plain\nStartupWMClass=Claimed\n", "plain",
       "Claimed"},
      {"shown again", "A/hidden.desktop", "Name=H\n", "hidden", ""},
      {"hidden now", "B/org.example.Pad.desktop", "Name=Pad\nHidden=true\n", "org.example.Pad",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An hour old, so that the edit gives the file a later time on any clock.
    ageDirectory(root_.file(c.file));
    ageAll();
    EntryIndex saved = loadEntryIndex(dirs_);
    struct stat info;
    ASSERT_EQ(stat(indexFile().c_str(), &info), 0);
    ASSERT_NE(classOf(saved, c.id), c.claimed);
    std::string directory = root_.file(c.file).substr(0, root_.file(c.file).rfind('/'));
    std::optional<int64_t> directoryTime = platform::modificationTime(directory);
    add(c.file, c.keys);
    ASSERT_EQ(platform::modificationTime(directory), directoryTime) << "edited in place";
    EXPECT_EQ(classOf(loadEntryIndex(dirs_), c.id), c.claimed);
  }
}

TEST_F(EntryIndexTest, LookupRebuildsAStaleIndex) {
  ScopedVariable cache("XDG_CACHE_HOME", root_.file("runtime"));
  ageAll();
  loadEntryIndex(dirs_);
  // Edited in place: the directory's time stays, the index still says PadMain.
  add("B/org.example.Pad.desktop", "Name=Pad\nStartupWMClass=Renamed\n");
  add("A/plain.desktop", "Name=Plain\nStartupWMClass=PadMain\n");
  testing::Process p = testing::Process::start({"sleep", "30"}, testing::environmentWith({}));
  ASSERT_TRUE(testing::waitUntil([&] { return platform::liveProcessName(p.pid()) == "sleep"; }));
  ApplicationLookup lookup(dirs_);
  const std::optional<RunningApplication>& app =
      lookup.running(p.pid(), WindowHints{platform::WindowClass{"main", "PadMain"}, {}});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->bundleId, "plain");
}

}  // namespace
}  // namespace zivra::apps
