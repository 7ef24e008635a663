// A long call: two engines, each made by createQovixRtcEngine(), join one
// channel through the loopback access-point, gateway and relay stand-ins
// and exchange a tone and a 640x360 15 fps pattern both ways
// (testing/join/engine_media_exchange.h, recording lean: frames and audio
// are counted, not kept). What the process holds is read every 10 s; after
// the first minute (the call's buffers filling, the first key frames, the
// allocator's arenas) resident memory must stay flat: its growth is the
// least-squares slope of every reading from then on, not a difference of
// two, of the anonymous resident memory (RssAnon: the process's own pages;
// the file pages of the program and its libraries, which the kernel
// reclaims and reads back with the machine's load, are printed apart). The stand-ins run in this
// process; the relay records no messages, and what the program itself keeps (its readings, the
// exchange's counts and its ring of render times, the engines' event lines) is reserved before the
// first reading or bounded, so that only the engines' share can grow.
//
// Beside resident memory each reading takes the heap in use (glibc's
// mallinfo2: what is allocated and not freed, without the arenas' slack),
// the freed bytes the heap's arenas keep, and the frame-buffer pool's
// bytes, accounted (2 x w x h a buffer) and resident (the pages of its
// blocks and of the picture blocks waiting for reuse that are in memory),
// and the bytes of the slabs mapped for packet storages;
// each minute's are printed, and the heap's slope too, so that growth that
// is the allocator's shows apart from memory something keeps.
//
// Ratio lines printed:
//   ratio call_rss_growth_kb_per_min <anonymous resident kB per minute> goal <= 20
//   ratio call_fd_growth <open descriptors more> goal <= 0
//   ratio call_thread_growth <threads more> goal <= 0
// The descriptors and threads are the fewest of the last minute's readings
// against the first: what the call keeps shows in every reading, while a
// request of its own (the configuration's refresh every half hour opens a
// connection for as long as it takes) may be in flight at any one of them.
//
// `--one-engine-per-process` puts the second engine in a child process (this
// program again, `--side=1` with the stand-ins' ports): each process then
// prints the figures of its one engine (the first's with the stand-ins)
// and no ratio lines, to tell what one engine keeps from what two engines
// of one process share.
//
// QOVIX_SOAK_QUICK_EXIT set in the environment ends the process right
// after the figures, with the call still up, so that a heap profiler's
// "leaked" list is what the call held at its end (heaptrack -o FILE
// call_soak_bench; heaptrack_print -l FILE.zst); two runs of different
// lengths compared (heaptrack_print -d SHORT.zst -f LONG.zst -l) leave what
// grows with the call's length; scripts/heaptrack_live.py FILE.zst 60,600,...
// gives each stack's live bytes at those seconds of one run. QOVIX_SOAK_ARENA_LOG=FILE writes
// glibc's malloc_info of every reading to FILE (each inside <reading second="N">), to tell which
// arena's heap in use grows.
//
// `--minutes=N` runs the call for N minutes (from 2; 5 by default; 30 from
// scripts/bench.sh); `--every-reading` prints each 10 s reading, not only
// each minute's; `--malloc-trim` calls glibc's malloc_trim(0) before each
// reading, to tell the heap's kept free memory from what the call holds;
// Google Benchmark's flags (scripts/bench.sh passes them) are ignored. The
// resident figure means something in a build without AddressSanitizer
// only: that holds freed memory back in quarantine.

#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/quick_mode.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/qovix/video_frame_buffer/picture_block_reserve.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "media_engine2/webrtc/rtc_base/slab_blocks.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/utils/thread/queue_wake_ups.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/join_soak.h"
#include "testing/join/video_exchange.h"
#include "testing/peer_process/peer_process.h"

namespace {

using qovix::testing::EngineMediaExchange;
using qovix::testing::EngineSecond;
using qovix::testing::ProcessResources;

// In quick mode a reading each second after a second of warm-up, for four
// seconds in all: the program shows it runs through, its slopes mean nothing.
const int kReadingSeconds = qovix::bench::quickOr(1, 10);
const int kWarmUpSeconds = qovix::bench::quickOr(1, 60);

// What the process holds at one reading.
struct Reading {
  ProcessResources process;
  long heapKb = 0;
  long heapFreeKb = 0;
  long poolKb = 0;
  long poolResidentKb = 0;
  // The slabs that hold packet storages of up to 2 KB.
  long slabKb = 0;
  // The pool's lists: which size holds how many buffers, and how many of
  // them someone holds now.
  static constexpr size_t kMaxLists = 8;
  webrtc::FrameBufferPool::ListCount lists[kMaxLists];
  size_t listCount = 0;
  // The task queues' nodes: all that exist, the queues' spares, the
  // process's reserve, made so far; and the chunks that carry them.
  uint64_t nodesLive = 0;
  uint64_t nodesSpare = 0;
  uint32_t nodesReserved = 0;
  uint64_t nodesMade = 0;
  uint64_t chunksLive = 0;
};

Reading takeReading() {
  Reading r;
  r.process = qovix::testing::processResources();
  const struct mallinfo2 heap = mallinfo2();
  r.heapKb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  r.heapFreeKb = static_cast<long>(heap.fordblks / 1024);
  webrtc::FrameBufferPool* pool = webrtc::FrameBufferPool::Instance();
  r.poolKb = static_cast<long>(pool->pooledBytes() / 1024);
  r.poolResidentKb =
      static_cast<long>((static_cast<size_t>(pool->pooledResidentBytes()) +
                         webrtc::PictureBlockReserve::Instance()->waitingResidentBytes()) /
                        1024);
  r.listCount = std::min(pool->listCounts(r.lists, Reading::kMaxLists), Reading::kMaxLists);
  r.slabKb = static_cast<long>(::rtc::SharedByteBuffer::SlabsMappedForTest() *
                               ::rtc::SlabBlocks::kSlabBytes / 1024);
  r.nodesLive = qovix::commons::queueNodesLive();
  r.nodesSpare = qovix::commons::queueSpareNodes();
  r.nodesReserved = qovix::commons::queueReservedNodes();
  r.nodesMade = qovix::commons::queueNodesMade();
  r.chunksLive = qovix::commons::queueChunksLive();
  return r;
}

void printReading(const std::string& prefix, const char* when, const Reading& r) {
  std::printf(
      "%s%s: resident %ld kB (anonymous %ld kB), heap in use %ld kB (%ld kB freed kept), "
      "frame-buffer pool %ld kB (%ld kB resident with the waiting blocks), packet slabs %ld kB, "
      "%d descriptors, %d threads\n",
      prefix.c_str(), when, r.process.rssKb, r.process.anonKb, r.heapKb, r.heapFreeKb, r.poolKb,
      r.poolResidentKb, r.slabKb, r.process.descriptors, r.process.threads);
  std::printf("%s  pool lists (w x h kind: buffers, in use):", prefix.c_str());
  static const char* const kKinds[] = {"I420", "I422", "raw2", "raw3", "raw4", "raw5", "raw6"};
  for (size_t i = 0; i < r.listCount; ++i) {
    const webrtc::FrameBufferPool::ListCount& list = r.lists[i];
    std::printf(" %dx%d %s: %zu, %zu;", list.width, list.height,
                list.kind >= 0 && list.kind <= 6 ? kKinds[list.kind] : "?", list.buffers,
                list.inUse);
  }
  std::printf("\n");
  std::printf(
      "%s  task nodes: %llu (%llu spare in the queues, %u in the reserve), %llu made; "
      "%llu chunks\n",
      prefix.c_str(), static_cast<unsigned long long>(r.nodesLive),
      static_cast<unsigned long long>(r.nodesSpare), r.nodesReserved,
      static_cast<unsigned long long>(r.nodesMade), static_cast<unsigned long long>(r.chunksLive));
  std::fflush(stdout);
}

struct Arguments {
  int minutes = 5;
  // The engines of this process: both (-1), or only side 0 or 1.
  int side = -1;
  // Side 0 here, side 1 in a child process.
  bool splitProcesses = false;
  // The child's folder (its stand-in arguments are read apart).
  std::string folder;
  // Every 10 s reading printed, not only each minute's: a long run's whole
  // course, to tell which phase grows.
  bool everyReading = false;
  // glibc's malloc_trim(0) before each reading: what of the resident growth
  // is freed memory the heap's arenas keep, which a trim gives back.
  bool mallocTrim = false;
};

// False when an argument is not understood.
bool parseArguments(int argc, char** argv, Arguments* out) {
  static const char* const kStandInFlags[] = {"--ap-port",     "--ap-tls-port",    "--gw-port",
                                              "--gw-tls-port", "--transport-port", "--ca"};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--benchmark_", 12) == 0) continue;
    bool stand_in = false;
    for (const char* flag : kStandInFlags) stand_in = stand_in || std::strcmp(arg, flag) == 0;
    if (stand_in && i + 1 < argc) {
      ++i;
      continue;
    }
    if (std::strcmp(arg, "--one-engine-per-process") == 0) {
      out->splitProcesses = true;
      continue;
    }
    if (std::strcmp(arg, "--every-reading") == 0) {
      out->everyReading = true;
      continue;
    }
    if (std::strcmp(arg, "--malloc-trim") == 0) {
      out->mallocTrim = true;
      continue;
    }
    if (std::strncmp(arg, "--folder=", 9) == 0 && arg[9] != '\0') {
      out->folder = arg + 9;
      continue;
    }
    const bool minutes = std::strncmp(arg, "--minutes=", 10) == 0;
    const bool side = std::strncmp(arg, "--side=", 7) == 0;
    if (minutes || side) {
      char* end = nullptr;
      const long n = std::strtol(arg + (minutes ? 10 : 7), &end, 10);
      if (end != nullptr && *end == '\0' && minutes && n >= 2 && n <= 600) {
        out->minutes = static_cast<int>(n);
        continue;
      }
      if (end != nullptr && *end == '\0' && side && (n == 0 || n == 1)) {
        out->side = static_cast<int>(n);
        continue;
      }
    }
    std::fprintf(
        stderr,
        "usage: %s [--minutes=N] [--one-engine-per-process] [--every-reading] [--malloc-trim] "
        "(N from 2)\n",
        argv[0]);
    return false;
  }
  return !(out->side >= 0 && out->folder.empty());
}

// The least-squares slope of `y` over `x`.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Runs the call with the engines of `side` (-1 for both); false when it did
// not start or media stopped (reported). `servers` is null in a child,
// whose stand-ins are its parent's. Lines are headed by `prefix`; the ratio
// lines are printed by a process with both engines only.
bool soak(qovix::testing::JoinStandIns* servers, const std::string& folder, int minutes, int side,
          bool every_reading, bool malloc_trim, const std::string& prefix) {
  // The relay stand-in relays without recording: a second's messages are
  // about a megabyte, which the program would otherwise keep and free.
  if (servers != nullptr) servers->relay().keepMessages(false);
  EngineMediaExchange exchange;
  exchange.recordLean();
  if (side >= 0) exchange.runOnlySide(side);
  const std::string started = exchange.start(folder, 3 * qovix::testing::kVideoFps);
  if (!started.empty()) {
    std::fprintf(stderr, "%sthe call did not start: %s\n", prefix.c_str(), started.c_str());
    return false;
  }
  const int seconds = qovix::bench::quickOr(4, minutes * 60);
  // Each side goes on a little past its last reading: with the other engine
  // in another process no reading sees the other leave, and one reading
  // more at the end shows whether a request in flight at the last (the
  // configuration's refresh at minute 30) has let go of its descriptor and
  // thread.
  const int lingering = qovix::bench::quickOr(2, 10);
  // Reserved now: the program's own records do not grow during the call.
  const size_t readings = static_cast<size_t>(seconds) / static_cast<size_t>(kReadingSeconds) + 1;
  std::vector<double> at_minutes;
  std::vector<double> rss_kb;
  std::vector<double> anon_kb;
  std::vector<double> heap_kb;
  std::vector<double> beyond_pool_kb;
  at_minutes.reserve(readings);
  beyond_pool_kb.reserve(readings);
  rss_kb.reserve(readings);
  anon_kb.reserve(readings);
  heap_kb.reserve(readings);
  Reading first;
  Reading last;
  Reading after_last;
  // Each reading's arenas (glibc's malloc_info), to tell which arena's heap
  // in use grows; opened before the call so the file's buffer is not part of it.
  const char* arena_path = getenv("QOVIX_SOAK_ARENA_LOG");
  FILE* arena_log = arena_path != nullptr && side <= 0 ? std::fopen(arena_path, "w") : nullptr;
  // The fewest descriptors and threads of the last minute's readings.
  bool settled = false;
  int settled_descriptors = 0;
  int settled_threads = 0;
  size_t starved_windows = 0;
  size_t window_frames[2] = {0, 0};
  size_t window_audio[2] = {0, 0};
  exchange.runFor(
      seconds + lingering, [&](int second, const EngineSecond& a, const EngineSecond& b) {
        if (second == seconds + lingering) after_last = takeReading();
        if (second > seconds) return;
        window_frames[0] += a.framesRendered;
        window_frames[1] += b.framesRendered;
        window_audio[0] += a.audioFrames;
        window_audio[1] += b.audioFrames;
        if (second % kReadingSeconds != 0) return;
        // Every window has video and audio on each side of this process.
        for (int k = 0; k < 2; ++k) {
          if ((side < 0 || side == k) && (window_frames[k] == 0 || window_audio[k] == 0)) {
            std::printf("%ssecond %d, side %d: %zu frames, %zu audio frames\n", prefix.c_str(),
                        second, k, window_frames[k], window_audio[k]);
            ++starved_windows;
          }
          window_frames[k] = 0;
          window_audio[k] = 0;
        }
        if (malloc_trim) ::malloc_trim(0);
        const Reading now = takeReading();
        if (arena_log != nullptr) {
          std::fprintf(arena_log, "<reading second=\"%d\">\n", second);
          ::malloc_info(0, arena_log);
          std::fprintf(arena_log, "</reading>\n");
          std::fflush(arena_log);
        }
        if (second % 60 == 0) {
          const std::string when = "minute " + std::to_string(second / 60);
          printReading(prefix, when.c_str(), now);
        } else if (every_reading) {
          const std::string when = "second " + std::to_string(second);
          printReading(prefix, when.c_str(), now);
        }
        if (second < kWarmUpSeconds) return;
        if (second == kWarmUpSeconds) first = now;
        last = now;
        if (second > seconds - 60) {
          const bool first_of_minute = !settled;
          settled = true;
          if (first_of_minute || now.process.descriptors < settled_descriptors) {
            settled_descriptors = now.process.descriptors;
          }
          if (first_of_minute || now.process.threads < settled_threads) {
            settled_threads = now.process.threads;
          }
        }
        at_minutes.push_back(second / 60.0);
        rss_kb.push_back(static_cast<double>(now.process.rssKb));
        anon_kb.push_back(static_cast<double>(now.process.anonKb));
        heap_kb.push_back(static_cast<double>(now.heapKb));
        beyond_pool_kb.push_back(static_cast<double>(now.process.anonKb - now.poolResidentKb));
      });
  std::printf("%s%zu windows of %d s without video or audio on a side\n", prefix.c_str(),
              starved_windows, kReadingSeconds);
  printReading(prefix, "after the first minute", first);
  printReading(prefix, "at the end", last);
  const std::string after_label = std::to_string(lingering) + " s after the end";
  printReading(prefix, after_label.c_str(), after_last);
  std::printf("%sheap in use grows %.1f kB a minute\n", prefix.c_str(), slope(at_minutes, heap_kb));
  // The goal is on the anonymous part: the file pages of the program and
  // its libraries come and go with the machine's page cache, whatever the
  // call holds.
  std::printf("%sresident memory with file pages grows %.1f kB a minute\n", prefix.c_str(),
              slope(at_minutes, rss_kb));
  const double rss_slope = slope(at_minutes, anon_kb);
  // The pool holds a buffer for every decoded or captured frame in flight,
  // which a slower moment (the machine's load) raises for as long as the
  // receivers' delay stays up: apart, what the rest of the call holds (the
  // pool's and the waiting picture blocks' pages really in memory taken
  // off, not their accounted bytes).
  std::printf("%sanonymous resident memory beside the frame-buffer pool grows %.1f kB a minute\n",
              prefix.c_str(), slope(at_minutes, beyond_pool_kb));
  std::printf("%sthe last minute's fewest: %d descriptors, %d threads\n", prefix.c_str(),
              settled_descriptors, settled_threads);
  const int fd_growth = settled_descriptors - first.process.descriptors;
  const int thread_growth = settled_threads - first.process.threads;
  if (side < 0) {
    std::printf("ratio call_rss_growth_kb_per_min %.1f goal <= 20\n", rss_slope);
    std::printf("ratio call_fd_growth %d goal <= 0\n", fd_growth);
    std::printf("ratio call_thread_growth %d goal <= 0\n", thread_growth);
  } else {
    std::printf(
        "%sanonymous resident memory grows %.1f kB a minute; descriptors %+d, threads %+d\n",
        prefix.c_str(), rss_slope, fd_growth, thread_growth);
  }
  std::fflush(stdout);
  // For a heap profiler: what is still allocated at this point is what the
  // call holds, not what tearing it down leaves.
  if (arena_log != nullptr) std::fclose(arena_log);
  if (getenv("QOVIX_SOAK_QUICK_EXIT") != nullptr) std::_Exit(0);
  exchange.stop();
  return starved_windows == 0;
}

// The stand-in sound card of each engine: it keeps none of what it plays.
// Kept (its first minute by default), that grows by doubling and frees
// megabytes on the way, which also raises the heap's threshold for
// mapping large blocks for the rest of the process: the call's large
// allocations would then come from the heap instead of their own mappings.
webrtc::FileAudioDeviceConfig soakSoundCard() {
  webrtc::FileAudioDeviceConfig device;
  device.playedMemorySeconds = 0;
  return device;
}

// The second engine's process of --one-engine-per-process: side 1 of the
// call, on its parent's stand-ins.
int runChild(int argc, char** argv, const Arguments& args) {
  if (!qovix::testing::installStandInSettings(argc, argv)) {
    std::fprintf(stderr, "side %d: no stand-ins in the arguments\n", args.side);
    return 2;
  }
  mkdir(args.folder.c_str(), 0700);
  auto provider = std::make_shared<qovix::platform::LinuxContextProvider>();
  provider->setFolders(args.folder, args.folder, "");
  qovix::platform::setContextProvider(provider);
  webrtc::FileAudioDeviceConfig device = soakSoundCard();
  qovix::rtc::useFileAudioDevice(&device);
  const bool ok = soak(nullptr, args.folder, args.minutes, args.side, args.everyReading,
                       args.mallocTrim, "side " + std::to_string(args.side) + " (own process): ");
  qovix::rtc::useFileAudioDevice(nullptr);
  qovix::platform::setContextProvider(nullptr);
  spdlog::shutdown();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parseArguments(argc, argv, &args)) return 2;
  qovix::rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  if (args.side >= 0) return runChild(argc, argv, args);
  qovix::testing::JoinStandIns servers;
  if (!servers.start()) {
    std::fprintf(stderr, "the stand-ins did not start\n");
    return 1;
  }
  char pattern[] = "/tmp/qovix_call_soak_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const std::string folder = pattern;
  auto provider = std::make_shared<qovix::platform::LinuxContextProvider>();
  provider->setFolders(folder, folder, "");
  qovix::platform::setContextProvider(provider);
  // A sound card that plays out, so that each engine's audio frame
  // observer hears the other's tone.
  webrtc::FileAudioDeviceConfig device = soakSoundCard();
  qovix::rtc::useFileAudioDevice(&device);
  bool ok = true;
  if (args.splitProcesses) {
    qovix::testing::PeerProcess child;
    std::vector<std::string> child_argv = {argv[0], "--side=1",
                                           "--minutes=" + std::to_string(args.minutes),
                                           "--folder=" + folder + "/side1"};
    if (args.everyReading) child_argv.push_back("--every-reading");
    if (args.mallocTrim) child_argv.push_back("--malloc-trim");
    ok = qovix::testing::appendStandInArguments(servers, folder + "/ca.pem", &child_argv) &&
         child.start(child_argv);
    if (!ok) std::fprintf(stderr, "the second engine's process did not start\n");
    ok = ok && soak(&servers, folder, args.minutes, 0, args.everyReading, args.mallocTrim,
                    "side 0 (with the stand-ins): ");
    // The child ends its call a few seconds after this side did.
    const int child_status = child.wait(std::chrono::minutes(2));
    std::printf("%s", child.output().c_str());
    if (child_status != 0) {
      std::fprintf(stderr, "the second engine's process answered %d: %s\n", child_status,
                   child.errorOutput().c_str());
      ok = false;
    }
  } else {
    ok = soak(&servers, folder, args.minutes, -1, args.everyReading, args.mallocTrim, "");
  }
  qovix::rtc::useFileAudioDevice(nullptr);
  qovix::platform::setContextProvider(nullptr);
  spdlog::shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  servers.stop();
  return ok ? 0 : 1;
}
