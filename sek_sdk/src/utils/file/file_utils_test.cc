#include "sek_sdk/src/utils/file/file_utils.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace commons {
namespace {

using namespace std::string_literals;

TEST(PathTest, TrimTrailingSeparators) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a/", "a"},  {"//", "//"}, {"////", "/"},  {"///", "/"}, {"/", "/"},
               {"a//", "a"}, {"", ""},     {"a/b", "a/b"}, {"/a/", "/a"}};
  for (const Case& c : cases) {
    std::string t = c.in;
    trimTrailingSeparators(t);
    EXPECT_EQ(t, c.out) << "'" << c.in << "'";
  }
}

TEST(PathTest, ParentAndFileName) {
  struct Case {
    std::string in;
    const char* parent;
    const char* name;
  } cases[] = {
      {"a/b", "a", "b"},      {"/a", "/", "a"},         {"a", ".", "a"},
      {"a/b/", "a", "b"},     {"//a", "//", "a"},       {"", ".", ""},
      {"/", "/", "/"},        {"//", "//", "//"},       {"a//b", "a", "b"},
      {"/a/b", "/a", "b"},    {"//a/b", "//a", "b"},    {"./x", ".", "x"},
      {"ab\0cd"s, ".", "ab"}, {"a/b\0/c/d"s, "a", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parentPath(c.in), c.parent) << "'" << c.in << "'";
    EXPECT_EQ(fileName(c.in), c.name) << "'" << c.in << "'";
  }
}

TEST(PathTest, CombineJoinAndCut) {
  struct Case {
    std::string base;
    std::string name;
    const char* out;
  } combine[] = {
      {".", "x", "x"},       {"a/", "x", "a/x"},       {"", "x", "x"},         {"/", "x", "/x"},
      {"a", "", "a"},        {".", "", "."},           {"a//", "x", "a/x"},    {"//", "x", "//x"},
      {"a", "b/c", "a/b/c"}, {"ab\0cd"s, "x", "ab/x"}, {"a", "x\0yz"s, "a/x"}, {".\0a"s, "x", "x"},
  };
  for (const Case& c : combine)
    EXPECT_EQ(combinePath(c.base, c.name), c.out) << "'" << c.base << "' '" << c.name << "'";

  struct Join {
    const char* dir;
    const char* file;
    const char* out;
  } join[] = {{"dir\\", "f", "dir\\f"},
              {"", "f", "f"},
              {"d", "", "d"},
              {"d/", "f", "d/f"},
              {"d", "f", "d/f"}};
  for (const Join& j : join) EXPECT_EQ(joinPath(j.dir, j.file), j.out);

  EXPECT_EQ(cutAtNul("ab\0cd"s), "ab");
  EXPECT_EQ(cutAtNul("abc"), "abc");
}

TEST(FileTest, ExistenceReadabilitySizeAndRemoval) {
  qovix::testing::ScopedTempDir folder("qovix_file");
  ASSERT_TRUE(folder.valid());
  const std::string dir = folder.path();
  const std::string path = dir + "/f.bin";
  const std::string missing = dir + "/missing";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite("0123456789", 1, 10, f);
  fclose(f);

  int64_t size = -5;
  EXPECT_TRUE(fileExists(path));
  EXPECT_TRUE(fileExists(dir));
  EXPECT_TRUE(fileIsReadable(path));
  ASSERT_TRUE(getFileSize(path, &size));
  EXPECT_EQ(size, 10);

  size = -5;
  EXPECT_FALSE(fileExists(missing));
  EXPECT_FALSE(fileIsReadable(missing));
  EXPECT_FALSE(fileIsReadable(""));
  EXPECT_FALSE(getFileSize(missing, &size));
  EXPECT_EQ(size, -5);
  EXPECT_FALSE(getFileSize(path, nullptr));

  removeFile(path);
  removeFile(missing);
  EXPECT_FALSE(fileExists(path));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
