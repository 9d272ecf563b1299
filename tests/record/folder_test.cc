// Continuing a recording folder: what a process that died mid-write left is repaired, steps and
// videos number on, and the folder's bytes are counted.
#include "record/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/desktop/temp_dir.h"

namespace zivra::record {
namespace {

// Gives each test an empty temporary folder and a descriptor open on it. The functions under test
// work through that descriptor, while write() and read() go by path, so the checks see what is
// really on disk.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }
  void write(const std::string& name, const std::string& text) { ASSERT_TRUE(testing::writeFile(dir_.file(name), text)); }
  // A missing file reads as "<missing>", which keeps it apart from an empty one in comparisons.
  std::string read(const std::string& name) { return testing::readFile(dir_.file(name)).value_or("<missing>"); }

  testing::TempDir dir_;
  int fd_ = -1;
};

TEST_F(FolderTest, AnEmptyFolderStartsAtStepOneWithTheFirstVideoNames) {
  EXPECT_EQ(nextStepNumber(fd_), 1u);
  EXPECT_EQ(nextVideoNames(fd_), std::make_pair(std::string("screen.webm"), std::string("actions.vtt")));
  EXPECT_EQ(folderBytes(fd_), 0);
  EXPECT_EQ(repairFolder(fd_), 0);
}

TEST_F(FolderTest, RepairTakesBackHalfLinesAndHalfPicturesOnly) {
  // A whole line of more than 10,000 bytes: repair must keep all of it and cut only the half line
  // that follows.
  std::string longLine = "{\"step\":41,\"text\":\"" + std::string(10000, 'x') + "\"}\n";
  write("steps.jsonl", "{\"step\":40}\n" + longLine + "{\"step\":42,\"te");
  write("trace.js", "zivraTrace.push({});\nzivraTrace.push({\"st");
  write("actions.vtt", "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nclick\n\n00:00:01");
  write("actions-2.vtt", "WEBVTT\n\n");
  write("notes.txt", "no line end, not ours");
  write("step-000042.jpg.a1B2c3", "half");
  write("step-000041.jpg", "whole");
  ASSERT_EQ(repairFolder(fd_), 0);
  EXPECT_EQ(read("steps.jsonl"), "{\"step\":40}\n" + longLine);
  EXPECT_EQ(read("trace.js"), "zivraTrace.push({});\n");
  EXPECT_EQ(read("actions.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nclick\n\n");
  EXPECT_EQ(read("actions-2.vtt"), "WEBVTT\n\n");
  EXPECT_EQ(read("notes.txt"), "no line end, not ours");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("step-000042.jpg.a1B2c3")));
  EXPECT_EQ(read("step-000041.jpg"), "whole");
  // Step 42 is free again: its half line and half picture are gone, and both the last whole line
  // and the remaining picture end at 41.
  EXPECT_EQ(nextStepNumber(fd_), 42u);
}

TEST_F(FolderTest, StepsNumberOnFromTheLastLineOrAPictureWhoseLineNeverCame) {
  write("steps.jsonl", "{\"step\":3}\n{\"time\":\"2025-01-01T00:00:00.000Z\",\"stopped\":\"the disk is full\"}\n");
  EXPECT_EQ(nextStepNumber(fd_), 1u) << "a stop line holds no step; no picture either";
  write("steps.jsonl", "{\"step\":3}\n{\"step\":4}\n");
  EXPECT_EQ(nextStepNumber(fd_), 5u);
  write("step-000009.png", "p");
  // Picture 9 is ahead of the last line's step 4, so numbering goes on at 10 and the picture's
  // number is not used twice.
  EXPECT_EQ(nextStepNumber(fd_), 10u);
}

TEST_F(FolderTest, VideosNumberOnPastEveryTakenNameAndCountInTheBytes) {
  write("screen.webm", std::string(1000, 'v'));
  EXPECT_EQ(nextVideoNames(fd_), std::make_pair(std::string("screen-2.webm"), std::string("actions-2.vtt")));
  write("actions-2.vtt", "WEBVTT\n\n");
  // One taken name uses up the number for both: actions-2.vtt exists without a screen-2.webm, yet
  // the pair moves on to 3 and keeps a common number.
  EXPECT_EQ(nextVideoNames(fd_), std::make_pair(std::string("screen-3.webm"), std::string("actions-3.vtt")));
  std::filesystem::create_directory(dir_.file("sub"));
  // 1000 bytes of video plus the 8 of "WEBVTT" and its two line ends; the subfolder adds nothing.
  EXPECT_EQ(folderBytes(fd_), 1008);
}

}  // namespace
}  // namespace zivra::record
