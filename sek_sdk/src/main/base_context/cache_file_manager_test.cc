#include "sek_sdk/src/main/base_context/cache_file_manager.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/base_context_test_support.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace base {
namespace {

uint32_t wordAt(const std::string& file, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(file[at + i])) << (8 * i);
  return value;
}

TEST(CacheFileManagerTest, EncodeLaysOutTheHeaderAndChecksum) {
  const std::string payload = "\x0a\x03\x61\x62\x63";  // odd length
  const std::string file = CacheFileManager::encode("QCFM", 1, payload);
  ASSERT_EQ(file.size(), payload.size() + 24);
  EXPECT_EQ(file.substr(0, 4), "QCFM");
  EXPECT_EQ(wordAt(file, 4), 1u);
  EXPECT_EQ(wordAt(file, 8), payload.size() + 24);
  EXPECT_EQ(wordAt(file, 12), 0u);
  // By hand: 16-bit words of bytes 0-15, then of the payload, the odd last
  // byte on its own.
  uint64_t sum = 0;
  for (size_t i = 0; i < 16; i += 2) {
    sum += static_cast<uint8_t>(file[i]) | (static_cast<uint8_t>(file[i + 1]) << 8);
  }
  sum += 0x030a + 0x6261 + 0x63;
  EXPECT_EQ(wordAt(file, 16), static_cast<uint32_t>(sum));
  EXPECT_EQ(wordAt(file, 20), 0u);
  std::string decoded;
  ASSERT_TRUE(CacheFileManager::decode("QCFM", 1, file, &decoded));
  EXPECT_EQ(decoded, payload);
}

TEST(CacheFileManagerTest, DecodeRefusesEveryDamage) {
  const std::string good = CacheFileManager::encode("QCFM", 1, std::string("document!", 9));
  struct Case {
    const char* name;
    std::string file;
  };
  std::vector<Case> cases;
  cases.push_back({"other magic", CacheFileManager::encode("QRFM", 1, "document!")});
  cases.push_back({"version 2", CacheFileManager::encode("QCFM", 2, "document!")});
  std::string reserved = good;
  reserved[12] = 1;
  cases.push_back({"reserved", reserved});
  std::string longer = good + "x";
  cases.push_back({"length word", longer});
  for (size_t at : {size_t{0}, size_t{9}, size_t{24}, good.size() - 1}) {
    if (at < 4 || at == 8 || at == 12) continue;
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x40);
    cases.push_back({"changed byte", flipped});
  }
  std::string checksum = good;
  checksum[20] = 1;  // the high half
  cases.push_back({"checksum", checksum});
  for (size_t length = 0; length < good.size(); ++length) {
    cases.push_back({"truncated", good.substr(0, length)});
  }
  LogLines lines;
  for (const Case& c : cases) {
    std::string payload = "stale";
    EXPECT_FALSE(CacheFileManager::decode("QCFM", 1, c.file, &payload)) << c.name;
    EXPECT_TRUE(payload.empty()) << c.name;
  }
  EXPECT_EQ(lines.count("[CFM]: failed to check file header in decode()", commons::kLogError),
            static_cast<int>(cases.size()));
}

TEST(CacheFileManagerTest, HeaderOnlyFileIsTheEmptyDocument) {
  std::string payload = "stale";
  EXPECT_TRUE(
      CacheFileManager::decode("QRFM", 1, CacheFileManager::encode("QRFM", 1, ""), &payload));
  EXPECT_TRUE(payload.empty());
}

TEST(CacheFileManagerTest, FlushAndLoadBothTypes) {
  testing::ScopedTempDir folder("qovix_cfm");
  CacheFileManager files(folder.path());
  ASSERT_TRUE(files.flushToFile(kNormalCacheType, "normal"));
  ASSERT_TRUE(files.flushToFile(kReportCacheType, "report"));
  EXPECT_EQ(files.pathOf(kNormalCacheType), folder.path() + "/qovixsdk.dat");
  EXPECT_EQ(readFile(folder.path() + "/qovixsdk.dat").size(), 30u);
  EXPECT_EQ(files.loadFromFile(kNormalCacheType), "normal");
  EXPECT_EQ(files.loadFromFile(kReportCacheType), "report");

  // The normal file copied over the report file's name is refused.
  writeFile(folder.path() + "/qovixreport.dat", readFile(folder.path() + "/qovixsdk.dat"));
  EXPECT_EQ(files.loadFromFile(kReportCacheType), "");

  LogLines lines;
  EXPECT_FALSE(files.flushToFile(3, "x"));
  EXPECT_EQ(files.loadFromFile(-1), "");
  EXPECT_EQ(lines.count("[CFM]: invalid cache type in flushToFile()", commons::kLogError), 1);
  EXPECT_EQ(lines.count("[CFM]: invalid cache type in load()", commons::kLogError), 1);
  writeFile(folder.path() + "/qovixsdk.dat", "");
  EXPECT_EQ(files.loadFromFile(kNormalCacheType), "");
  EXPECT_EQ(lines.count("[CFM]: empty encoded string in loadFromFile()", commons::kLogError), 1);
}

TEST(CacheFileManagerTest, MissingFileAndMissingFolder) {
  testing::ScopedTempDir folder("qovix_cfm");
  LogLines lines;
  CacheFileManager files(folder.path());
  EXPECT_EQ(files.loadFromFile(kNormalCacheType), "");
  EXPECT_EQ(lines.count("for read failed with error in loadFromFile()", commons::kLogDebug), 1);

  CacheFileManager nowhere("");
  EXPECT_FALSE(nowhere.flushToFile(kNormalCacheType, "x"));
  EXPECT_EQ(nowhere.loadFromFile(kReportCacheType), "");
  EXPECT_EQ(lines.count("no data folder"), 1);
}

// Fails the n-th call of one file operation.
class FailingIo : public CacheFileIo {
 public:
  enum Step { kOpen, kWrite, kSync, kClose, kRename };
  explicit FailingIo(Step step) : step_(step) {}
  int openForWrite(const std::string& path) override {
    return fail(kOpen) ? -1 : CacheFileIo::openForWrite(path);
  }
  long write(int fd, const void* data, size_t size) override {
    // Half the bytes reach the file before the failure.
    if (step_ == kWrite) {
      if (!written_half_) {
        written_half_ = true;
        return CacheFileIo::write(fd, data, size / 2);
      }
      errno = ENOSPC;
      return -1;
    }
    return CacheFileIo::write(fd, data, size);
  }
  int sync(int fd) override { return fail(kSync) ? -1 : CacheFileIo::sync(fd); }
  int close(int fd) override {
    int result = CacheFileIo::close(fd);
    return fail(kClose) ? -1 : result;
  }
  int rename(const std::string& from, const std::string& to) override {
    return fail(kRename) ? -1 : CacheFileIo::rename(from, to);
  }

 private:
  bool fail(Step step) {
    if (step != step_) return false;
    errno = EIO;
    return true;
  }
  Step step_;
  bool written_half_ = false;
};

TEST(CacheFileManagerTest, FailedWriteKeepsTheOldFile) {
  testing::ScopedTempDir folder("qovix_cfm");
  CacheFileManager good(folder.path());
  ASSERT_TRUE(good.flushToFile(kNormalCacheType, "old document"));
  for (FailingIo::Step step : {FailingIo::kOpen, FailingIo::kWrite, FailingIo::kSync,
                               FailingIo::kClose, FailingIo::kRename}) {
    CacheFileManager failing(folder.path(), std::make_shared<FailingIo>(step));
    EXPECT_FALSE(failing.flushToFile(kNormalCacheType, std::string(4000, 'n'))) << step;
    EXPECT_EQ(good.loadFromFile(kNormalCacheType), "old document") << step;
    std::ifstream temporary(folder.path() + "/qovixsdk.dat.tmp");
    EXPECT_FALSE(temporary.good()) << step;
  }
}

TEST(CacheFileManagerTest, LinkUnderTheTemporaryNameIsNotFollowed) {
  testing::ScopedTempDir folder("qovix_cfm");
  testing::ScopedTempDir elsewhere("qovix_cfm_target");
  const std::string target = elsewhere.path() + "/victim";
  writeFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), (folder.path() + "/qovixsdk.dat.tmp").c_str()), 0);
  CacheFileManager files(folder.path());
  EXPECT_FALSE(files.flushToFile(kNormalCacheType, "document"));
  EXPECT_EQ(readFile(target), "keep");
}

}  // namespace
}  // namespace base
}  // namespace qovix
