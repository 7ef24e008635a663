// The application's pushVideoFrame of 720p I420 frames through the channel
// manager (its copy-on-write sender table, the proxy's checks and the
// connection's frame sender) while the major worker is kept busy, against
// the same frames handed straight to a frame sender of the same kind. The
// 99th percentile of each call's time over 1000 pushes of each, the two
// alternating push by push.
//
// Prints "ratio push_video_p99_vs_direct <manager p99 / direct p99> goal <= 2.0".
// A push that waited for the major worker would take about the length of
// the busy worker's tasks (2 ms each) instead, and would block: the pushes
// that made a voluntary context switch are counted beside the figures, which
// tells a wait from the preemption of a loaded machine.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace {

using qovix::rtc::ChannelManager;
using qovix::rtc::ChannelMediaOptions;
using qovix::rtc::IChannelConnection;
using qovix::rtc::JoinChannelArgs;
using qovix::rtc::channel_test::FakeChannelConnection;
using qovix::rtc::channel_test::RecordingHandler;
using qovix::rtc::channel_test::TrackManagerHolder;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Pushes of each side; the 99th percentile is then the tenth-worst.
constexpr int kPushes = 1000;

double p99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

// The calling thread's voluntary context switches so far: a push that
// blocks (a lock held elsewhere, a synchronous call to a worker) adds one;
// being preempted by a busy machine does not.
long voluntarySwitches() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

struct Timing {
  double micros = 0;
  long blocked = 0;
};

template <typename Push>
Timing timed(const Push& push) {
  const long switches = voluntarySwitches();
  const auto start = std::chrono::steady_clock::now();
  push();
  Timing timing;
  timing.micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  timing.blocked = voluntarySwitches() - switches;
  return timing;
}

}  // namespace

int main() {
  qovix::commons::initUtilities();
  int failures = 0;
  double ours_p99 = 0;
  double direct_p99 = 0;
  int ours_blocked = 0;
  int direct_blocked = 0;
  {
    auto tracks = std::make_unique<TrackManagerHolder>();
    std::shared_ptr<FakeChannelConnection> connection;
    ChannelManager manager(
        [&connection](const qovix::rtc::RtcConnectionConfigurationEx&) {
          connection = std::make_shared<FakeChannelConnection>(5);
          return std::shared_ptr<IChannelConnection>(connection);
        },
        tracks->manager.get(), nullptr);
    RecordingHandler handler;
    qovix::rtc::conn_id_t id = 0;
    JoinChannelArgs args;
    args.isMainChannel = true;
    args.channelId = "room";
    args.uid = 1001;
    args.eventHandler = &handler;
    args.connectionId = &id;
    args.options.clientRoleType = 1;
    args.options.publishCustomVideo = true;
    if (!manager.createConnection(args).isOk() || !manager.doJoinChannel(args).isOk()) {
      std::printf("the manager did not join\n");
      return 1;
    }
    connection->setState(3);
    manager.earMonitorConnectionId();  // the pushes see the connected state
    qovix::qovix_refptr<qovix::rtc::IVideoFrameSender> direct =
        tracks->factory->createVideoFrameSender();

    std::vector<uint8_t> i420(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 100);
    qovix::util::ExternalVideoFrame frame;
    frame.buffer = i420.data();
    frame.stride = kWidth;
    frame.height = kHeight;

    // The major worker busy with 2 ms tasks, one after the other.
    std::shared_ptr<qovix::commons::BaseWorker> major = qovix::commons::majorWorker();
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    std::thread loader([&] {
      while (!stop.load()) {
        if (queued.load() < 4) {
          queued.fetch_add(1);
          major->asyncCall(QOVIX_FROM_HERE, [&queued] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
            while (std::chrono::steady_clock::now() < until) {
            }
            queued.fetch_sub(1);
          });
        }
        std::this_thread::yield();
      }
    });
    std::vector<double> ours;
    std::vector<double> straight;
    // The two sides alternate push by push, each going first in turn, so
    // that both see the same moments of a busy machine.
    // One timed push of a side, its time and whether it blocked recorded.
    const auto push_timed = [&](auto&& push, std::vector<double>& samples, int& blocked) {
      const Timing t = timed([&] {
        if (push() != 0) ++failures;
      });
      samples.push_back(t.micros);
      blocked += t.blocked != 0 ? 1 : 0;
    };
    const auto push_ours = [&] {
      push_timed([&] { return manager.pushVideoFrame(frame, 0).result(); }, ours, ours_blocked);
    };
    const auto push_direct = [&] {
      push_timed([&] { return direct->sendVideoFrame(frame); }, straight, direct_blocked);
    };
    for (int i = 0; i < kPushes; ++i) {
      if (i % 2 == 0) {
        push_ours();
        push_direct();
      } else {
        push_direct();
        push_ours();
      }
    }
    stop.store(true);
    loader.join();
    major->flushTasks(QOVIX_FROM_HERE);
    ours_p99 = p99(ours);
    direct_p99 = p99(straight);
    direct = nullptr;
  }
  qovix::commons::uninitUtilities();
  std::printf("pushVideoFrame 720p p99 %.1f us through the manager, %.1f us direct (%d failed)\n",
              ours_p99, direct_p99, failures);
  std::printf(
      "pushes that blocked (a voluntary context switch): %d through the manager, %d direct, "
      "of %d each\n",
      ours_blocked, direct_blocked, kPushes);
  if (failures != 0 || direct_p99 <= 0) return 1;
  std::printf("ratio push_video_p99_vs_direct %.2f goal <= 2.0\n", ours_p99 / direct_p99);
  return 0;
}
