#include "sek_sdk/src/facilities/tools/crash_bookkeeping.h"

#include <alloca.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/tools/crash_records.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/thread/crash_frames.h"
#include "testing/cache_storage/map_cache_storage.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace util {
namespace {

commons::CrashRecordBlock makeBlock(const std::string& id, uint32_t in_module, uint32_t xdump) {
  commons::CrashRecordBlock block;
  memset(&block, 0, sizeof(block));
  memcpy(block.magic, commons::kCrashRecordMagic, sizeof(block.magic));
  block.size = sizeof(block);
  block.kind = commons::kCrashKindSignal;
  block.signal = SIGSEGV;
  block.inModule = in_module;
  block.xdumpEnabled = xdump;
  block.crashTs = 1700000000123;
  block.crashAddr = 0x5000;
  block.loadAddrBegin = 0x4000;
  block.loadAddrEnd = 0x8000;
  block.frameCount = 1;
  block.frames[0] = 0x1234;
  snprintf(block.crashId, sizeof(block.crashId), "%s", id.c_str());
  return block;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string blockBytes(const commons::CrashRecordBlock& block, const std::string& report) {
  return std::string(reinterpret_cast<const char*>(&block), sizeof(block)) + report;
}

class CrashBookkeepingTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::MapCacheStorage> storage_ = std::make_shared<testing::MapCacheStorage>();
  testing::ScopedTempDir dir_{"qovix_crashbook"};
};

TEST_F(CrashBookkeepingTest, CountersStartAtZeroAndExchangeTakesTheCount) {
  auto bookkeeping = CrashBookkeeping::install(storage_, "");
  EXPECT_EQ(bookkeeping->exchangeCrashCount(0), 0);
  EXPECT_EQ(bookkeeping->read(kSdkCrashKey), 0);
  bookkeeping->countServiceInit();
  bookkeeping->countServiceInit();
  EXPECT_EQ(bookkeeping->read(kServiceInitKey), 2);
  bookkeeping->increment(kSdkCrashKey, 3);
  EXPECT_EQ(bookkeeping->exchangeCrashCount(0), 3);
  EXPECT_EQ(bookkeeping->exchangeCrashCount(0), 0);
  bookkeeping->uninstall();
  bookkeeping->increment(kSdkCrashKey, 1);  // no storage: does nothing
  EXPECT_EQ(bookkeeping->read(kSdkCrashKey), 0);
}

// Which crash record files become which records at the next start.
TEST_F(CrashBookkeepingTest, RecordFilesBecomeCountersAndRecords) {
  struct Case {
    const char* name;
    uint32_t inModule;
    uint32_t xdump;
    int64_t sdkCrash;
    bool record;
  } cases[] = {
      {"in library, dump switch on", 1, 1, 1, true},
      {"in library, dump switch off", 1, 0, 1, false},
      {"outside, dump switch on", 0, 1, 0, true},
      {"outside, dump switch off", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_ = std::make_shared<testing::MapCacheStorage>();
    std::string path = dir_.path() + "/OLDID.crash";
    writeFile(path, blockBytes(makeBlock("OLDID", c.inModule, c.xdump),
                               "=== crash(signal 11) ===\n[crash_frame]: 0: 0x1234\n"));
    auto bookkeeping = CrashBookkeeping::install(storage_, dir_.path());
    EXPECT_EQ(bookkeeping->imported(), 1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(bookkeeping->exchangeCrashCount(0), c.sdkCrash);
    std::string text;
    bool stored =
        commons::readString(storage_.get(), kCrashInfoTable, kCrashInfoKey, &text, nullptr);
    ASSERT_EQ(stored, c.record);
    if (!stored) continue;
    CrashInfo info;
    info.fromJson(text);
    EXPECT_EQ(info.crashId, "OLDID");
    EXPECT_EQ(info.crashTs, 1700000000123u);
    EXPECT_EQ(info.crashAddr, 0x5000u);
    EXPECT_EQ(info.loadAddrBegin, 0x4000u);
    EXPECT_EQ(info.loadAddrEnd, 0x8000u);
    EXPECT_EQ(info.logFile, dir_.path());
    EXPECT_EQ(info.dumpFile, dir_.path() + "/OLDID.dmp");
    EXPECT_FALSE(info.isDumpFile);
  }
}

TEST_F(CrashBookkeepingTest, DamagedFilesAreRemovedWithoutCounting) {
  commons::CrashRecordBlock bad_magic = makeBlock("A", 1, 1);
  bad_magic.magic[0] = 'X';
  commons::CrashRecordBlock unterminated = makeBlock("B", 1, 1);
  memset(unterminated.crashId, 'B', sizeof(unterminated.crashId));
  commons::CrashRecordBlock bad_size = makeBlock("C", 1, 1);
  bad_size.size = 12;
  std::string full = blockBytes(makeBlock("D", 1, 1), "");
  const std::string files[] = {"",  // a process that ended without closing its file
                               full.substr(0, full.size() - 1), blockBytes(bad_magic, ""),
                               blockBytes(unterminated, ""), blockBytes(bad_size, "")};
  int n = 0;
  for (const std::string& bytes : files)
    writeFile(dir_.path() + "/f" + std::to_string(n++) + ".crash", bytes);
  writeFile(dir_.path() + "/other.log", "kept");
  auto bookkeeping = CrashBookkeeping::install(storage_, dir_.path());
  EXPECT_EQ(bookkeeping->imported(), n);
  EXPECT_EQ(bookkeeping->exchangeCrashCount(0), 0);
  std::string text;
  EXPECT_FALSE(commons::readString(storage_.get(), kCrashInfoTable, kCrashInfoKey, &text, nullptr));
  for (int i = 0; i < n; ++i)
    EXPECT_NE(access((dir_.path() + "/f" + std::to_string(i) + ".crash").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir_.path() + "/other.log").c_str(), F_OK), 0);
  // A too-large frame count is clamped, not trusted.
  commons::CrashRecordBlock block = makeBlock("E", 0, 0);
  block.frameCount = 100000;
  std::string report;
  ASSERT_TRUE(parseCrashRecordFile(blockBytes(block, "x"), &block, &report));
  EXPECT_EQ(block.frameCount, static_cast<uint32_t>(commons::kCrashMaxFrames));
  EXPECT_EQ(report, "x");
}

volatile uintptr_t g_unmapped = 64;

volatile bool g_stack_is_endless = true;
__attribute__((noinline)) int recurseForever(int depth) {
  volatile char* frame = static_cast<volatile char*>(alloca(4096));
  frame[0] = static_cast<char>(depth);
  if (!g_stack_is_endless) return depth;
  return recurseForever(depth + 1) + frame[0];
}

// The wait status of a forked child, killed when it outlives `seconds`.
int waitBounded(pid_t child, int seconds) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (fd >= 0) {
    struct pollfd ended = {fd, POLLIN, 0};
    if (poll(&ended, 1, seconds * 1000) == 0) kill(child, SIGKILL);
    close(fd);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The whole road: a crash in a forked child, the record imported here.
TEST_F(CrashBookkeepingTest, RealCrashIsImportedAtTheNextStart) {
  std::string own_id = commons::crashId();
  pid_t child = fork();
  if (child == 0) {
    ::signal(SIGSEGV, SIG_DFL);
    commons::installCrashHandlers();
    commons::setCrashDumpSwitches(true, false);
    // The child writes under another id, as a process of an earlier run would.
    if (!commons::openCrashRecordFile(dir_.path())) _exit(90);
    commons::setCrashContextRecord(R"({"sessionId":"old-session","channelName":"old-room"})");
    if (rename(commons::crashRecordPath().c_str(), (dir_.path() + "/EARLIER.crash").c_str()) != 0)
      _exit(91);
    *reinterpret_cast<volatile int*>(g_unmapped) = 1;
    _exit(92);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  auto bookkeeping = CrashBookkeeping::install(storage_, dir_.path());
  EXPECT_EQ(bookkeeping->imported(), 1);
  EXPECT_EQ(bookkeeping->exchangeCrashCount(0), 1);
  std::string text;
  ASSERT_TRUE(commons::readString(storage_.get(), kCrashInfoTable, kCrashInfoKey, &text, nullptr));
  CrashInfo info;
  info.fromJson(text);
  EXPECT_EQ(info.crashId, own_id);  // the id of the crashed process
  // The call it crashed in, from the record file.
  ASSERT_TRUE(
      commons::readString(storage_.get(), kCrashInfoTable, kCrashContextKey, &text, nullptr));
  CrashContextInfo context;
  context.fromJson(text);
  EXPECT_EQ(context.sessionId, "old-session");
  EXPECT_EQ(context.channelName, "old-room");
  EXPECT_GT(info.crashAddr, info.loadAddrBegin);
  EXPECT_LT(info.crashAddr, info.loadAddrEnd);
  // This process's own record file is open now and goes away unused.
  std::string own = commons::crashRecordPath();
  EXPECT_EQ(own, dir_.path() + "/" + own_id + ".crash");
  bookkeeping->uninstall();
  EXPECT_NE(access(own.c_str(), F_OK), 0);
}

// The dump switches as the crash saw them decide the dump and the record;
// the crash inside the library is counted whatever they say.
TEST_F(CrashBookkeepingTest, DumpSwitchesDecideTheDumpAndTheRecord) {
  std::string own_id = commons::crashId();
  struct Case {
    const char* name;
    bool enable, fileEnabled;
    bool overflow;  // crash by running out of stack, not by a bad store
    bool record, dump;
  } cases[] = {
      {"both on", true, true, false, true, true},
      {"both on, stack overflow", true, true, true, true, true},
      {"only the dump switch", true, false, false, true, false},
      {"only the file switch", false, true, false, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = dir_.path() + "/" + std::to_string(n++);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    pid_t child = fork();
    if (child == 0) {
      ::signal(SIGSEGV, SIG_DFL);
      commons::installCrashHandlers();
      commons::setCrashDumpSwitches(c.enable, c.fileEnabled);
      auto crashed =
          CrashBookkeeping::install(std::make_shared<testing::MapCacheStorage>(), folder);
      if (rename(commons::crashRecordPath().c_str(), (folder + "/EARLIER.crash").c_str()) != 0)
        _exit(91);
      if (c.overflow) recurseForever(0);
      *reinterpret_cast<volatile int*>(g_unmapped) = 1;
      _exit(92);
    }
    ASSERT_GT(child, 0);
    int status = waitBounded(child, 120);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::string dump_path = folder;
    dump_path += "/" + own_id + ".dmp";
    std::ifstream dump(dump_path, std::ios::binary);
    char magic[4] = {0, 0, 0, 0};
    dump.read(magic, sizeof(magic));
    EXPECT_EQ(dump.good(), c.dump);
    if (c.dump) {
      EXPECT_EQ(std::string(magic, 4), "MDMP");
    }

    storage_ = std::make_shared<testing::MapCacheStorage>();
    auto bookkeeping = CrashBookkeeping::install(storage_, folder);
    EXPECT_EQ(bookkeeping->imported(), 1);
    EXPECT_EQ(bookkeeping->exchangeCrashCount(0), 1);
    std::string text;
    ASSERT_EQ(commons::readString(storage_.get(), kCrashInfoTable, kCrashInfoKey, &text, nullptr),
              c.record);
    if (!c.record) continue;
    CrashInfo info;
    info.fromJson(text);
    EXPECT_EQ(info.dumpFile, dump_path);
    EXPECT_EQ(info.isDumpFile, c.dump) << text;
  }
}

TEST(CrashRecordJsonTest, RoundTripKeepsQuotesAndBackslashes) {
  testing::ScopedTempDir dir("qovix_crashjson");
  CrashInfo info;
  info.crashVer = 2;
  info.crashTs = 18446744073709551615u;
  info.crashAddr = 1;
  info.loadAddrBegin = 2;
  info.loadAddrEnd = 3;
  info.crashId = "id \"quoted\" \\ back";
  info.logFile = "C:\\logs\\x";
  info.dumpFile = dir.path() + "/a.dmp";
  info.dmpType = 4;
  info.isDumpFile = true;  // not taken from the field: the file is missing
  CrashInfo back;
  back.fromJson(info.toJson());
  EXPECT_EQ(back.crashVer, 2);
  EXPECT_EQ(back.crashTs, 18446744073709551615u);
  EXPECT_EQ(back.crashAddr, 1u);
  EXPECT_EQ(back.loadAddrBegin, 2u);
  EXPECT_EQ(back.loadAddrEnd, 3u);
  EXPECT_EQ(back.crashId, info.crashId);
  EXPECT_EQ(back.logFile, "C:/logs/x");
  EXPECT_EQ(back.dumpFile, info.dumpFile);
  EXPECT_EQ(back.dmpType, 4);
  EXPECT_FALSE(back.isDumpFile);
  writeFile(info.dumpFile, "MDMP");
  back.fromJson(info.toJson());
  EXPECT_TRUE(back.isDumpFile);

  CrashContextInfo context;
  context.sessionId = "s\"1";
  context.channelName = "room\\\"}";
  context.networkType = 2;
  context.clientRole = 1;
  context.serviceId = "svc";
  context.sdkVersion = "4.0";
  context.deviceId = "dev\n";
  context.appId = "app";
  context.clientType = 3;
  context.buildNo = 77;
  context.channelMode = 1;
  std::string json = context.toJson();
  EXPECT_EQ(json.find("{\"serviceId\":\"svc\",\"sessionId\":"), 0u) << json;
  CrashContextInfo read_back;
  read_back.fromJson(json);
  EXPECT_EQ(read_back.sessionId, context.sessionId);
  EXPECT_EQ(read_back.channelName, context.channelName);
  EXPECT_EQ(read_back.deviceId, context.deviceId);
  EXPECT_EQ(read_back.networkType, 2);
  EXPECT_EQ(read_back.clientRole, 1);
  EXPECT_EQ(read_back.serviceId, "svc");
  EXPECT_EQ(read_back.sdkVersion, "4.0");
  EXPECT_EQ(read_back.appId, "app");
  EXPECT_EQ(read_back.clientType, 3);
  EXPECT_EQ(read_back.buildNo, 77);
  EXPECT_EQ(read_back.channelMode, 1);
}

}  // namespace
}  // namespace util
}  // namespace qovix
