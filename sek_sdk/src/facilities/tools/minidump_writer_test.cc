#include "sek_sdk/src/facilities/tools/minidump_writer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/tools/crash_dumper.h"
#include "sek_sdk/src/facilities/tools/minidump_sources.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace util {
namespace {

constexpr char kHelperFolderVariable[] = "QOVIX_MINIDUMP_HELPER_DIR";
constexpr char kCanaryVariable[] = "QOVIX_MINIDUMP_CANARY";
constexpr char kCanaryValue[] = "c4n4ry-7f3e9b1d-never-in-a-dump";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

template <typename T>
bool readAt(const std::string& bytes, uint64_t offset, T* out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  memcpy(out, bytes.data() + offset, sizeof(T));
  return true;
}

// Where a context record keeps the instruction pointer: the x86 record's
// eip (4 bytes) on a 32-bit target, the AMD64 record's rip on a 64-bit one.
#if defined(__x86_64__)
constexpr uint64_t kContextIpOffset = 248;
using ContextIp = uint64_t;
#else
constexpr uint64_t kContextIpOffset = 184;
using ContextIp = uint32_t;
#endif

bool readContextIp(const std::string& bytes, uint64_t context_rva, uint64_t* ip) {
  ContextIp value = 0;
  if (!readAt(bytes, context_rva + kContextIpOffset, &value)) return false;
  *ip = value;
  return true;
}

// Just enough of a minidump reader to check what the writer wrote.
struct Dump {
  struct Stream {
    uint32_t size = 0;
    uint32_t rva = 0;
  };
  struct Thread {
    uint32_t id = 0;
    uint64_t stackStart = 0;
    uint32_t stackSize = 0;
    uint64_t rip = 0;
  };
  struct Module {
    uint64_t base = 0;
    uint32_t size = 0;
    std::string codeView;
    std::string name;  // ASCII of the UTF-16 name
  };
  std::string bytes;
  std::map<uint32_t, Stream> streams;
  std::vector<Thread> threads;
  std::vector<Module> modules;
  std::vector<std::pair<uint64_t, uint32_t>> memory;  // start, size
  uint32_t exceptionThread = 0;
  uint64_t exceptionRip = 0;
  uint16_t architecture = 0xffff;

  bool parse(const std::string& data) {
    bytes = data;
    uint32_t header[8];
    if (!readAt(bytes, 0, &header) || header[0] != kMinidumpSignature ||
        header[1] != kMinidumpVersion || header[2] != kMinidumpStreamCount) {
      return false;
    }
    for (uint32_t i = 0; i < header[2]; ++i) {
      uint32_t entry[3];
      if (!readAt(bytes, header[3] + i * 12ull, &entry)) return false;
      if (entry[0] != 0) streams[entry[0]] = Stream{entry[1], entry[2]};
    }
    uint32_t count = 0;
    Stream list = streams[3];
    if (!readAt(bytes, list.rva, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t at = list.rva + 4ull + i * 48ull;
      Thread thread;
      uint32_t context_rva = 0;
      if (!readAt(bytes, at, &thread.id) || !readAt(bytes, at + 24, &thread.stackStart) ||
          !readAt(bytes, at + 32, &thread.stackSize) || !readAt(bytes, at + 44, &context_rva) ||
          !readContextIp(bytes, context_rva, &thread.rip)) {
        return false;
      }
      threads.push_back(thread);
    }
    list = streams[4];
    if (!readAt(bytes, list.rva, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t at = list.rva + 4ull + i * 108ull;
      Module module;
      uint32_t cv[2];
      uint32_t name_rva = 0, name_bytes = 0;
      if (!readAt(bytes, at, &module.base) || !readAt(bytes, at + 8, &module.size) ||
          !readAt(bytes, at + 20, &name_rva) || !readAt(bytes, name_rva, &name_bytes) ||
          name_rva + 4ull + name_bytes > bytes.size() || !readAt(bytes, at + 76, &cv) ||
          cv[1] + uint64_t{cv[0]} > bytes.size()) {
        return false;
      }
      module.codeView = bytes.substr(cv[1], cv[0]);
      for (uint32_t k = 0; k + 1 < name_bytes; k += 2) module.name += bytes[name_rva + 4 + k];
      modules.push_back(module);
    }
    list = streams[5];
    if (!readAt(bytes, list.rva, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t start = 0;
      uint32_t size = 0;
      if (!readAt(bytes, list.rva + 4ull + i * 16ull, &start) ||
          !readAt(bytes, list.rva + 12ull + i * 16ull, &size)) {
        return false;
      }
      memory.emplace_back(start, size);
    }
    if (streams.count(7) != 0 && !readAt(bytes, streams[7].rva, &architecture)) return false;
    if (streams.count(6) != 0) {
      uint32_t context_rva = 0;
      if (!readAt(bytes, streams[6].rva, &exceptionThread) ||
          !readAt(bytes, streams[6].rva + 164ull, &context_rva) ||
          !readContextIp(bytes, context_rva, &exceptionRip)) {
        return false;
      }
    }
    return true;
  }
};

// A forked process with `threads` extra threads, all blocked until it is
// killed; ready when the constructor returns. `setup` runs in the process
// first (false: the process ends and is not ready).
class TargetProcess {
 public:
  explicit TargetProcess(int threads, const std::function<bool()>& setup = nullptr) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (setup && !setup()) _exit(89);
      int block[2];
      if (pipe(block) != 0) _exit(90);
      for (int i = 0; i < threads; ++i) {
        std::thread([fd = block[0]] {
          char byte;
          while (read(fd, &byte, 1) < 0) {
          }
        }).detach();
      }
      char byte = 'r';
      if (write(ready[1], &byte, 1) != 1) _exit(91);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ready_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~TargetProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class MinidumpWriterTest : public ::testing::Test {
 protected:
  testing::ScopedTempDir dir_{"qovix_minidump"};
};

TEST_F(MinidumpWriterTest, AnExistingFileIsNeverOverwritten) {
  TargetProcess target(2);
  ASSERT_TRUE(target.ready());
  std::string path = dir_.path() + "/taken.dmp";
  {
    std::ofstream out(path);
    out << "keep me";
  }
  EXPECT_FALSE(writeCrashDump(path.c_str(), kCrashDumpSizeLimit, target.pid(), nullptr, 0));
  EXPECT_EQ(readFile(path), "keep me");
  // A symbolic link to elsewhere is not followed either.
  std::string elsewhere = dir_.path() + "/elsewhere";
  std::string link = dir_.path() + "/link.dmp";
  ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
  EXPECT_FALSE(writeCrashDump(link.c_str(), kCrashDumpSizeLimit, target.pid(), nullptr, 0));
  EXPECT_NE(access(elsewhere.c_str(), F_OK), 0);
  // A crash context of another size fails before any file is made.
  std::string fresh = dir_.path() + "/fresh.dmp";
  CrashContext context;
  memset(&context, 0, sizeof(context));
  EXPECT_FALSE(writeCrashDump(fresh.c_str(), kCrashDumpSizeLimit, target.pid(), &context,
                              sizeof(context) - 8));
  EXPECT_NE(access(fresh.c_str(), F_OK), 0);
  // The same target still dumps to a new file, and keeps running after it.
  EXPECT_TRUE(writeCrashDump(fresh.c_str(), kCrashDumpSizeLimit, target.pid(), nullptr, 0));
  EXPECT_EQ(kill(target.pid(), 0), 0);
  Dump dump;
  ASSERT_TRUE(dump.parse(readFile(fresh)));
  EXPECT_EQ(dump.threads.size(), 3u);
  EXPECT_EQ(dump.streams.count(6), 0u);  // no crash, no exception
}

TEST_F(MinidumpWriterTest, ThreadsAfterTheTwentiethKeepLessStackWhenTheDumpWouldBeTooLarge) {
  TargetProcess target(24);
  ASSERT_TRUE(target.ready());
  struct Case {
    const char* name;
    uint64_t limit;
    bool trimmed;
  } cases[] = {{"small limit", 64 * 1024, true}, {"usual limit", kCrashDumpSizeLimit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.path() + "/" + std::to_string(c.limit) + ".dmp";
    ASSERT_TRUE(writeCrashDump(path.c_str(), c.limit, target.pid(), nullptr, 0));
    Dump dump;
    ASSERT_TRUE(dump.parse(readFile(path)));
    ASSERT_EQ(dump.threads.size(), 25u);
    EXPECT_EQ(dump.threads[0].id, static_cast<uint32_t>(target.pid()));
    for (size_t i = 0; i < dump.threads.size(); ++i) {
      SCOPED_TRACE(i);
      const Dump::Thread& thread = dump.threads[i];
      EXPECT_LE(thread.stackSize, 32768u);
      if (i >= 20 && c.trimmed) {
        EXPECT_GT(thread.stackSize, 0u);
        EXPECT_LE(thread.stackSize, 2048u);
      } else {
        // A blocked thread is a few frames below the top of its stack,
        // more than the trimmed size.
        EXPECT_GT(thread.stackSize, 2048u);
      }
    }
    EXPECT_EQ(dump.memory.size(), 25u);
  }
}

// ---- A crash through the handler and the dumper, in a program of its own ----

volatile uintptr_t g_unmapped_address = 64;
__attribute__((noinline)) void writeToUnmapped() {
  *reinterpret_cast<volatile int*>(g_unmapped_address) = 1;
}

// Runs when this test program is started as the crashing helper: before
// main, so the crashing stack is shallow and reaches up to the environment
// strings at the top of the main stack, the ones the dump must leave out.
bool runCrashHelperIfAsked() {
  const char* folder = getenv(kHelperFolderVariable);
  if (folder == nullptr) return false;
  for (int signal : {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGTERM}) ::signal(signal, SIG_DFL);
  std::string stat = readFile("/proc/self/stat");
  uint64_t start = 0, end = 0;
  if (!parseStatEnvironment(stat.data(), stat.size(), &start, &end)) _exit(80);
  {
    std::ofstream out(std::string(folder) + "/environment");
    out << start << " " << end << "\n";
  }
  if (!commons::openCrashRecordFile(folder)) _exit(81);
  commons::installCrashHandlers();
  commons::setCrashDumpSwitches(true, true);
  installCrashDumper(folder);
  int block[2];
  if (pipe(block) != 0) _exit(82);
  for (int i = 0; i < 3; ++i) {
    std::thread([fd = block[0]] {
      char byte;
      while (read(fd, &byte, 1) < 0) {
      }
    }).detach();
  }
  writeToUnmapped();
  _exit(83);
}
const bool kCrashHelperRan = runCrashHelperIfAsked();

std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The build id `readelf -n` shows for the file, in lower-case hex; empty
// when it shows none.
std::string readelfBuildId(const std::string& path) {
  testing::PeerRun readelf = testing::runPeer({"readelf", "-n", path}, std::chrono::seconds(60));
  EXPECT_EQ(readelf.exit_code, 0) << readelf.error_output;
  size_t at = readelf.output.find("Build ID: ");
  if (at == std::string::npos) return std::string();
  return readelf.output.substr(at + 10, readelf.output.find('\n', at) - at - 10);
}

std::string programPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string fileWithSuffix(const std::string& folder, const std::string& suffix) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = folder;
      found += "/";
      found += name;
    }
  }
  closedir(dir);
  return found;
}

TEST_F(MinidumpWriterTest, CrashDumpOpensInLldbAtTheCrashAddressWithoutTheEnvironment) {
  ASSERT_FALSE(kCrashHelperRan);
  std::string program = programPath();
  ASSERT_FALSE(program.empty());
  setenv(kHelperFolderVariable, dir_.path().c_str(), 1);
  setenv(kCanaryVariable, kCanaryValue, 1);
  testing::PeerProcess helper;
  bool started = helper.start({program, "--gtest_filter=-*"});
  unsetenv(kHelperFolderVariable);
  unsetenv(kCanaryVariable);
  ASSERT_TRUE(started);
  // Killed by its own SIGSEGV once the report and the dump are written.
  EXPECT_EQ(helper.wait(std::chrono::seconds(120)), -1) << helper.errorOutput();

  std::string record_path = fileWithSuffix(dir_.path(), commons::kCrashRecordSuffix);
  std::string bytes = readFile(record_path);
  commons::CrashRecordBlock block;
  ASSERT_GE(bytes.size(), sizeof(block)) << helper.errorOutput();
  memcpy(&block, bytes.data(), sizeof(block));
  EXPECT_EQ(block.signal, SIGSEGV);
  EXPECT_EQ(block.inModule, 1u);
  EXPECT_NE(bytes.find("child process exit with status:0\n"), std::string::npos)
      << bytes.substr(sizeof(block));
  std::string dump_path = dir_.path() + "/" + block.crashId + ".dmp";
  std::string dump_bytes = readFile(dump_path);
  Dump dump;
  ASSERT_TRUE(dump.parse(dump_bytes)) << dump_bytes.size();

  // The crashing thread, its context at the crash address, and the others.
  EXPECT_EQ(dump.threads.size(), 4u);
  EXPECT_EQ(dump.architecture, sizeof(void*) == 8 ? 9 : 0);  // AMD64, x86
  EXPECT_EQ(dump.exceptionRip, block.crashAddr);
  bool found = false;
  for (const Dump::Thread& thread : dump.threads) {
    if (thread.id != dump.exceptionThread) continue;
    found = true;
    EXPECT_EQ(thread.rip, block.crashAddr);
    EXPECT_GT(thread.stackSize, 0u);
  }
  EXPECT_TRUE(found);

  // The environment: its stream is empty, its strings were in a copied
  // stack region and are blanked there, and the canary is nowhere.
  ASSERT_EQ(dump.streams.count(kStreamEnviron), 1u);
  EXPECT_EQ(dump.streams[kStreamEnviron].size, 0u);
  EXPECT_GT(dump.streams[kStreamMaps].size, 0u);
  EXPECT_GT(dump.streams[kStreamCmdLine].size, 0u);
  EXPECT_EQ(dump_bytes.find(kCanaryValue), std::string::npos);
  EXPECT_EQ(dump_bytes.find(kCanaryVariable), std::string::npos);
  std::istringstream range(readFile(dir_.path() + "/environment"));
  uint64_t env_start = 0, env_end = 0;
  range >> env_start >> env_end;
  ASSERT_LT(env_start, env_end);
  bool covered = false;
  for (const auto& region : dump.memory) {
    covered = covered || (region.first < env_end && region.first + region.second > env_start);
  }
  EXPECT_TRUE(covered) << "the crashing stack no longer reaches the environment";

  // The module holding the crash carries the program's build id.
  std::string build_id = readelfBuildId(program);
  ASSERT_FALSE(build_id.empty());
  const Dump::Module* crashed = nullptr;
  for (const Dump::Module& module : dump.modules) {
    if (block.crashAddr >= module.base && block.crashAddr - module.base < module.size) {
      crashed = &module;
    }
  }
  ASSERT_NE(crashed, nullptr);
  ASSERT_GT(crashed->codeView.size(), 4u);
  EXPECT_EQ(crashed->codeView.substr(0, 4), "LEpB");
  EXPECT_EQ(hexOf(crashed->codeView.substr(4)), build_id);

  EXPECT_EQ(crashed->name, program);
  bool vdso = false;
  for (const Dump::Module& module : dump.modules) vdso = vdso || module.name == "linux-gate.so";
  EXPECT_TRUE(vdso);
  // A file that is not there leaves its stream out; the dump is whole anyway.
  bool has_lsb_release = access("/etc/lsb-release", R_OK) == 0;
  EXPECT_EQ(dump.streams.count(kStreamLsbRelease), has_lsb_release ? 1u : 0u);
  EXPECT_GT(dump.streams[kStreamLoadedObjects].size, 0u);

  // lldb reads the dump on its own terms.
  testing::PeerRun lldb = testing::runPeer(
      {"lldb-14", "--batch", "--no-lldbinit", "--core", dump_path, "-o", "thread list", "-o",
       sizeof(void*) == 8 ? "register read rip" : "register read eip", "-o", "image list"},
      std::chrono::seconds(120));
  ASSERT_EQ(lldb.exit_code, 0) << lldb.output << lldb.error_output;
  char rip[64];
  if (sizeof(void*) == 8) {
    snprintf(rip, sizeof(rip), "rip = 0x%016llx", static_cast<unsigned long long>(block.crashAddr));
  } else {
    snprintf(rip, sizeof(rip), "eip = 0x%08llx", static_cast<unsigned long long>(block.crashAddr));
  }
  EXPECT_NE(lldb.output.find(rip), std::string::npos) << lldb.output;
  EXPECT_NE(lldb.output.find("stop reason = signal SIGSEGV"), std::string::npos) << lldb.output;
  std::string upper_id;
  for (char c : build_id) upper_id += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(lldb.output.find(upper_id.substr(0, 8)), std::string::npos) << lldb.output;
}

// ---- Threads and mappings as a dump meets them ----

// Ends one thread of a target on request: the thread reads the command pipe
// and returns, a second thread of the target joins it and answers on the
// acknowledgement pipe, so the answer means the thread is gone.
struct EndingThread {
  int command[2] = {-1, -1};
  int ack[2] = {-1, -1};
  int id[2] = {-1, -1};
  bool ended = false;

  bool makePipes() { return pipe(command) == 0 && pipe(ack) == 0 && pipe(id) == 0; }
  ~EndingThread() {
    for (int* fds : {command, ack, id}) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) close(fds[i]);
      }
    }
  }
  // In the target.
  bool start() {
    std::thread ending([this] {
      pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
      if (write(id[1], &self, sizeof(self)) != sizeof(self)) return;
      char byte;
      while (read(command[0], &byte, 1) < 0) {
      }
    });
    std::thread([this, ending = std::move(ending)]() mutable {
      ending.join();
      char byte = 'x';
      if (write(ack[1], &byte, 1) != 1) _exit(88);
      for (;;) pause();
    }).detach();
    return true;
  }
  // In the test, from the writer's hook.
  static void endIt(void* raw) {
    EndingThread* self = static_cast<EndingThread*>(raw);
    char byte = 'e';
    if (write(self->command[1], &byte, 1) != 1) return;
    self->ended = read(self->ack[0], &byte, 1) == 1;
  }
};

TEST_F(MinidumpWriterTest, AThreadEndingBetweenListingAndStoppingIsLeftOut) {
  EndingThread ending;
  ASSERT_TRUE(ending.makePipes());
  TargetProcess target(2, [&ending] { return ending.start(); });
  ASSERT_TRUE(target.ready());
  pid_t ending_id = 0;
  ASSERT_EQ(read(ending.id[0], &ending_id, sizeof(ending_id)),
            static_cast<ssize_t>(sizeof(ending_id)));

  std::string path = dir_.path() + "/ended.dmp";
  ASSERT_TRUE(writeCrashDump(path.c_str(), kCrashDumpSizeLimit, target.pid(), nullptr, 0,
                             &EndingThread::endIt, &ending));
  ASSERT_TRUE(ending.ended) << "the thread was still there when the threads were stopped";
  Dump dump;
  ASSERT_TRUE(dump.parse(readFile(path)));
  // The main thread, the joining thread and the two blocked ones.
  EXPECT_EQ(dump.threads.size(), 4u);
  EXPECT_EQ(dump.memory.size(), dump.threads.size());
  for (const Dump::Thread& thread : dump.threads) {
    EXPECT_NE(thread.id, static_cast<uint32_t>(ending_id));
    EXPECT_GT(thread.stackSize, 0u);
  }
  EXPECT_EQ(kill(target.pid(), 0), 0);
}

// A one-page ELF shared object whose first loadable segment is at
// `first_segment` and whose dynamic section holds `tag`.
std::string packedRelocationImage(uint64_t first_segment, int64_t tag) {
  std::string image(4096, '\0');
  ElfW(Ehdr) header;
  memset(&header, 0, sizeof(header));
  memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = sizeof(void*) == 8 ? EM_X86_64 : EM_386;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(header);
  header.e_ehsize = sizeof(header);
  header.e_phentsize = sizeof(ElfW(Phdr));
  header.e_phnum = 2;
  header.e_shentsize = sizeof(ElfW(Shdr));
  memcpy(&image[0], &header, sizeof(header));
  ElfW(Phdr) segments[2];
  memset(segments, 0, sizeof(segments));
  segments[0].p_type = PT_LOAD;
  segments[0].p_flags = PF_R | PF_X;
  segments[0].p_vaddr = first_segment;
  segments[0].p_filesz = segments[0].p_memsz = 4096;
  segments[1].p_type = PT_DYNAMIC;
  segments[1].p_offset = 0x200;
  segments[1].p_vaddr = first_segment + 0x200;
  segments[1].p_filesz = segments[1].p_memsz = 2 * sizeof(ElfW(Dyn));
  memcpy(&image[sizeof(header)], segments, sizeof(segments));
  ElfW(Dyn) dynamic[2];
  memset(dynamic, 0, sizeof(dynamic));
  dynamic[0].d_tag = tag;
  memcpy(&image[0x200], dynamic, sizeof(dynamic));
  return image;
}

TEST_F(MinidumpWriterTest, ModulesOfPackedRelocationsAndLibrariesInsideOtherFiles) {
  // The C library the test runs on, as a file to copy and map again.
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info), 0);
  // As the maps file names them: links resolved.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(info.dli_fname, resolved), nullptr);
  const std::string libc = resolved;
  const std::string libc_bytes = readFile(libc);
  ASSERT_GT(libc_bytes.size(), 8192u);
  const std::string libc_id = readelfBuildId(libc);
  ASSERT_FALSE(libc_id.empty());
  const std::string libc_folder = libc.substr(0, libc.rfind('/') + 1);

  struct Case {
    const char* name;
    std::string file;    // written to the folder under `name` unless empty
    std::string mapped;  // the file the target maps
    off_t offset;        // page aligned
    bool executable;
    uint64_t movedDown;      // the module's base below the mapping
    std::string moduleName;  // empty: the mapped file's path
    std::string buildId;     // hex; empty: no CodeView record
  };
  ASSERT_NE(realpath(dir_.path().c_str(), resolved), nullptr);
  const std::string folder = resolved;
  // An archive holding a library one page in, as some loaders map them.
  std::string archive(4096, 'Z');
  memcpy(&archive[0], "PK\3\4", 4);
  archive += libc_bytes;
  std::vector<Case> cases = {
      {"rel.so", packedRelocationImage(0x10000, 0x6000000F), "", 0, true, 0x10000, "", ""},
      {"rela.so", packedRelocationImage(0x10000, 0x60000011), "", 0, true, 0x10000, "", ""},
      {"needed.so", packedRelocationImage(0x10000, DT_NEEDED), "", 0, true, 0, "", ""},
      {"at_zero.so", packedRelocationImage(0, 0x60000011), "", 0, true, 0, "", ""},
      {"bundle.apk", archive, "", 4096, true, 0, folder + "/bundle.apk/libc.so.6", libc_id},
      // A library's own code at an offset of its file keeps its folder.
      {"libc code", "", libc, 8192, true, 0, libc_folder + "libc.so.6", libc_id},
  };
  for (Case& c : cases) {
    if (c.mapped.empty()) c.mapped = folder + "/" + c.name;
    if (c.moduleName.empty()) c.moduleName = c.mapped;
    if (c.file.empty()) continue;
    std::ofstream out(c.mapped, std::ios::binary);
    out << c.file;
  }

  // The target maps each file and reports where.
  int where[2];
  ASSERT_EQ(pipe(where), 0);
  TargetProcess target(1, [&cases, &where] {
    for (const Case& c : cases) {
      int fd = open(c.mapped.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      void* at = mmap(nullptr, 4096, PROT_READ | (c.executable ? PROT_EXEC : 0), MAP_PRIVATE, fd,
                      c.offset);
      close(fd);
      if (at == MAP_FAILED) return false;
      uint64_t address = reinterpret_cast<uint64_t>(at);
      if (write(where[1], &address, sizeof(address)) != sizeof(address)) return false;
    }
    return true;
  });
  close(where[1]);
  ASSERT_TRUE(target.ready());
  std::vector<uint64_t> addresses(cases.size());
  for (uint64_t& address : addresses) {
    ASSERT_EQ(read(where[0], &address, sizeof(address)), static_cast<ssize_t>(sizeof(address)));
  }
  close(where[0]);

  std::string path = dir_.path() + "/modules.dmp";
  ASSERT_TRUE(writeCrashDump(path.c_str(), kCrashDumpSizeLimit, target.pid(), nullptr, 0));
  Dump dump;
  ASSERT_TRUE(dump.parse(readFile(path)));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Dump::Module* found = nullptr;
    for (const Dump::Module& module : dump.modules) {
      if (module.base + c.movedDown == addresses[i]) found = &module;
    }
    ASSERT_NE(found, nullptr) << "no module at " << addresses[i] << " less " << c.movedDown;
    EXPECT_EQ(found->size, 4096u + c.movedDown);
    EXPECT_EQ(found->name, c.moduleName);
    if (c.buildId.empty()) {
      EXPECT_TRUE(found->codeView.empty());
    } else {
      ASSERT_GT(found->codeView.size(), 4u);
      EXPECT_EQ(found->codeView.substr(0, 4), "LEpB");
      EXPECT_EQ(hexOf(found->codeView.substr(4)), c.buildId);
    }
  }
}

}  // namespace
}  // namespace util
}  // namespace qovix
