#include "media_engine2/webrtc/logging/rtc_event_log/encoder/rtc_event_log_encoder_legacy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "logging/rtc_event_log/rtc_event_log.pb.h"
#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/stream_config_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "testing/protoc/protoc_cli.h"

namespace webrtc {
namespace {

// Events built under it carry time_us 0, as the stream goldens have.
class ZeroClock : public rtc::ClockSource {
 public:
  ZeroClock() : previous_(rtc::SetClockForTesting(this)) {}
  ~ZeroClock() override { rtc::SetClockForTesting(previous_); }
  int64_t NowNanos() const override { return 0; }

 private:
  const rtc::ClockSource* const previous_;
};

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// One RTCP block: version 2, `type`, `words` 32-bit words of body filled
// with `fill`.
std::string RtcpBlock(uint8_t type, uint16_t words, uint8_t fill = 0x11) {
  std::string block =
      Bytes({0x81, type, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words & 0xFF)});
  block.append(size_t{words} * 4, static_cast<char>(fill));
  return block;
}

qovix::testing::ProtocCli Protoc() {
  return qovix::testing::ProtocCli(QOVIX_SOURCE_ROOT "/media_engine2/webrtc/logging/rtc_event_log",
                                   "rtc_event_log.proto");
}

// protoc's text form on one line.
std::string OneLine(const std::string& text) {
  std::string line;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == ' ') {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

TEST(RtcEventLogEncoderLegacyTest, RecordGoldens) {
  ZeroClock clock;
  RtcEventLogEncoderLegacy encoder;
  EXPECT_EQ(Hex(encoder.EncodeStartRecord(0)), "0A 04 08 00 10 01");
  EXPECT_EQ(Hex(encoder.EncodeEndRecord(0)), "0A 04 08 00 10 02");
  EXPECT_EQ(Hex(encoder.EncodeEvent(LogEventAudioPlayout(1))), "0A 08 08 00 10 05 2A 02 10 01");
  // Stamped with a given time in place of the event's own.
  EXPECT_EQ(Hex(encoder.EncodeEventAt(LogEventAudioPlayout(1), 300)),
            "0A 09 08 AC 02 10 05 2A 02 10 01");
  // A payload with no field set is still present (field 16, length 0).
  EXPECT_EQ(Hex(encoder.EncodeEvent(LogEventNetworkAdaptation(nullptr))),
            "0A 07 08 00 10 10 82 01 00");

  LogEventHistory history;
  EXPECT_EQ(encoder.EncodeEvents(history.begin(), history.end()), "");
  history.push_back(std::make_unique<LogEventAudioPlayout>(1));
  history.push_back(nullptr);  // skipped with a warning
  history.push_back(std::make_unique<LogEventAlrState>(false));
  const std::string run = encoder.EncodeEvents(history.begin(), history.end());
  EXPECT_EQ(run, encoder.EncodeEvent(*history[0]) + encoder.EncodeEvent(*history[2]));
  // Records concatenate into one stream.
  rtclog::EventStream stream;
  ASSERT_TRUE(stream.ParseFromString(run));
  ASSERT_EQ(stream.events_size(), 2);
  EXPECT_EQ(stream.events(0).event_kind(), rtclog::Event::EK_PLAYOUT);
  EXPECT_EQ(stream.events(1).event_kind(), rtclog::Event::EK_ALR);
  EXPECT_TRUE(stream.events(1).alr().has_in_alr());
}

TEST(RtcEventLogEncoderLegacyTest, RtcpBlockWalk) {
  const std::string rr = RtcpBlock(201, 7);
  const std::string sdes = RtcpBlock(202, 2);
  const std::string feedback = RtcpBlock(205, 4, 0x22);
  const std::string app = RtcpBlock(204, 3);
  // A receiver report with 4 bytes of padding, counted in its length.
  std::string padded = RtcpBlock(201, 2);
  padded[0] = static_cast<char>(0xA1);
  padded.back() = 4;
  std::string bad_version = RtcpBlock(200, 1);
  bad_version[0] = 0x41;
  std::string too_long = RtcpBlock(200, 6);
  too_long.resize(12);
  std::string zero_padding = RtcpBlock(200, 1, 0);
  zero_padding[0] = static_cast<char>(0xA0);
  std::string big_padding = RtcpBlock(200, 1, 9);
  big_padding[0] = static_cast<char>(0xA0);
  // 300 bytes each: five fill the 1500-byte working buffer.
  const std::string big = RtcpBlock(200, 74);
  const struct {
    const char* name;
    std::string packet;
    std::string logged;
  } cases[] = {
      {"empty", "", ""},
      {"rr sdes feedback", rr + sdes + feedback, rr + feedback},
      {"malformed second block", rr + bad_version + feedback, rr},
      {"block longer than the packet", too_long, ""},
      {"last block longer than the packet", rr + too_long, rr},
      {"trailing bytes", rr + "\x81", rr},
      {"app and sdes only", app + sdes, ""},
      {"padding kept", padded + feedback, padded + feedback},
      {"zero padding", zero_padding + rr, ""},
      {"padding beyond body", big_padding + rr, ""},
      {"every logged type",
       RtcpBlock(195, 1) + RtcpBlock(200, 1) + RtcpBlock(203, 1) + RtcpBlock(206, 1) +
           RtcpBlock(207, 1) + RtcpBlock(199, 1),
       RtcpBlock(195, 1) + RtcpBlock(200, 1) + RtcpBlock(203, 1) + RtcpBlock(206, 1) +
           RtcpBlock(207, 1)},
      {"over the working buffer", big + big + big + big + big + big + RtcpBlock(201, 0),
       big + big + big + big + big},
      {"buffer filled exactly, later blocks checked",
       big + big + big + big + RtcpBlock(200, 73) + big + RtcpBlock(203, 0),
       big + big + big + big + RtcpBlock(200, 73) + RtcpBlock(203, 0)},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.packet.data());
    EXPECT_EQ(Hex(RtcEventLogEncoderLegacy::LoggedRtcpBlocks(data, c.packet.size())), Hex(c.logged))
        << c.name;
  }
}

std::unique_ptr<EventLogStreamConfig> Config(uint32_t local, uint32_t remote, uint32_t rtx) {
  auto config = std::make_unique<EventLogStreamConfig>();
  config->local_ssrc = local;
  config->remote_ssrc = remote;
  config->rtx_ssrc = rtx;
  config->extensions.push_back({"urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1, true});
  return config;
}

RtpPacket MakeRtpPacket() {
  RtpPacket packet;
  packet.SetPayloadType(96);
  packet.SetSequenceNumber(0x0102);
  packet.SetTimestamp(0x03040506);
  packet.SetSsrc(0x0708090A);
  uint8_t* payload = packet.AllocatePayload(2);
  payload[0] = 'h';
  payload[1] = 'i';
  return packet;
}

TEST(RtcEventLogEncoderLegacyTest, EveryKindReadsBackWithProtoc) {
  ZeroClock clock;
  const RtpPacket rtp = MakeRtpPacket();
  // The packet's bytes as protoc's text form escapes them.
  const std::string rtp_text =
      "length: 14 packet_bytes: \"\\200`\\001\\002\\003\\004\\005\\006\\007"
      "\\010\\t\\nhi\"";
  const std::string rr = RtcpBlock(201, 1, 'a');
  const std::string rr_text = "\"\\201\\311\\000\\001aaaa\"";

  auto video_recv = Config(11, 22, 33);
  video_recv->rtcp_mode = EventLogStreamConfig::kRtcpCompound;
  video_recv->remb = true;
  video_recv->codecs.push_back({"VP8", 96, 0});
  video_recv->codecs.push_back({"H264", 100, 101});
  auto video_send = Config(44, 0, 0);
  video_send->codecs.push_back({"H264", 100, 0});
  auto adaptation = std::make_unique<AudioNetworkAdaptationSettings>();
  adaptation->bitrate_bps = 32000;
  adaptation->enable_dtx = false;

  std::vector<std::unique_ptr<LogEvent>> events;
  std::vector<std::string> expected;
  const auto add = [&](std::unique_ptr<LogEvent> event, const std::string& text) {
    events.push_back(std::move(event));
    expected.push_back("events { time_us: 0 " + text + " }");
  };
  add(std::make_unique<LogEventAlrState>(false), "event_kind: EK_ALR alr { in_alr: false }");
  add(std::make_unique<LogEventNetworkAdaptation>(std::move(adaptation)),
      "event_kind: EK_NETWORK_ADAPTATION network_adaptation { setting_int_1: 32000 "
      "setting_flag_2: false }");
  add(std::make_unique<LogEventAudioPlayout>(0xFFFFFFFF),
      "event_kind: EK_PLAYOUT playout { ssrc: 4294967295 }");
  add(std::make_unique<LogEventAudioRecvConfig>(Config(1, 2, 3)),
      "event_kind: EK_AUDIO_RECV_CONFIG audio_recv_config { remote_ssrc: 2 local_ssrc: 1 "
      "header_extensions { uri: \"urn:ietf:params:rtp-hdrext:ssrc-audio-level\" id: 1 } }");
  add(std::make_unique<LogEventAudioSendConfig>(Config(5, 6, 7)),
      "event_kind: EK_AUDIO_SEND_CONFIG audio_send_config { ssrc: 5 header_extensions { uri: "
      "\"urn:ietf:params:rtp-hdrext:ssrc-audio-level\" id: 1 } }");
  add(std::make_unique<LogEventDelayBwe>(-1, 2),
      "event_kind: EK_DELAY_BWE delay_bwe { estimate_bps: -1 detector_state: DETECTOR_OVERUSING }");
  add(std::make_unique<LogEventDelayBwe>(1000, 7),
      "event_kind: EK_DELAY_BWE delay_bwe { estimate_bps: 1000 detector_state: DETECTOR_NORMAL }");
  add(std::make_unique<LogEventLossBwe>(250000, 255, 40),
      "event_kind: EK_LOSS_BWE loss_bwe { estimate_bps: 250000 loss_fraction: 255 "
      "packet_count: 40 }");
  add(std::make_unique<LogEventIcePairConfig>(2, 9, 1, 4, 5, 2, 0, 1, 7),
      "event_kind: EK_ICE_PAIR_CONFIG ice_pair_config { config_type: CONFIG_UPDATED "
      "candidate_pair_id: 9 attribute_3: A3_VALUE_0 attribute_4: A4_VALUE_3 attribute_5: "
      "A5_VALUE_4 attribute_6: A6_VALUE_1 attribute_7: A7_UNKNOWN attribute_8: A8_VALUE_0 "
      "attribute_9: A9_UNKNOWN }");
  add(std::make_unique<LogEventIcePair>(4, 12),
      "event_kind: EK_ICE_PAIR_EVENT ice_pair_event { event_type: EVENT_UNKNOWN "
      "candidate_pair_id: 12 }");
  add(std::make_unique<LogEventProbeCluster>(3, 900000, 5, 6000),
      "event_kind: EK_PROBE_CLUSTER probe_cluster { id: 3 bitrate_bps: 900000 min_packets: 5 "
      "min_bytes: 6000 }");
  add(std::make_unique<LogEventProbeFailure>(3, LogEventProbeFailure::kInvalidSendReceiveRatio),
      "event_kind: EK_PROBE_RESULT probe_outcome { id: 3 result: "
      "PROBE_RECEIVE_SEND_RATIO_TOO_HIGH }");
  add(std::make_unique<LogEventProbeSuccess>(4, 1200000),
      "event_kind: EK_PROBE_RESULT probe_outcome { id: 4 result: PROBE_SUCCESS bitrate_bps: "
      "1200000 }");
  add(std::make_unique<LogEventRtcpIn>(reinterpret_cast<const uint8_t*>(rr.data()), rr.size()),
      "event_kind: EK_RTCP rtcp { is_incoming: true data: " + rr_text + " }");
  add(std::make_unique<LogEventRtcpOut>(nullptr, 0),
      "event_kind: EK_RTCP rtcp { is_incoming: false data: \"\" }");
  add(std::make_unique<LogEventRtpIn>(rtp),
      "event_kind: EK_RTP rtp { is_incoming: true " + rtp_text + " }");
  add(std::make_unique<LogEventRtpOut>(rtp, -1),
      "event_kind: EK_RTP rtp { is_incoming: false " + rtp_text + " }");
  add(std::make_unique<LogEventRtpOut>(rtp, 0),
      "event_kind: EK_RTP rtp { is_incoming: false " + rtp_text + " probe_id: 0 }");
  add(std::make_unique<LogEventVideoRecvConfig>(std::move(video_recv)),
      "event_kind: EK_VIDEO_RECV_CONFIG video_recv_config { remote_ssrc: 22 local_ssrc: 11 "
      "rtcp_mode: RTCP_MODE_COMPOUND remb: true rtx_maps { payload_type: 100 rtx_config { "
      "rtx_ssrc: 33 rtx_payload_type: 101 } } header_extensions { uri: "
      "\"urn:ietf:params:rtp-hdrext:ssrc-audio-level\" id: 1 } decoders { payload_name: \"VP8\" "
      "payload_type: 96 } decoders { payload_name: \"H264\" payload_type: 100 } }");
  add(std::make_unique<LogEventVideoSendConfig>(std::move(video_send)),
      "event_kind: EK_VIDEO_SEND_CONFIG video_send_config { ssrcs: 44 header_extensions { uri: "
      "\"urn:ietf:params:rtp-hdrext:ssrc-audio-level\" id: 1 } rtx_payload_type: 0 encoder { "
      "payload_name: \"H264\" payload_type: 100 } }");

  RtcEventLogEncoderLegacy encoder;
  std::vector<qovix::testing::ProtocCli::Decoding> decodings;
  for (const auto& event : events) {
    decodings.push_back({"webrtc.rtclog.EventStream", encoder.EncodeEvent(*event)});
  }
  qovix::testing::ProtocCli protoc = Protoc();
  const std::vector<qovix::testing::ProtocRun> runs = protoc.decodeAll(decodings);
  ASSERT_EQ(runs.size(), expected.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i].ok) << runs[i].error;
    EXPECT_EQ(OneLine(runs[i].output), expected[i]) << "event " << i;
  }
  // Every kind of the log is in the table.
  std::vector<bool> seen(18, false);
  for (const auto& event : events) seen[static_cast<size_t>(event->Kind())] = true;
  for (size_t kind = 0; kind < seen.size(); ++kind) EXPECT_TRUE(seen[kind]) << kind;
}

TEST(RtpLogEventsTest, HoldTheWholePacket) {
  RtpPacket packet;
  packet.SetSsrc(1);
  uint8_t* payload = packet.AllocatePayload(100);
  for (int i = 0; i < 100; ++i) payload[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(packet.SetPadding(4));
  ASSERT_EQ(packet.headers_size(), 12u);
  const LogEventRtpIn in(packet);
  EXPECT_EQ(in.length(), 116u);
  EXPECT_EQ(in.probe_cluster_id(), -1);
  const std::unique_ptr<LogEvent> clone = in.Clone();
  const auto& copy = static_cast<const LogEventRtpIn&>(*clone);
  EXPECT_EQ(copy.Kind(), LogEventKind::kRtpIn);
  EXPECT_EQ(copy.time_us, in.time_us);
  EXPECT_EQ(copy.length(), 116u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.packet_data()), copy.length()),
            std::string(reinterpret_cast<const char*>(packet.data()), packet.size()));

  RtcEventLogEncoderLegacy encoder;
  rtclog::EventStream stream;
  ASSERT_TRUE(stream.ParseFromString(encoder.EncodeEvent(LogEventRtpOut(packet, 4))));
  ASSERT_EQ(stream.events_size(), 1);
  const rtclog::RtpPacket& logged = stream.events(0).rtp();
  EXPECT_FALSE(logged.is_incoming());
  EXPECT_EQ(logged.length(), 116u);
  EXPECT_EQ(logged.packet_bytes().size(), 116u);
  EXPECT_EQ(logged.probe_id(), 4);
  EXPECT_FALSE(logged.has_media_kind());
}

}  // namespace
}  // namespace webrtc
