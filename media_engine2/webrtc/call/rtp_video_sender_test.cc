#include "media_engine2/webrtc/call/rtp_video_sender.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakeTransport;
using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

constexpr int kPayloadType = 96;

// The packet router is the only part of the controller the sender needs
// besides the pacer, which these tests bypass.
class FakeTransportController : public RtpTransportControllerSendInterface {
 public:
  rtc::TaskQueue* GetWorkerQueue() override { return nullptr; }
  PacketRouter* packet_router() override { return &router_; }
  TransportFeedbackObserver* transport_feedback_observer() override { return nullptr; }
  RtpPacketSender* packet_sender() override { return nullptr; }
  void RegisterPacketFeedbackObserver(PacketFeedbackObserver*) override {}
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver*) override {}
  void EnablePeriodicAlrProbing(bool) override {}
  RtcpBandwidthObserver* GetBandwidthObserver() override { return nullptr; }
  void SetAllocatedBitrateWithoutFeedback(uint32_t) override {}

 private:
  PacketRouter router_;
};

// What the modules' video halves were told, one journal for all modules.
struct VideoHalfLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
  }
};

class RecordingVideoHalf : public RtpVideoSenderInterface {
 public:
  RecordingVideoHalf(RTPSender* sender, VideoHalfLog* log) : sender_(sender), log_(log) {}

  std::unique_ptr<Payload> CreateVideoPayload(const char* name, int8_t) override {
    VideoPayload video;
    video.video_codec_type = 0;
    return std::make_unique<Payload>(name, PayloadUnion(video));
  }
  int32_t VideoCodecType() const override { return 0; }
  void SetVideoCodecType(int32_t) override {}
  bool SendVideo(int32_t, FrameType, int8_t payload_type, uint32_t rtp_timestamp, int64_t,
                 const uint8_t*, size_t, const RtpFragmentationHeader*, const VideoPacketHeader*,
                 int64_t) override {
    // The RTP timestamp carries the sender's random offset: left out.
    (void)rtp_timestamp;
    log_->Add("SendVideo(" + std::to_string(sender_->Ssrc()) + "," + std::to_string(payload_type) +
              ")");
    return true;
  }
  uint32_t VideoBitrateSent() const override { return 1000; }
  uint32_t FecOverheadRate() const override { return 100; }
  absl::optional<uint32_t> FlexfecSsrc() const override { return absl::nullopt; }
  int RedPayloadType() const override { return -1; }
  int UlpfecPayloadType() const override { return -1; }
  int SelectiveRetransmissions() const override { return 0; }
  void SetSelectiveRetransmissions(uint8_t settings) override {
    log_->Add("SetSelectiveRetransmissions(" + std::to_string(settings) + ")");
  }
  void SetUlpfecConfig(int red, int ulpfec) override {
    log_->Add("SetUlpfecConfig(" + std::to_string(red) + "," + std::to_string(ulpfec) + ")");
  }
  void SetRsfecConfig(int payload_type, int level) override {
    log_->Add("SetRsfecConfig(" + std::to_string(payload_type) + "," + std::to_string(level) + ")");
  }
  void SetFecParameters(const FecProtectionParams& delta, const FecProtectionParams&) override {
    log_->Add("SetFecParameters(" + std::to_string(delta.fec_rate) + ")");
  }
  void SetSendEndToEndTime(bool enabled) override {
    log_->Add("SetSendEndToEndTime(" + std::to_string(enabled) + ")");
  }

 private:
  RTPSender* const sender_;
  VideoHalfLog* const log_;
};

VideoSendStream::Config::Rtp BaseRtp(std::vector<uint32_t> ssrcs, const std::string& payload) {
  VideoSendStream::Config::Rtp rtp;
  rtp.ssrcs = std::move(ssrcs);
  rtp.payload_name = payload;
  rtp.payload_type = kPayloadType;
  rtp.use_pacer = false;
  rtp.c_name = "cname";
  return rtp;
}

class RtpVideoSenderTest : public ::testing::Test {
 protected:
  std::unique_ptr<RtpVideoSender> Create(const VideoSendStream::Config::Rtp& rtp,
                                         bool recording_halves = true,
                                         std::map<uint32_t, RtpState> suspended = {},
                                         const std::map<uint32_t, RtpPayloadState>& states = {}) {
    RTPSender::VideoSenderFactory factory;
    if (recording_halves) {
      factory = [this](RTPSender* sender, FlexfecSender*) {
        return std::make_unique<RecordingVideoHalf>(sender, &log_);
      };
    }
    return RtpVideoSender::Create(rtp.ssrcs, std::move(suspended), states, rtp,
                                  VideoSendStream::Config::Rtcp(), &transport_,
                                  RtpSenderObservers(), &controller_, nullptr, nullptr, factory);
  }

  static EncodedImage Image(uint8_t* bytes, size_t size, uint32_t rtp_timestamp) {
    EncodedImage image(bytes, size, size);
    image.rtp_timestamp = rtp_timestamp;
    image.frame_type = kVideoFrameKey;
    return image;
  }

  static CodecSpecificInfo Info(VideoCodecType type, uint8_t simulcast_index) {
    CodecSpecificInfo info;
    info.codecType = type;
    if (type == kVideoCodecH264) info.codecSpecific.H264.simulcast_idx = simulcast_index;
    if (type == kVideoCodecVP8) info.codecSpecific.VP8.simulcastIdx = simulcast_index;
    if (type == kVideoCodecGeneric) info.codecSpecific.generic.simulcast_idx = simulcast_index;
    if (type == kVideoCodecVP9) info.codecSpecific.VP9.spatial_idx = simulcast_index;
    return info;
  }

  FakeTransport transport_;
  FakeTransportController controller_;
  VideoHalfLog log_;
};

TEST_F(RtpVideoSenderTest, ProtectionChoiceTable) {
  struct Case {
    const char* name;
    const char* payload;
    int nack_ms;
    int red;
    int ulpfec;
    int flexfec_pt;
    uint32_t flexfec_ssrc;
    std::vector<uint32_t> protected_ssrcs;
    const char* trials;
    std::string expected;  // the modules' ULPFEC configuration
    const char* log;       // a line expected in the log, or ""
    bool flexfec_sender;
  };
  const Case cases[] = {
      {"H.264 with NACK drops RED and ULPFEC",
       "H264",
       1000,
       100,
       101,
       -1,
       0,
       {},
       nullptr,
       "SetUlpfecConfig(-1,-1)",
       "waste of bandwidth",
       false},
      {"VP8 with NACK keeps both",
       "VP8",
       1000,
       100,
       101,
       -1,
       0,
       {},
       nullptr,
       "SetUlpfecConfig(100,101)",
       "",
       false},
      {"only RED",
       "VP8",
       0,
       100,
       -1,
       -1,
       0,
       {},
       nullptr,
       "SetUlpfecConfig(-1,-1)",
       "Only RED or only ULPFEC enabled, but not both. Disabling both.",
       false},
      {"FlexFEC without SSRC keeps ULPFEC",
       "H264",
       0,
       100,
       101,
       120,
       0,
       {1},
       nullptr,
       "SetUlpfecConfig(100,101)",
       "FlexFEC is enabled, but no FlexFEC SSRC given",
       false},
      {"FlexFEC without protected SSRC",
       "H264",
       0,
       100,
       101,
       120,
       77,
       {},
       nullptr,
       "SetUlpfecConfig(100,101)",
       "no protected media SSRC given",
       false},
      {"FlexFEC with two protected SSRCs",
       "H264",
       0,
       100,
       101,
       120,
       77,
       {1, 2},
       nullptr,
       "SetUlpfecConfig(100,101)",
       "only supports protecting a single media stream",
       false},
      {"FlexFEC replaces ULPFEC",
       "H264",
       0,
       100,
       101,
       120,
       77,
       {1},
       nullptr,
       "SetUlpfecConfig(-1,-1)",
       "Both FlexFEC and ULPFEC are configured. Disabling ULPFEC.",
       true},
      {"trial disables ULPFEC",
       "VP8",
       0,
       100,
       101,
       -1,
       0,
       {},
       "WebRTC-DisableUlpFecExperiment/Enabled/",
       "SetUlpfecConfig(-1,-1)",
       "Experiment to disable sending ULPFEC is enabled.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFieldTrials trials(c.trials);
    RtcLogLines lines;
    log_.lines.clear();
    VideoSendStream::Config::Rtp rtp = BaseRtp({1}, c.payload);
    rtp.nack.rtp_history_ms = c.nack_ms;
    rtp.ulpfec.red_payload_type = c.red;
    rtp.ulpfec.ulpfec_payload_type = c.ulpfec;
    rtp.flexfec.payload_type = c.flexfec_pt;
    rtp.flexfec.ssrc = c.flexfec_ssrc;
    rtp.flexfec.protected_media_ssrcs = c.protected_ssrcs;
    std::unique_ptr<RtpVideoSender> sender = Create(rtp);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(log_.Count(c.expected), 1);
    if (*c.log != '\0') {
      EXPECT_TRUE(lines.contains(c.log));
    }
    EXPECT_EQ(sender->has_flexfec_sender(), c.flexfec_sender);
    // The configured values answer, whatever was switched off.
    EXPECT_EQ(sender->FecEnabled(), c.flexfec_sender || c.ulpfec >= 0);
    EXPECT_EQ(sender->NackEnabled(), c.nack_ms > 0);
    EXPECT_EQ(sender->GetRtpStates().count(77), c.flexfec_sender ? 1u : 0u);
  }
}

TEST_F(RtpVideoSenderTest, NackOffDisablesRetransmissionAndHistoryIsAlwaysKept) {
  for (int nack_ms : {0, 500}) {
    SCOPED_TRACE(nack_ms);
    log_.lines.clear();
    VideoSendStream::Config::Rtp rtp = BaseRtp({1, 2}, "H264");
    rtp.nack.rtp_history_ms = nack_ms;
    rtp.rsfec.payload_type = 44;
    rtp.rsfec.min_level = 2;
    std::unique_ptr<RtpVideoSender> sender = Create(rtp);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(log_.Count("SetSelectiveRetransmissions(0)"), nack_ms > 0 ? 0 : 2);
    EXPECT_EQ(log_.Count("SetRsfecConfig(44,2)"), 2);
    EXPECT_TRUE(sender->RsfecEnabled());
    for (const auto& module : sender->rtp_modules()) EXPECT_TRUE(module->StorePackets());
  }
}

TEST_F(RtpVideoSenderTest, SsrcsRtxExtensionsAndStatesReachTheModules) {
  VideoSendStream::Config::Rtp rtp = BaseRtp({1, 2, 3}, "H264");
  rtp.rtx.ssrcs = {11, 12, 13};
  rtp.rtx.payload_type = 97;
  rtp.mid = "v0";
  rtp.extensions.emplace_back(TransmissionTimeOffset::kUri, 3);
  rtp.extensions.emplace_back(TransportSequenceNumber::kUri, 5);
  RtpState suspended;
  suspended.sequence_number = 4242;
  std::map<uint32_t, RtpPayloadState> payload_states;
  payload_states[2].picture_id = 17;
  payload_states[2].shared_frame_id = 900;
  std::unique_ptr<RtpVideoSender> sender = Create(rtp, true, {{2, suspended}}, payload_states);
  ASSERT_NE(sender, nullptr);
  ASSERT_EQ(sender->rtp_modules().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& module = sender->rtp_modules()[i];
    EXPECT_EQ(module->SSRC(), rtp.ssrcs[i]);
    EXPECT_EQ(module->rtp_sender()->RtxSsrc(), rtp.rtx.ssrcs[i]);
    EXPECT_EQ(module->RtxSendStatus(), kRtxRetransmitted | kRtxRedundantPayloads);
    EXPECT_TRUE(module->rtp_sender()->IsRtpHeaderExtensionRegistered(
        StringToRtpExtensionType(TransmissionTimeOffset::kUri)));
    EXPECT_TRUE(module->rtp_sender()->IsRtpHeaderExtensionRegistered(
        StringToRtpExtensionType(TransportSequenceNumber::kUri)));
    EXPECT_FALSE(module->Sending());
  }
  EXPECT_EQ(sender->rtp_modules()[1]->SequenceNumber(), 4242);

  const std::map<uint32_t, RtpState> states = sender->GetRtpStates();
  for (uint32_t ssrc : {1u, 2u, 3u, 11u, 12u, 13u}) EXPECT_EQ(states.count(ssrc), 1u) << ssrc;
  EXPECT_EQ(states.at(2).sequence_number, 4242);

  // The shared frame id continues from the largest saved one.
  const std::map<uint32_t, RtpPayloadState> payload = sender->GetRtpPayloadStates();
  ASSERT_EQ(payload.size(), 3u);
  EXPECT_EQ(payload.at(2).picture_id, 17);
  for (const auto& entry : payload) EXPECT_EQ(entry.second.shared_frame_id, 900);
}

TEST_F(RtpVideoSenderTest, RefusedExtensionFailsCreation) {
  for (const RtpHeaderExtensionEntry& bad :
       {RtpHeaderExtensionEntry("urn:nobody:knows", 4),
        RtpHeaderExtensionEntry(TransmissionTimeOffset::kUri, 0),
        RtpHeaderExtensionEntry(TransmissionTimeOffset::kUri, 300)}) {
    SCOPED_TRACE(bad.ToString());
    RtcLogLines lines;
    VideoSendStream::Config::Rtp rtp = BaseRtp({1, 2}, "H264");
    rtp.extensions.emplace_back(TransportSequenceNumber::kUri, 5);
    rtp.extensions.push_back(bad);
    EXPECT_EQ(Create(rtp), nullptr);
    EXPECT_EQ(lines.count("refused; the video send stream is not created", rtc::LS_ERROR), 1);
  }
}

TEST_F(RtpVideoSenderTest, ImagesAreRoutedBySimulcastIndexWhileActive) {
  std::unique_ptr<RtpVideoSender> sender = Create(BaseRtp({1, 2, 3}, "H264"));
  ASSERT_NE(sender, nullptr);
  uint8_t bytes[100] = {0};
  const CodecSpecificInfo h264_two = Info(kVideoCodecH264, 2);

  // Inactive: refused.
  EXPECT_EQ(sender->OnEncodedFrame(Image(bytes, 100, 90), &h264_two, nullptr).error,
            VideoEncoder::Callback::Result::ERROR_SEND_FAILED);
  EXPECT_FALSE(sender->IsActive());

  sender->SetActive(true);
  EXPECT_TRUE(sender->IsActive());
  struct Case {
    const char* name;
    CodecSpecificInfo info;
    bool with_info;
    std::string expected;  // "" for a refusal
  };
  const Case cases[] = {
      {"no codec info goes to stream 0", CodecSpecificInfo(), false, "SendVideo(1,96)"},
      {"H.264 index 2", Info(kVideoCodecH264, 2), true, "SendVideo(3,96)"},
      {"VP8 index 1", Info(kVideoCodecVP8, 1), true, "SendVideo(2,96)"},
      {"generic index 1", Info(kVideoCodecGeneric, 1), true, "SendVideo(2,96)"},
      {"VP9 spatial layer 2 stays on stream 0", Info(kVideoCodecVP9, 2), true, "SendVideo(1,96)"},
      {"H.265 on stream 0", Info(kVideoCodecH265, 0), true, "SendVideo(1,96)"},
      {"index beyond the streams", Info(kVideoCodecH264, 7), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.lines.clear();
    const VideoEncoder::Callback::Result result =
        sender->OnEncodedFrame(Image(bytes, 100, 1000), c.with_info ? &c.info : nullptr, nullptr);
    if (c.expected.empty()) {
      EXPECT_EQ(result.error, VideoEncoder::Callback::Result::ERROR_SEND_FAILED);
      EXPECT_TRUE(log_.lines.empty());
    } else {
      EXPECT_EQ(result.error, VideoEncoder::Callback::Result::OK);
      EXPECT_EQ(log_.Count(c.expected), 1);
    }
  }

  // Stream 1 off: its images are refused; SetActive(true) on an active
  // sender changes nothing, so it stays off.
  sender->SetActiveModules({true, false, true});
  sender->SetActive(true);
  EXPECT_FALSE(sender->rtp_modules()[1]->Sending());
  const CodecSpecificInfo h264_one = Info(kVideoCodecH264, 1);
  EXPECT_EQ(sender->OnEncodedFrame(Image(bytes, 100, 2000), &h264_one, nullptr).error,
            VideoEncoder::Callback::Result::ERROR_SEND_FAILED);
  sender->SetActive(false);
  EXPECT_FALSE(sender->IsActive());
  for (const auto& module : sender->rtp_modules()) EXPECT_FALSE(module->Sending());

  // The shared frame id counted every image offered while active.
  EXPECT_EQ(sender->GetRtpPayloadStates().at(1).shared_frame_id, 8);
}

TEST_F(RtpVideoSenderTest, ModuleFanOuts) {
  std::unique_ptr<RtpVideoSender> sender = Create(BaseRtp({1, 2}, "VP8"));
  ASSERT_NE(sender, nullptr);
  FecProtectionParams delta;
  delta.fec_rate = 30;
  FecProtectionParams key;
  uint32_t video = 1;
  uint32_t nack = 1;
  uint32_t fec = 1;
  sender->ProtectionRequest(&delta, &key, &video, &nack, &fec);
  EXPECT_EQ(log_.Count("SetFecParameters(30)"), 2);
  EXPECT_EQ(nack, 0u);

  sender->SetEndToEndTimeEnabled(false);
  EXPECT_EQ(log_.Count("SetSendEndToEndTime(0)"), 2);

  sender->SetMaxRtpPacketSize(900);
  for (const auto& module : sender->rtp_modules()) EXPECT_EQ(module->MaxRtpPacketSize(), 900u);

  sender->OnNetworkAvailability(false);
  for (const auto& module : sender->rtp_modules()) EXPECT_EQ(module->RtcpMode(), RtcpMode::kOff);
  sender->OnNetworkAvailability(true);
  for (const auto& module : sender->rtp_modules()) {
    EXPECT_EQ(module->RtcpMode(), RtcpMode::kCompound);
  }
}

// The real video halves: a generic image leaves as RTP on its SSRC, wrapped
// in RED when RED and ULPFEC are on.
TEST_F(RtpVideoSenderTest, RealPacketsCarryTheSsrcAndRedPayloadType) {
  for (bool red : {false, true}) {
    SCOPED_TRACE(red);
    std::mutex mutex;
    std::vector<std::pair<uint32_t, int>> sent;
    transport_.on_rtp = [&](const RtpPacketToSend& packet, const PacketOptions&) {
      std::lock_guard<std::mutex> lock(mutex);
      sent.emplace_back(packet.Ssrc(), packet.PayloadType());
      return true;
    };
    VideoSendStream::Config::Rtp rtp = BaseRtp({0x1234}, "Generic");
    if (red) {
      rtp.ulpfec.red_payload_type = 100;
      rtp.ulpfec.ulpfec_payload_type = 101;
    }
    std::unique_ptr<RtpVideoSender> sender = Create(rtp, false);
    ASSERT_NE(sender, nullptr);
    sender->SetActive(true);
    std::vector<uint8_t> bytes(3000, 0x5A);
    const VideoEncoder::Callback::Result result =
        sender->OnEncodedFrame(Image(bytes.data(), bytes.size(), 9000), nullptr, nullptr);
    EXPECT_EQ(result.error, VideoEncoder::Callback::Result::OK);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(sent.size(), 3u);  // 3000 bytes need at least three packets
    for (const auto& packet : sent) {
      EXPECT_EQ(packet.first, 0x1234u);
      EXPECT_EQ(packet.second, red ? 100 : kPayloadType);
    }
    sender.reset();
    transport_.on_rtp = nullptr;
  }
}

}  // namespace
}  // namespace webrtc
