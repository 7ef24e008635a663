#include "media_engine2/webrtc/rtc_base/platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace rtc {
namespace {

class EngineFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }
  std::string ReadBack() {
    std::string content;
    FILE* f = fopen(path_.c_str(), "rb");
    if (f == nullptr) return content;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) content.append(chunk, n);
    fclose(f);
    return content;
  }
  qovix::testing::ScopedTempDir dir_{"engine_file"};
  const std::string path_ = dir_.file("dump.bin");
};

TEST_F(EngineFileTest, WritesSeeksAndClosesOnce) {
  EngineFile file(EngineFile::Create(path_.c_str()));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>(""), 0), 0u);
  EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("hello world"), 11), 11u);
  EXPECT_TRUE(file.Seek(6));
  EXPECT_EQ(file.Write(reinterpret_cast<const uint8_t*>("WORLD"), 5), 5u);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadBack(), "hello WORLD");

  // Creating again truncates.
  EngineFile again(EngineFile::Create(path_.c_str()));
  ASSERT_TRUE(again.IsOpen());
  EngineFile moved(std::move(again));
  EXPECT_FALSE(again.IsOpen());  // NOLINT: the moved-from file is closed
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_TRUE(moved.Close());
  EXPECT_EQ(ReadBack(), "");
}

TEST_F(EngineFileTest, StreamsAndDescriptors) {
  const int fd = EngineFile::Create(path_.c_str());
  ASSERT_GE(fd, 0);
  FILE* stream = EngineFile::OpenStream(fd, "wb");
  ASSERT_NE(stream, nullptr);
  fputs("RIFF", stream);
  fclose(stream);
  EXPECT_EQ(ReadBack(), "RIFF");
  EXPECT_EQ(EngineFile::Create("/nonexistent-dir/x"), -1);
  EXPECT_FALSE(EngineFile::CloseDescriptor(-1));
  const int other = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(EngineFile::CloseDescriptor(other));
}

// A link planted where a debug file is to be created is not followed: the
// file it points at stays untouched.
TEST_F(EngineFileTest, RefusesSymbolicLinks) {
  const std::string target = dir_.file("target");
  FILE* f = fopen(target.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("keep", f);
  fclose(f);
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  EXPECT_EQ(EngineFile::Create(path_.c_str()), -1);
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 4);
}

TEST_F(EngineFileTest, CreatesOwnerOnlyFiles) {
  EngineFile file(EngineFile::Create(path_.c_str()));
  ASSERT_TRUE(file.IsOpen());
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace rtc
