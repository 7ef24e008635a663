// The media engine's event log during a call between two SDK connections
// (through the access-point, gateway and relay stand-ins, with the real
// media makers): an output attached to the engine's log while both sides
// send tones and video, read back with protoc. Kept out of the
// ThreadSanitizer set for the same reason as two_engine_video_test.cc.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/media_engine_fakes/file_event_log_output.h"
#include "testing/protoc/protoc_cli.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

// One event of the decoded stream: its kind, time and the values of its
// payload's fields by name (nested ones too, in text order).
struct DecodedEvent {
  std::string kind;
  int64_t time_us = -1;
  std::multimap<std::string, std::string> fields;

  std::vector<std::string> values(const std::string& name) const {
    std::vector<std::string> found;
    const auto range = fields.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
    return found;
  }
};

// Reads protoc's text form of an EventStream: each block at the top level
// is one event.
std::vector<DecodedEvent> parseEvents(const std::string& text) {
  std::vector<DecodedEvent> events;
  int depth = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line = line.substr(first);
    if (line == "}") {
      --depth;
      continue;
    }
    if (line.back() == '{') {
      if (depth == 0) events.emplace_back();
      ++depth;
      continue;
    }
    const size_t colon = line.find(": ");
    if (events.empty() || colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    DecodedEvent& event = events.back();
    if (depth == 1 && name == "event_kind") {
      event.kind = value;
    } else if (depth == 1 && name == "time_us") {
      event.time_us = std::stoll(value);
    } else {
      event.fields.emplace(name, value);
    }
  }
  return events;
}

// The bytes of protoc's quoted text form of a bytes field.
std::string unquote(const std::string& quoted) {
  std::string bytes;
  if (quoted.size() < 2) return bytes;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 2 >= quoted.size()) {
      bytes.push_back(quoted[i]);
      continue;
    }
    const char c = quoted[++i];
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int k = 0; k < 3 && i < quoted.size() - 1 && quoted[i] >= '0' && quoted[i] <= '7';
           ++k, ++i) {
        value = value * 8 + (quoted[i] - '0');
      }
      --i;
      bytes.push_back(static_cast<char>(value));
    } else {
      bytes.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    }
  }
  return bytes;
}

uint32_t rtpSsrc(const DecodedEvent& event) {
  const std::vector<std::string> packets = event.values("packet_bytes");
  if (packets.empty()) return 0;
  const std::string bytes = unquote(packets[0]);
  if (bytes.size() < 12) return 0;
  uint32_t ssrc = 0;
  for (size_t k = 8; k < 12; ++k) ssrc = (ssrc << 8) | static_cast<uint8_t>(bytes[k]);
  return ssrc;
}

void addNumbers(const DecodedEvent& event, const char* name, std::set<uint32_t>* into) {
  for (const std::string& value : event.values(name)) {
    into->insert(static_cast<uint32_t>(std::stoul(value)));
  }
}

class TwoEngineEventLogTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 3 * kVideoFps;

  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }

  void SetUp() override {
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path(), "m2-event-log-app", true);
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    video_.reset();
    tones_.reset();
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_m2_event_log"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ToneExchange> tones_;
  std::unique_ptr<VideoExchange> video_;
};

TEST_F(TwoEngineEventLogTest, TheEngineLogRecordsTheCallsStreamsAndPackets) {
  auto manager = std::dynamic_pointer_cast<rtc::MediaEngineManagerImpl>(
      rtc::RtcGlobals::instance().mediaEngineManager());
  ASSERT_NE(manager, nullptr);
  webrtc::RtcEventLog* log = manager->eventLog();
  ASSERT_NE(log, nullptr);

  tones_ = std::make_unique<ToneExchange>(service_->service());
  video_ = std::make_unique<VideoExchange>(service_->service());
  ASSERT_EQ(tones_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(video_->prepare(tones_.get(), folder_.path(), kFrames), "");
  ASSERT_EQ(tones_->joinAndPublish(kChannel), "");
  ASSERT_EQ(video_->publish(), "");
  // Attached after the join: the log first writes the configurations it
  // kept, then each event as it comes.
  const std::string path = folder_.path() + "/engine_event_log.pb";
  ASSERT_TRUE(log->StartLogging(std::make_unique<FileEventLogOutput>(path, 64 << 20)));
  video_->run(nullptr);
  EXPECT_TRUE(tones_->run(std::chrono::seconds(30), nullptr)) << "the tones were not heard";
  log->StopLogging();

  ProtocCli protoc(QOVIX_SOURCE_ROOT "/media_engine2/webrtc/logging/rtc_event_log",
                   "rtc_event_log.proto");
  const ProtocRun run = protoc.decode("webrtc.rtclog.EventStream", readWholeFile(path));
  ASSERT_TRUE(run.ok) << run.error;
  const std::vector<DecodedEvent> events = parseEvents(run.output);
  ASSERT_GE(events.size(), 2u);
  std::map<std::string, int> counts;
  for (const DecodedEvent& event : events) ++counts[event.kind];
  const auto described = ::testing::PrintToString(counts);

  // One start record first and one end record last.
  EXPECT_EQ(events.front().kind, "EK_LOG_BEGIN");
  EXPECT_EQ(events.back().kind, "EK_LOG_FINISH");
  EXPECT_EQ(counts["EK_LOG_BEGIN"], 1) << described;
  EXPECT_EQ(counts["EK_LOG_FINISH"], 1) << described;
  // Times never decrease, though the producers stamp their events on many
  // threads and the configurations kept from the join are older than the
  // start.
  int backwards = 0;
  std::string first_backwards;
  for (size_t i = 0; i < events.size(); ++i) {
    ASSERT_GE(events[i].time_us, 0) << events[i].kind;
    if (i == 0 || events[i - 1].time_us <= events[i].time_us) continue;
    if (backwards++ == 0) {
      first_backwards = "event " + std::to_string(i) + ": " + events[i - 1].kind + " at " +
                        std::to_string(events[i - 1].time_us) + " then " + events[i].kind + " at " +
                        std::to_string(events[i].time_us);
    }
  }
  EXPECT_EQ(backwards, 0) << first_backwards;

  // Each side's call created an audio and a video stream of each direction.
  for (const char* kind : {"EK_AUDIO_SEND_CONFIG", "EK_AUDIO_RECV_CONFIG", "EK_VIDEO_SEND_CONFIG",
                           "EK_VIDEO_RECV_CONFIG"}) {
    EXPECT_GE(counts[kind], 2) << kind << " in " << described;
  }
  std::set<uint32_t> audio_receive, video_receive, sending, video_sending;
  for (const DecodedEvent& event : events) {
    if (event.kind == "EK_AUDIO_RECV_CONFIG") addNumbers(event, "remote_ssrc", &audio_receive);
    if (event.kind == "EK_VIDEO_RECV_CONFIG") {
      addNumbers(event, "remote_ssrc", &video_receive);
      addNumbers(event, "rtx_ssrc", &video_receive);
    }
    if (event.kind == "EK_AUDIO_SEND_CONFIG") addNumbers(event, "ssrc", &sending);
    if (event.kind == "EK_VIDEO_SEND_CONFIG") {
      addNumbers(event, "ssrcs", &sending);
      addNumbers(event, "ssrcs", &video_sending);
      addNumbers(event, "rtx_ssrcs", &sending);
    }
  }

  // Every packet and played frame belongs to a stream a configuration names,
  // and every receive stream got packets.
  std::map<uint32_t, int> received, sent;
  int rtcp_in = 0, played = 0;
  for (const DecodedEvent& event : events) {
    const std::vector<std::string> incoming = event.values("is_incoming");
    if (event.kind == "EK_RTP") {
      ASSERT_EQ(incoming.size(), 1u);
      const uint32_t ssrc = rtpSsrc(event);
      if (incoming[0] == "true") {
        EXPECT_TRUE(audio_receive.count(ssrc) + video_receive.count(ssrc) > 0) << ssrc;
        ++received[ssrc];
      } else {
        EXPECT_EQ(sending.count(ssrc), 1u) << ssrc;
        ++sent[ssrc];
      }
    } else if (event.kind == "EK_RTCP") {
      ASSERT_EQ(incoming.size(), 1u);
      if (incoming[0] == "true") ++rtcp_in;
    } else if (event.kind == "EK_PLAYOUT") {
      std::set<uint32_t> ssrc;
      addNumbers(event, "ssrc", &ssrc);
      ASSERT_EQ(ssrc.size(), 1u);
      EXPECT_EQ(audio_receive.count(*ssrc.begin()), 1u) << *ssrc.begin();
      ++played;
    }
  }
  for (const std::set<uint32_t>* streams : {&audio_receive, &video_receive}) {
    int with_packets = 0;
    for (uint32_t ssrc : *streams) with_packets += received.count(ssrc) > 0 ? 1 : 0;
    EXPECT_GE(with_packets, 2) << described;
  }
  // Audio, and each side's video send stream.
  EXPECT_FALSE(sent.empty()) << described;
  int video_sent = 0;
  for (uint32_t ssrc : video_sending) video_sent += sent.count(ssrc) > 0 ? 1 : 0;
  EXPECT_GE(video_sent, 2) << described;
  EXPECT_GT(rtcp_in, 0) << described;
  EXPECT_GT(played, 0) << described;
}

}  // namespace
}  // namespace testing
}  // namespace qovix
