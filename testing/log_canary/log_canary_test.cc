#include "testing/log_canary/log_canary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kToken[] = "007cnryTok4e9Qz1Lm8Xw2Vb6Np3Ha5";
constexpr char kAppId[] = "c4n4ry0app1d5e7f9a0b1c2d3e4f5a6b";

class LogCanaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(canary_.plant("token", kToken));
    ASSERT_TRUE(canary_.plant("appId", kAppId));
  }
  void write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  LogCanary canary_;
};

TEST_F(LogCanaryTest, FragmentsOfAPlantedValueAreLeaksAndMasksAreNot) {
  const std::string token = kToken;
  struct Case {
    const char* label;
    std::string text;
    int leaks;
  } cases[] = {
      {"whole", "join token:" + token + " uid:1001", 1},
      {"cut short", "token=" + token.substr(0, 8) + "...", 1},
      {"middle", "x" + token.substr(11, 9) + "y", 1},
      {"tail", token.substr(token.size() - 8), 1},
      {"one short of a window", token.substr(3, 7) + "|" + token.substr(12, 7), 0},
      {"masked", "token:0****5 appId:c****b", 0},
      {"inside binary", std::string("\x01\x00\xff", 3) + kAppId + std::string(1, '\0'), 1},
      {"both", token + kAppId, 2},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    LogCanary canary;
    canary.plant("token", kToken);
    canary.plant("appId", kAppId);
    EXPECT_EQ(canary.scanText(c.label, c.text), c.leaks) << c.label;
    ASSERT_EQ(canary.leaks().size(), static_cast<size_t>(c.leaks)) << c.label;
    for (const LogCanary::Leak& leak : canary.leaks()) EXPECT_EQ(leak.where, c.label);
  }
}

TEST_F(LogCanaryTest, ALeakNamesItsSecretPlaceAndSurroundings) {
  EXPECT_EQ(canary_.scanText("api log", "line one\nset token " + std::string(kToken) + "\n"), 1);
  ASSERT_EQ(canary_.leaks().size(), 1u);
  const LogCanary::Leak& leak = canary_.leaks()[0];
  EXPECT_EQ(leak.name, "token");
  EXPECT_EQ(leak.offset, 19u);
  EXPECT_NE(leak.excerpt.find("line one.set token 007cnry"), std::string::npos) << leak.excerpt;
  EXPECT_NE(canary_.report().find("leak of token in api log at 19"), std::string::npos)
      << canary_.report();
}

TEST_F(LogCanaryTest, ShortValuesCannotBePlanted) {
  EXPECT_FALSE(canary_.plant("key", "1234567"));
  EXPECT_EQ(canary_.scanText("t", "1234567"), 0);
}

TEST_F(LogCanaryTest, FolderScanReadsEveryFileBelowIt) {
  ScopedTempDir folder("qovix_log_canary");
  ASSERT_TRUE(folder.valid());
  write(folder.file("qovixsdk.log"), "token:0****5\n");
  write(folder.file("qovixapi.log"), "joinChannel(appId:c****b)\n");
  write(folder.file("cache/area/entry.bin"), std::string("\0\0", 2) + kAppId);
  write(folder.file("cache/empty"), "");
  EXPECT_EQ(canary_.scanFolder(folder.path()), 1);
  EXPECT_EQ(canary_.scanned().size(), 4u);
  ASSERT_EQ(canary_.leaks().size(), 1u);
  EXPECT_EQ(canary_.leaks()[0].where, folder.file("cache/area/entry.bin"));
  EXPECT_EQ(canary_.leaks()[0].name, "appId");
  EXPECT_TRUE(canary_.unreadable().empty());
}

TEST_F(LogCanaryTest, WhatCannotBeReadIsReportedNotPassed) {
  ScopedTempDir folder("qovix_log_canary");
  ASSERT_TRUE(folder.valid());
  EXPECT_EQ(canary_.scanFile(folder.file("missing.log")), 0);
  EXPECT_EQ(canary_.scanFolder(folder.file("no-such-folder")), 0);
  EXPECT_EQ(canary_.unreadable().size(), 2u);
  EXPECT_TRUE(canary_.scanned().empty());
  EXPECT_NE(canary_.report().find("unreadable: " + folder.file("missing.log")), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
