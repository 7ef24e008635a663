#include "sek_sdk/src/utils/file/zip_file.h"

#include <minizip/unzip.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace commons {
namespace {

class ZipAddFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.valid());
    dir_ = folder_.path();
    archive_ = folder_.file("logs.zip");
  }

  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return path;
  }

  std::string readAll(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }

  // Every entry of the archive, read back through the unzip side of minizip
  // (which also checks each entry's CRC).
  std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> out;
    unzFile zip = unzOpen64(archive_.c_str());
    EXPECT_NE(zip, nullptr);
    if (!zip) return out;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
      char name[256];
      unz_file_info64 info;
      EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0),
                UNZ_OK);
      EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
      std::string data(info.uncompressed_size, '\0');
      EXPECT_EQ(unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size())),
                static_cast<int>(data.size()));
      EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK);
      out[name] = data;
    }
    unzClose(zip);
    return out;
  }

  qovix::testing::ScopedTempDir folder_{"qovix_zip"};
  std::string dir_;
  std::string archive_;
};

std::string sampleBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(i % 3 == 0 ? 'x' : seed >> 24);
  }
  return s;
}

TEST_F(ZipAddFileTest, CreatesTheArchiveThenAppendsEntries) {
  const std::string first = sampleBytes(100000, 1);
  const std::string second = "second log\n";
  ASSERT_EQ(zipAddFile(archive_, "qovixsdk.log", write("a.log", first)), 0);
  EXPECT_EQ(entries(), (std::map<std::string, std::string>{{"qovixsdk.log", first}}));

  ASSERT_EQ(zipAddFile(archive_, "old/qovixapi.log", write("b.log", second)), 0);
  EXPECT_EQ(entries(), (std::map<std::string, std::string>{{"qovixsdk.log", first},
                                                           {"old/qovixapi.log", second}}));
}

TEST_F(ZipAddFileTest, FailuresLeaveTheArchiveUntouched) {
  const std::string file = write("a.log", "data");
  ASSERT_EQ(zipAddFile(archive_, "a.log", file), 0);
  const std::string before = readAll(archive_);

  EXPECT_EQ(zipAddFile(archive_, "empty.log", write("empty.log", "")), -1);
  EXPECT_EQ(zipAddFile(archive_, "x.log", dir_ + "/missing.log"), -1);
  EXPECT_EQ(zipAddFile(archive_, "x.log", dir_), -1);
  EXPECT_EQ(zipAddFile("", "x.log", file), -1);
  EXPECT_EQ(zipAddFile(archive_, "", file), -1);
  EXPECT_EQ(zipAddFile(archive_, "x.log", ""), -1);
  for (const char* unsafe :
       {"/abs.log", "../up.log", "a/../../b.log", "..", "a\\b.log", "c:x.log"}) {
    EXPECT_EQ(zipAddFile(archive_, unsafe, file), -1) << unsafe;
  }
  EXPECT_EQ(readAll(archive_), before);
  EXPECT_EQ(entries().size(), 1u);

  // Names that merely contain dots are fine.
  EXPECT_EQ(zipAddFile(archive_, "..a/b..log", file), 0);

  // An existing file that is no zip archive is not overwritten.
  const std::string notZip = write("notes.txt", "plain text, not a zip");
  EXPECT_EQ(zipAddFile(notZip, "a.log", file), -1);
  EXPECT_EQ(readAll(notZip), "plain text, not a zip");
  EXPECT_EQ(zipAddFile(dir_ + "/no/such/dir/x.zip", "a.log", file), -1);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
