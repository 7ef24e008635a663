// What receivers report back reaches a call's real send stream through the
// call, by SSRC: decode feedback becomes the codec's reference hint, a
// bandwidth report caps the major stream's encoder rate (and so what the
// call's rate observer hears), and a picture-loss request asks the codec for
// a key frame. The codec is a recording fake;
// the test waits on what it records.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_writer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_call_test_support.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/runtime/wait.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kSsrc = 0x3003;
constexpr uint32_t kReceiverUid = 77;
constexpr int kRateBps = 800000;
// The frame FEC's payload type beside H.264.
constexpr int kRsfecPayloadType = 45;

// The fake codec, numbering its H.264 images; every call it records is made
// under the notifier, so the test reads the log consistently.
class NotifyingEncoder : public ::qovix::testing::FakeVideoEncoder {
 public:
  NotifyingEncoder(Options options, std::shared_ptr<::qovix::testing::FakeEncoderLog> log,
                   ::qovix::testing::Notifier* notifier)
      : FakeVideoEncoder(std::move(options), std::move(log)), notifier_(notifier) {}
  int32_t Encode(const webrtc::VideoFrame& frame, const webrtc::CodecSpecificInfo* info,
                 const std::vector<webrtc::FrameType>* frame_types) override {
    int32_t result = 0;
    notifier_->update([&] { result = FakeVideoEncoder::Encode(frame, info, frame_types); });
    return result;
  }
  int32_t SetRateAllocation(const webrtc::VideoBitrateAllocation& allocation,
                            uint32_t framerate) override {
    int32_t result = 0;
    notifier_->update([&] { result = FakeVideoEncoder::SetRateAllocation(allocation, framerate); });
    return result;
  }
  void SetReferenceHints(const webrtc::ReferenceHints& hints) override {
    notifier_->update([&] { FakeVideoEncoder::SetReferenceHints(hints); });
  }

 private:
  ::qovix::testing::Notifier* const notifier_;
};

class NotifyingEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedCodecs() const override {
    return {webrtc::SdpVideoFormat("H264")};
  }
  CodecInfo QueryEncoderSupport(const webrtc::SdpVideoFormat&) const override {
    return CodecInfo();
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateEncoder(const webrtc::SdpVideoFormat&) override {
    ::qovix::testing::FakeVideoEncoder::Options options;
    options.codec_type = webrtc::kVideoCodecH264;
    options.frame_numbers = true;
    auto encoder = std::make_unique<NotifyingEncoder>(options, log, &notifier);
    if (!units.empty()) encoder->setAccessUnits(units);
    return encoder;
  }
  // H.264 access units for the images (none: a made-up image the stream
  // does not packetise).
  std::vector<std::vector<uint8_t>> units;
  ::qovix::testing::Notifier notifier;
  std::shared_ptr<::qovix::testing::FakeEncoderLog> log =
      std::make_shared<::qovix::testing::FakeEncoderLog>();
};

class InputSizedStreams : public webrtc::VideoStreamFactoryInterface {
 public:
  std::vector<webrtc::VideoStream> CreateEncoderStreams(
      int width, int height, const webrtc::VideoEncoderConfig&) override {
    webrtc::VideoStream stream;
    stream.width = width;
    stream.height = height;
    stream.max_framerate = 30;
    stream.min_bitrate_bps = 50000;
    stream.target_bitrate_bps = kRateBps;
    stream.max_bitrate_bps = 1500000;
    stream.max_qp = 51;
    return {stream};
  }
};

// Hands frames to the one sink the stream's encoder registers.
class PushSource : public webrtc::VideoFrameSource {
 public:
  void AddOrUpdateSink(::rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const ::rtc::VideoSinkWants&) override {
    sink_ = sink;
  }
  void RemoveSink(::rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    if (sink_ == sink) sink_ = nullptr;
  }
  void push(int index) {
    ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(320, 240);
    webrtc::I420Buffer::FillBlack(buffer.get());
    webrtc::VideoFrame frame(buffer, webrtc::kVideoRotation_0, 0);
    frame.set_ntp_time_ms(5000000 + 33 * index);
    if (sink_ != nullptr) sink_->OnFrame(frame);
  }

 private:
  ::rtc::VideoSinkInterface<webrtc::VideoFrame>* sink_ = nullptr;
};

// What the call tells its rate observer on every target-rate update (the
// controller's thread).
class RecordingRateObserver : public webrtc::CallRateObserver {
 public:
  void OnMajorStreamStatistic(const uint32_t* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(*value);
  }
  std::vector<uint32_t> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> values_;
};

// The major stream of these cases: H.264 straight to the transport.
webrtc::VideoSendStream::Config majorStreamConfig(webrtc::Transport* transport) {
  webrtc::VideoSendStream::Config config(transport);
  config.rtp.ssrcs = {kSsrc};
  config.rtp.payload_name = "H264";
  config.rtp.payload_type = 96;
  config.rtp.use_pacer = false;
  return config;
}

webrtc::VideoEncoderConfig h264EncoderConfig() {
  webrtc::VideoEncoderConfig encoder_config;
  encoder_config.codec_type = webrtc::kVideoCodecH264;
  encoder_config.video_format = webrtc::SdpVideoFormat("H264");
  encoder_config.max_bitrate_bps = 1500000;
  encoder_config.posted_frames_waiting_for_encode = 1;
  encoder_config.video_stream_factory = new ::rtc::RefCountedObject<InputSizedStreams>();
  return encoder_config;
}

// What the controller announces: kRateBps on a 10 ms path.
webrtc::TargetTransferRate announcedRate() {
  webrtc::TargetTransferRate rate;
  rate.target_rate = kRateBps;
  rate.network_estimate.bandwidth = kRateBps;
  rate.network_estimate.round_trip_time = 10000;
  rate.network_estimate.bwe_period = 3000000;
  return rate;
}

// A call on a controller that only routes, the stream builder over it and
// the major stream the cases start. Declared after what the stream uses
// (transport, codec factory, source), so the stream goes first.
class FeedbackCall {
 public:
  explicit FeedbackCall(webrtc::CallRateObserver* rates = nullptr) {
    auto owned = std::make_unique<::qovix::testing::RouterOnlyController>();
    controller = owned.get();
    webrtc::Call::Config call_config;
    call_config.start_bitrate_bps = kRateBps;
    call_config.rate_observer = rates;
    call_.reset(webrtc::Call::Create(call_config, std::move(owned), streams_.get()).release());
    streams_->bind(call_.get());
    call_->SetMediaNetworkState(webrtc::MediaKind::kVideo, webrtc::NetworkState::kUp);
    builder = std::make_shared<CallVideoStreamBuilder>(call_, streams_);
  }
  ~FeedbackCall() {
    if (stream_ != nullptr) builder->destroyVideoSendStream(stream_);
    builder.reset();
    call_.reset();
  }

  // The major stream from `source` to `transport`, started, with the
  // controller's rate announced; false when the builder refuses it. A
  // frame-FEC payload type of -1 leaves the frame FEC off.
  bool startMajorStream(webrtc::Transport* transport, webrtc::VideoEncoderFactory* factory,
                        PushSource* source, bool sequence_feedback = false,
                        int rsfec_payload_type = -1) {
    webrtc::VideoSendStream::Config config = majorStreamConfig(transport);
    config.rtp.sequence_feedback = sequence_feedback;
    config.rtp.rsfec.payload_type = rsfec_payload_type;
    config.encoder_settings.encoder_factory = factory;
    config.track_id = "video_major_stream_track_id";
    stream_ = builder->createVideoSendStream(config, h264EncoderConfig(), VideoStreamFlags());
    if (stream_ == nullptr) return false;
    stream_->setSource(source, 2);
    stream_->start();
    controller->announce(announcedRate());
    return true;
  }

  ::qovix::testing::RouterOnlyController* controller = nullptr;
  std::shared_ptr<CallVideoStreamBuilder> builder;

 private:
  std::shared_ptr<VideoCallStreamFactory> streams_ = std::make_shared<VideoCallStreamFactory>();
  std::shared_ptr<webrtc::Call> call_;
  IEngineVideoSendStream* stream_ = nullptr;
};

TEST(VideoCallSendFeedbackTest, ReceiverReportsReachTheSendStreamThroughTheCall) {
  RecordingRateObserver rates;
  NotifyingEncoderFactory factory;
  ::qovix::testing::FakeTransport transport;
  PushSource source;
  FeedbackCall call(&rates);
  ASSERT_TRUE(call.startMajorStream(&transport, &factory, &source));
  const std::shared_ptr<CallVideoStreamBuilder>& builder = call.builder;
  // The major stream's encoder target is what the observer hears.
  EXPECT_EQ(rates.values(), std::vector<uint32_t>({kRateBps}));

  ::qovix::testing::Notifier& notifier = factory.notifier;
  const std::shared_ptr<::qovix::testing::FakeEncoderLog> log = factory.log;
  auto last_rate = [&log] { return log->allocations.empty() ? 0u : log->allocations.back().Sum(); };
  // One frame at a time: the encoder keeps one waiting frame at most.
  source.push(0);
  ASSERT_TRUE(notifier.waitUntil([&] { return log->encode_calls == 1; }));
  source.push(1);
  ASSERT_TRUE(notifier.waitUntil([&] { return log->encode_calls == 2 && last_rate() > 500000; }))
      << log->encode_calls << " frames at " << last_rate() << " bps";

  // A receiver that takes 300 kbps: the major stream's guard brings the
  // encoder down to that, less the margin (276 kbps) and the headers.
  webrtc::BandwidthFeedbackRecord report;
  report.count = 1;
  report.total = 300;
  report.duration = 1;
  builder->applyStreamRate(kSsrc + 1, kReceiverUid, report);  // no such stream
  builder->applyStreamRate(kSsrc, kReceiverUid, report);
  // The codec takes a new rate with a frame; the report hops through the
  // stream's worker queue first, so a frame may still go at the old rate.
  int frames = 2;
  bool capped = false;
  while (!capped && frames < 20) {
    source.push(frames++);
    ASSERT_TRUE(notifier.waitUntil([&] { return log->encode_calls == frames; }));
    std::unique_lock<std::mutex> lock = notifier.lock();
    capped = last_rate() <= 276000;
  }
  EXPECT_TRUE(capped);
  {
    std::unique_lock<std::mutex> lock = notifier.lock();
    EXPECT_GT(last_rate(), 200000u);
  }
  // A higher estimate: the observer hears the target the guard leaves the
  // encoder, not the estimate.
  webrtc::TargetTransferRate higher = announcedRate();
  higher.target_rate = 1200000;
  call.controller->announce(higher);
  const std::vector<uint32_t> heard = rates.values();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_GT(heard[1], 200000u);
  EXPECT_LE(heard[1], 276000u);

  // The receiver holds the first two frames: the next one is told so.
  webrtc::VideoDecodeFbWriter writer;
  for (int32_t id = 1; id <= 2; ++id) {
    const std::vector<uint8_t> payload = writer.Build(id, true, 5);
    builder->deliverSenderFeedback(kSsrc, kReceiverUid, 0xAAAA,
                                   std::string(payload.begin(), payload.end()));
  }
  source.push(frames++);
  EXPECT_TRUE(notifier.waitUntil([&] {
    return log->encode_calls == frames &&
           log->last_reference_hints.good_frame_ids == std::vector<int32_t>({1, 2});
  })) << log->reference_hints
      << " hints";

  // A picture-loss request through the call's RTCP entry: a key frame.
  webrtc::rtcp::Pli pli;
  pli.SetSenderSsrc(0x7777);
  pli.SetMediaSsrc(kSsrc);
  const ::rtc::Buffer packet = pli.Build();
  builder->deliverRtcp(packet.data(), packet.size());
  // The request is on the encoder queue before the frame is.
  source.push(frames++);
  EXPECT_TRUE(notifier.waitUntil([&] { return log->encode_calls == frames; }));
  {
    std::unique_lock<std::mutex> lock = notifier.lock();
    const size_t count = static_cast<size_t>(frames);
    ASSERT_EQ(log->frame_types.size(), count);
    ASSERT_FALSE(log->frame_types[count - 2].empty());
    ASSERT_FALSE(log->frame_types[count - 1].empty());
    EXPECT_EQ(log->frame_types[count - 2][0], webrtc::kVideoFrameDelta);
    EXPECT_EQ(log->frame_types[count - 1][0], webrtc::kVideoFrameKey);
  }
}

// A stream whose receivers map its packets by sequence number: the call's
// controller hears of each packet before the transport takes it, so that a
// receiver's map of it, however quick, never reaches the controller first.
TEST(VideoCallSendFeedbackTest, TheControllerHearsOfAMappedPacketBeforeItLeaves) {
  // Per packet of the stream as the transport takes it: its number and the
  // newest number the controller had heard of by then.
  ::qovix::testing::Notifier sent;
  std::vector<std::pair<uint16_t, int64_t>> heard;
  ::qovix::testing::RouterOnlyController* controller = nullptr;
  ::qovix::testing::FakeTransport transport;
  transport.on_rtp = [&](const webrtc::RtpPacketToSend& packet, const webrtc::PacketOptions&) {
    const std::vector<int32_t> sequences = controller->record().sequences;
    const int64_t newest = sequences.empty() ? -1 : sequences.back();
    sent.update([&] { heard.emplace_back(packet.SequenceNumber(), newest); });
    return true;
  };
  NotifyingEncoderFactory factory;
  // One slice of a few bytes: a packet per frame.
  factory.units = {{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43, 0x65, 0x87, 0xA9}};
  PushSource source;
  FeedbackCall call;
  controller = call.controller;
  ASSERT_TRUE(call.startMajorStream(&transport, &factory, &source, /*sequence_feedback=*/true));

  // One frame at a time, each once the last one's packets left.
  for (int frame = 0; frame < 3; ++frame) {
    size_t before = 0;
    sent.update([&] { before = heard.size(); });
    source.push(frame);
    ASSERT_TRUE(sent.waitUntil([&] { return heard.size() > before; })) << "frame " << frame;
  }
  std::unique_lock<std::mutex> lock = sent.lock();
  for (const auto& packet : heard) {
    SCOPED_TRACE("packet " + std::to_string(packet.first));
    ASSERT_GE(packet.second, 0);
    EXPECT_EQ(static_cast<uint16_t>(packet.second & 0xFFFF), packet.first);
  }
}

// The frame FEC of a call's major stream follows the loss its receivers
// report: the call's rate updates carry the loss to the stream's protection,
// which puts parity packets behind each frame on a lossy path and none on a
// clean one.
TEST(VideoCallSendFeedbackTest, TheFrameFecFollowsTheReportedLoss) {
  constexpr int kFrames = 10;
  // Frames followed by parity the lossy case waits for.
  constexpr int kProtectedFrames = 3;
  struct Case {
    const char* name;
    float loss;
    bool parity;
  };
  for (const Case& c : {Case{"clean", 0.0f, false}, Case{"a fifth lost", 0.2f, true}}) {
    SCOPED_TRACE(c.name);
    // The payload types of the stream's packets, as the transport takes them.
    ::qovix::testing::Notifier sent;
    std::vector<int> types;
    ::qovix::testing::FakeTransport transport;
    transport.on_rtp = [&](const webrtc::RtpPacketToSend& packet, const webrtc::PacketOptions&) {
      sent.update([&] { types.push_back(packet.PayloadType()); });
      return true;
    };
    NotifyingEncoderFactory factory;
    // One slice of a few bytes: a media packet per frame.
    factory.units = {{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43, 0x65, 0x87, 0xA9}};
    PushSource source;
    FeedbackCall call;
    ASSERT_TRUE(call.startMajorStream(&transport, &factory, &source, /*sequence_feedback=*/false,
                                      kRsfecPayloadType));
    webrtc::TargetTransferRate rate = announcedRate();
    rate.network_estimate.loss_rate_ratio = c.loss;
    call.controller->announce(rate);

    auto media = [&types] { return std::count(types.begin(), types.end(), 96); };
    // A frame's parity follows its media packet directly, so what came
    // before the newest frame's media packet holds the earlier frames whole.
    auto earlier_parity = [&types] {
      const auto last_media = std::find(types.rbegin(), types.rend(), 96).base() - 1;
      return std::count(types.begin(), last_media, kRsfecPayloadType);
    };
    // The rate update reaches the stream's protection through its worker
    // queue, which a loaded machine may run only after many frames: the
    // lossy case pushes frames until enough left protected (or for long),
    // the clean one a few.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto more = [&](int frame) {
      return c.parity ? std::chrono::steady_clock::now() < deadline : frame < kFrames;
    };
    int64_t parity = 0;
    for (int frame = 0; more(frame) && parity < kProtectedFrames; ++frame) {
      source.push(frame);
      ASSERT_TRUE(sent.waitUntil([&] { return media() > frame; })) << "frame " << frame;
      std::unique_lock<std::mutex> lock = sent.lock();
      parity = earlier_parity();
    }
    if (c.parity) {
      EXPECT_GE(parity, kProtectedFrames);
    } else {
      std::unique_lock<std::mutex> lock = sent.lock();
      EXPECT_EQ(std::count(types.begin(), types.end(), kRsfecPayloadType), 0);
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
