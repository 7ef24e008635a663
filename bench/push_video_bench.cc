// The application's pushVideoFrame of 720p I420 frames through the channel
// manager (its copy-on-write sender table, the proxy's checks and the
// connection's frame sender) while the major worker is kept busy, against
// the same frames handed straight to a frame sender of the same kind. The
// 99th percentile of each call's time over rounds that alternate the two.
//
// Prints "ratio push_video_p99_vs_direct <manager p99 / direct p99> goal <= 2.0".
// A push that waited for the major worker would take about the length of
// the busy worker's tasks (2 ms each) instead.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/utilities_context.h"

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
constexpr int kRounds = 6;
constexpr int kPushesPerRound = 30;

double p99(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

template <typename Push>
double timed(const Push& push) {
  const auto start = std::chrono::steady_clock::now();
  push();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main() {
  qovix::commons::initUtilities();
  int failures = 0;
  double ours_p99 = 0;
  double direct_p99 = 0;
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
    if (manager.createConnection(args) != 0 || manager.doJoinChannel(args) != 0) {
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
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kPushesPerRound; ++i) {
        ours.push_back(timed([&] {
          if (manager.pushVideoFrame(frame, 0) != 0) ++failures;
        }));
      }
      for (int i = 0; i < kPushesPerRound; ++i) {
        straight.push_back(timed([&] {
          if (direct->sendVideoFrame(frame) != 0) ++failures;
        }));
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
  if (failures != 0 || direct_p99 <= 0) return 1;
  std::printf("ratio push_video_p99_vs_direct %.2f goal <= 2.0\n", ours_p99 / direct_p99);
  return 0;
}
