// The event log of SDK calls whose send side runs the media engine's
// congestion controller: call A sends a moving picture over an in-process
// wire to call B, whose transport-wide feedback travels back, while an
// output is attached to the manager's log. What the controller decided
// (probe clusters, probe results, the delay-based and loss-based estimates)
// is written to the output and reads back with protoc.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "logging/rtc_event_log/rtc_event_log.pb.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "sek_sdk/src/engine_adapter/engine/call_loop_test_support.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/media_engine_fakes/file_event_log_output.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

using testing::LoopCall;
using testing::LoopWire;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 15;
constexpr int32_t kStartBps = 150000;
constexpr int32_t kMaxBps = 1500000;
// The congestion controller's built-in controller, fed by transport-wide
// feedback.
constexpr int32_t kBuiltInController = 1;
constexpr int32_t kTransportWideCc = 2;
// Frames pushed at most before giving up: a minute and a half.
constexpr int kFrameLimit = 90 * kFps;

class DiscardingSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame&) override {}
};

// The file output of the tests, which also notes the estimator records it
// was given, so that the loop can run until they came.
class WatchedFileOutput final : public webrtc::EventLogOutput {
 public:
  struct Seen {
    std::atomic<bool> probe_result{false};
    std::atomic<bool> delay_estimate{false};
  };
  WatchedFileOutput(const std::string& path, Seen* seen) : file_(path, 64 << 20), seen_(seen) {}
  bool IsOpen() const override { return file_.IsOpen(); }
  bool Write(const std::string& bytes) override {
    webrtc::rtclog::EventStream stream;
    if (stream.ParseFromString(bytes)) {
      for (const webrtc::rtclog::Event& event : stream.events()) {
        if (event.has_probe_outcome()) seen_->probe_result.store(true);
        if (event.has_delay_bwe()) seen_->delay_estimate.store(true);
      }
    }
    return file_.Write(bytes);
  }

 private:
  qovix::testing::FileEventLogOutput file_;
  Seen* const seen_;
};

// One record of protoc's text form of an EventStream: its kind and its
// payload's numbers by field name.
struct Record {
  std::string kind;
  int64_t time_us = -1;
  std::multimap<std::string, int64_t> numbers;
};

std::vector<Record> parseRecords(const std::string& text) {
  std::vector<Record> records;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line.erase(0, line.find_first_not_of(' '));
    if (line == "events {") {
      records.emplace_back();
      continue;
    }
    const size_t colon = line.find(": ");
    if (records.empty() || colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (name == "event_kind") {
      records.back().kind = value;
    } else if (name == "time_us") {
      records.back().time_us = std::stoll(value);
    } else if (!value.empty() &&
               (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) {
      records.back().numbers.emplace(name, std::stoll(value));
    }
  }
  return records;
}

class CallEventLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() { VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr); }
};

TEST_F(CallEventLogTest, TheSendSideControllersDecisionsAreWritten) {
  qovix::testing::ScopedTempDir folder("qovix_call_event_log");
  const std::string path = folder.path() + "/call_event_log.pb";
  int encoder_target_bps = 0;
  WatchedFileOutput::Seen seen;
  {
    MediaEngineManagerImpl manager;
    MediaEngineConfig config;
    config.enableAudioProcessing = false;  // no device
    ASSERT_EQ(manager.initialize(config), 0);
    webrtc::RtcEventLog* log = manager.eventLog();
    ASSERT_NE(log, nullptr);
    // Attached before the calls: the log writes what their controllers do
    // from the first probe on.
    ASSERT_TRUE(log->StartLogging(std::make_unique<WatchedFileOutput>(path, &seen)));

    LoopCall a(&manager, kStartBps, kMaxBps, kBuiltInController);
    LoopCall b(&manager, kStartBps, kMaxBps, kBuiltInController);
    ASSERT_NE(a.builder, nullptr);
    ASSERT_NE(b.builder, nullptr);
    LoopWire forward(&b, true);
    LoopWire back(&a, true);
    DiscardingSink renderer;
    auto decoder = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
    decoder->setRenderer(&renderer);
    decoder->setRtcpOutput(&back);
    decoder->start();  // a receiver node sends RTCP only while started
    ReceivePipelineParams receive;
    receive.remoteSsrc = 0x1001;
    receive.localSsrc = 0x2002;
    receive.builder = b.builder;
    receive.ccType = kTransportWideCc;
    ASSERT_EQ(decoder->createReceivePipeline(receive), 0);

    auto source = std::make_shared<qovix::testing::CountingNode>(nullptr, nullptr);
    source->start();
    auto encoder = std::make_shared<VideoEncoderNode>(nullptr, 0);
    encoder->setSources({source});
    encoder->setTransport(&forward);
    EncoderNodeConfiguration encoding;
    encoding.width = kWidth;
    encoding.height = kHeight;
    encoding.frameRate = kFps;
    encoding.bitrate = kMaxBps;
    ASSERT_EQ(encoder->feedEncoderConfig(encoding), 0);
    SendPipelineParams send;
    send.builder = a.builder;
    send.ccType = kTransportWideCc;
    ASSERT_EQ(encoder->createSendPipeline(send), 0);
    ASSERT_NE(encoder->sendStream(0), nullptr);
    if (encoder->ssrc(0) != receive.remoteSsrc) {
      receive.remoteSsrc = encoder->ssrc(0);
      ASSERT_EQ(decoder->createReceivePipeline(receive), 0);
    }
    // The source's own clock: one frame every 1/15 s, until the feedback
    // raised the target the encoder is given and the output was handed a
    // probe result and a delay-based estimate.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrameLimit && (encoder_target_bps <= kStartBps ||
                                        !seen.probe_result.load() || !seen.delay_estimate.load());
         ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kFps));
      source->OnFrame(qovix::testing::movingPicture(i, kWidth, kHeight, kFps));
      encoder_target_bps = encoder->sendStream(0)->getStats().target_media_bitrate_bps;
    }
    EXPECT_TRUE(forward.drain());
    EXPECT_TRUE(back.drain());
    encoder->destroySendPipeline();
    decoder->destroyReceivePipeline();
    decoder->stop();
    log->StopLogging();
  }
  ASSERT_GT(encoder_target_bps, kStartBps) << "the feedback never raised the target";

  qovix::testing::ProtocCli protoc(QOVIX_SOURCE_ROOT "/media_engine2/webrtc/logging/rtc_event_log",
                                   "rtc_event_log.proto");
  const qovix::testing::ProtocRun run =
      protoc.decode("webrtc.rtclog.EventStream", qovix::testing::readWholeFile(path));
  ASSERT_TRUE(run.ok) << run.error;
  const std::vector<Record> records = parseRecords(run.output);
  std::map<std::string, int> counts;
  for (const Record& record : records) ++counts[record.kind];
  const std::string described = ::testing::PrintToString(counts);

  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().kind, "EK_LOG_BEGIN");
  EXPECT_EQ(records.back().kind, "EK_LOG_FINISH");
  // Probing starts above the start rate; every result names a cluster the
  // prober created (both calls number theirs from 0).
  std::set<int64_t> clusters;
  for (const Record& record : records) {
    if (record.kind != "EK_PROBE_CLUSTER") continue;
    ASSERT_EQ(record.numbers.count("id"), 1u);
    ASSERT_EQ(record.numbers.count("bitrate_bps"), 1u);
    EXPECT_GT(record.numbers.find("bitrate_bps")->second, kStartBps);
    clusters.insert(record.numbers.find("id")->second);
  }
  EXPECT_FALSE(clusters.empty()) << described;
  int results = 0;
  for (const Record& record : records) {
    if (record.kind != "EK_PROBE_RESULT") continue;
    ++results;
    ASSERT_EQ(record.numbers.count("id"), 1u);
    EXPECT_EQ(clusters.count(record.numbers.find("id")->second), 1u);
  }
  EXPECT_GT(results, 0) << described;
  // The delay-based estimates, and the loss-based estimate that is the
  // controller's target: it went past the start rate as the encoder's did.
  EXPECT_GT(counts["EK_DELAY_BWE"], 0) << described;
  int64_t highest_target = 0;
  for (const Record& record : records) {
    if (record.kind != "EK_LOSS_BWE") continue;
    ASSERT_EQ(record.numbers.count("estimate_bps"), 1u);
    highest_target = std::max(highest_target, record.numbers.find("estimate_bps")->second);
  }
  EXPECT_GT(highest_target, kStartBps) << described;
  // Written in time order, though the calls' threads made the records.
  for (size_t i = 1; i < records.size(); ++i) {
    ASSERT_LE(records[i - 1].time_us, records[i].time_us) << "record " << i << " " << described;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
