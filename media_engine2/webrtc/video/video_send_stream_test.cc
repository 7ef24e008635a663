#include "media_engine2/webrtc/video/video_send_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <string>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_writer.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/video/rtcp_target_bitrate_test_support.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeTransport;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kSsrc = 0x4321;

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

class RecordingAllocator : public BitrateAllocatorInterface {
 public:
  void AddObserver(BitrateAllocatorObserver* o, const StreamAllocationConfig&) override {
    observer = o;
  }
  void RemoveObserver(BitrateAllocatorObserver*) override { observer = nullptr; }
  BitrateAllocatorObserver* observer = nullptr;
};

class H264EncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override {
    return {SdpVideoFormat("H264")};
  }
  CodecInfo QueryEncoderSupport(const SdpVideoFormat&) const override { return CodecInfo(); }
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat&) override {
    return CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
  }
};

class InputSizedStreams : public VideoStreamFactoryInterface {
 public:
  std::vector<VideoStream> CreateEncoderStreams(int width, int height,
                                                const VideoEncoderConfig&) override {
    VideoStream stream;
    stream.width = width;
    stream.height = height;
    stream.max_framerate = 30;
    stream.min_bitrate_bps = 50000;
    stream.target_bitrate_bps = 800000;
    stream.max_bitrate_bps = 1500000;
    stream.max_qp = 51;
    return {stream};
  }
};

// A moving gradient, different in every frame.
VideoFrame Picture(int index, int64_t ntp_ms) {
  rtc::scoped_refptr<I420Buffer> buffer =
      I420Buffer::CreateUnpooled(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(x + y + 4 * index);
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(128 + x / 4);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(128 - y / 4);
    }
  }
  VideoFrame frame(buffer, kVideoRotation_0, 0);
  frame.set_ntp_time_ms(ntp_ms);
  return frame;
}

// RTP payloads of one frame (RFC 6184: single NAL unit, STAP-A, FU-A) back
// into an Annex B access unit; empty on a payload it cannot read.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& payloads) {
  static const uint8_t kStartCode[] = {0, 0, 0, 1};
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& p : payloads) {
    if (p.empty()) return {};
    const uint8_t type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      out.insert(out.end(), kStartCode, kStartCode + 4);
      out.insert(out.end(), p.begin(), p.end());
    } else if (type == 24) {
      size_t offset = 1;
      while (offset + 2 <= p.size()) {
        const size_t size = (p[offset] << 8) | p[offset + 1];
        offset += 2;
        if (offset + size > p.size()) return {};
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), p.begin() + offset, p.begin() + offset + size);
        offset += size;
      }
    } else if (type == 28) {
      if (p.size() < 2) return {};
      if (p[1] & 0x80) {
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.push_back(static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F)));
      }
      out.insert(out.end(), p.begin() + 2, p.end());
    } else {
      return {};
    }
  }
  return out;
}

class DecodedFrames : public VideoDecoder::Callback {
 public:
  void OnDecodedFrame(VideoFrame& frame, absl::optional<int32_t>,
                      absl::optional<uint8_t>) override {
    sizes.emplace_back(frame.width(), frame.height());
  }
  std::vector<std::pair<int, int>> sizes;
};

TEST(VideoSendStreamTest, PayloadRoomFollowsTheConfiguredHeaders) {
  FakeTransport transport;
  struct Case {
    const char* name;
    int rtx;
    int ulpfec;
    int red;
    int flexfec;
    bool transport_cc;
    size_t expected;
  };
  const Case cases[] = {
      {"plain", -1, -1, -1, -1, false, 1200 - 12},
      {"RTX, no extensions", 97, -1, -1, -1, false, 1200 - 14},
      {"ULPFEC and RED", -1, 101, 100, -1, false, 1200 - 12 - 18 - 1},
      {"FlexFEC ignores ULPFEC and RED", -1, 101, 100, 120, false, 1200 - 12 - 32},
      // One extension of 2 bytes: a 4-byte block head plus 3 bytes, padded
      // to 8, for the media and for the FEC headers alike.
      {"transport-wide numbers with ULPFEC", -1, 101, 100, -1, true, 1200 - 12 - 8 - 8 - 18 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSendStream::Config config(&transport);
    config.rtp.max_packet_size = 1200;
    config.rtp.rtx.payload_type = c.rtx;
    config.rtp.ulpfec.ulpfec_payload_type = c.ulpfec;
    config.rtp.ulpfec.red_payload_type = c.red;
    config.rtp.flexfec.payload_type = c.flexfec;
    if (c.transport_cc) {
      config.rtp.extensions.emplace_back(
          "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01", 5);
    }
    EXPECT_EQ(internal::VideoSendStream::MaxPayloadLength(config), c.expected);
  }
}

// Frames in, H.264 RTP out through a recording transport, back into access
// units and through the software decoder: every frame arrives, at its size,
// and every packet sent is in the event log.
TEST(VideoSendStreamTest, FramesLeaveAsDecodableH264Rtp) {
  rtc::TaskQueue worker("worker");
  FakeTransportController controller;
  RecordingAllocator allocator;
  H264EncoderFactory factory;
  FakeTransport transport;
  std::mutex mutex;
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> frames;  // by RTP timestamp
  std::vector<uint32_t> completed;
  std::vector<uint16_t> sent;
  qovix::testing::FakeRtcEventLog log;
  transport.on_rtp = [&](const RtpPacketToSend& packet, const PacketOptions&) {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(packet.SequenceNumber());
    EXPECT_EQ(packet.Ssrc(), kSsrc);
    EXPECT_EQ(packet.PayloadType(), 96);
    const auto payload = packet.payload();
    frames[packet.Timestamp()].emplace_back(payload.begin(), payload.end());
    if (packet.Marker()) completed.push_back(packet.Timestamp());
    return true;
  };

  VideoSendStream::Config config(&transport);
  config.rtp.ssrcs = {kSsrc};
  config.rtp.payload_name = "H264";
  config.rtp.payload_type = 96;
  config.rtp.max_packet_size = 1200;
  config.rtp.use_pacer = false;
  config.encoder_settings.encoder_factory = &factory;
  VideoEncoderConfig encoder_config;
  encoder_config.codec_type = kVideoCodecH264;
  encoder_config.video_format = SdpVideoFormat("H264");
  encoder_config.max_bitrate_bps = 1500000;
  encoder_config.number_of_streams = 1;
  encoder_config.posted_frames_waiting_for_encode = 1;
  encoder_config.video_stream_factory = new rtc::RefCountedObject<InputSizedStreams>();

  auto stream = std::make_unique<internal::VideoSendStream>(
      1, nullptr, &worker, &controller, &allocator, &log, std::move(config),
      std::move(encoder_config), std::map<uint32_t, RtpState>(),
      std::map<uint32_t, RtpPayloadState>(), nullptr);
  ASSERT_TRUE(stream->ok());
  qovix::testing::ScopedTempDir dir;
  const std::string ivf_path = dir.path() + "/stream.ivf";
  const int ivf_fd = open(ivf_path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  ASSERT_GE(ivf_fd, 0);
  stream->RecordEncodedFrames({ivf_fd}, 0);
  stream->Start();
  ASSERT_NE(allocator.observer, nullptr);
  rtc::Event rated(false, false);
  worker.Post([&] {
    allocator.observer->OnBitrateUpdated(800000, 0, 20, 0);
    rated.Set();
  });
  ASSERT_TRUE(rated.Wait(5000));

  constexpr int kFrames = 30;
  VideoStreamEncoder* encoder = stream->video_stream_encoder();
  for (int i = 0; i < kFrames; ++i) {
    encoder->OnFrame(Picture(i, 2000000 + 33 * i));
    rtc::Event encoded(false, false);
    encoder->encoder_queue()->Post([&encoded] { encoded.Set(); });
    ASSERT_TRUE(encoded.Wait(5000));
  }
  std::map<uint32_t, RtpState> rtp_states;
  std::map<uint32_t, RtpPayloadState> payload_states;
  stream->StopAndCollectRtpStates(&rtp_states, &payload_states);
  EXPECT_EQ(rtp_states.count(kSsrc), 1u);
  EXPECT_GE(stream->GetStats().frames_encoded, static_cast<uint32_t>(kFrames * 95 / 100));
  stream.reset();
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto logged = log.EventsOfKind(LogEventKind::kRtpOut);
    ASSERT_EQ(logged.size(), sent.size());
    for (size_t i = 0; i < logged.size(); ++i) {
      const auto& event = static_cast<const LogEventRtpOut&>(*logged[i]);
      EXPECT_EQ(event.packet().Ssrc(), kSsrc);
      EXPECT_EQ(event.packet().SequenceNumber(), sent[i]) << i;
      // Sent without the pacer: no probe.
      EXPECT_EQ(event.probe_cluster_id(), -1);
    }
  }

  std::unique_ptr<VideoDecoder> decoder = CreateH264SoftwareDecoder();
  DecodedFrames decoded;
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = kWidth;
  codec.height = kHeight;
  ASSERT_EQ(decoder->InitDecode(&codec, 1), 0);
  decoder->RegisterDecodeCompleteCallback(&decoded);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(completed.size(), static_cast<size_t>(kFrames * 95 / 100));
  for (uint32_t timestamp : completed) {
    std::vector<uint8_t> unit = AnnexB(frames[timestamp]);
    ASSERT_FALSE(unit.empty());
    const size_t length = unit.size();
    unit.resize(length + EncodedImage::GetBufferPaddingBytes(kVideoCodecH264));
    EncodedImage image(unit.data(), length, unit.size());
    image.rtp_timestamp = timestamp;
    image.encoded_width = kWidth;
    image.encoded_height = kHeight;
    image.complete_frame = true;
    EXPECT_EQ(decoder->Decode(image, false, nullptr, 0), 0);
  }
  ASSERT_GE(decoded.sizes.size(), static_cast<size_t>(kFrames * 95 / 100));
  for (const auto& size : decoded.sizes) {
    EXPECT_EQ(size.first, kWidth);
    EXPECT_EQ(size.second, kHeight);
  }
  decoder->Release();

  // The recorder saw the same frames: IVF header "DKIF", "H264", the size
  // and the frame count.
  std::ifstream ivf(ivf_path, std::ios::binary);
  std::vector<uint8_t> header(32);
  ASSERT_TRUE(ivf.read(reinterpret_cast<char*>(header.data()), 32));
  EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "DKIF");
  EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 12), "H264");
  EXPECT_EQ(header[12] | (header[13] << 8), kWidth);
  EXPECT_EQ(header[14] | (header[15] << 8), kHeight);
  const uint32_t frame_count = header[24] | (header[25] << 8) | (header[26] << 16) |
                               (static_cast<uint32_t>(header[27]) << 24);
  EXPECT_EQ(frame_count, completed.size());
}

// Stop of the stream encoder from its own queue and from another thread,
// while frames keep coming.
TEST(VideoSendStreamTest, EncoderStopFromItsQueueAndAnotherThreadReturns) {
  rtc::TaskQueue worker("worker");
  FakeTransportController controller;
  RecordingAllocator allocator;
  H264EncoderFactory factory;
  FakeTransport transport;
  VideoSendStream::Config config(&transport);
  config.rtp.ssrcs = {kSsrc};
  config.rtp.payload_name = "H264";
  config.rtp.payload_type = 96;
  config.rtp.use_pacer = false;
  config.encoder_settings.encoder_factory = &factory;
  VideoEncoderConfig encoder_config;
  encoder_config.codec_type = kVideoCodecH264;
  encoder_config.video_format = SdpVideoFormat("H264");
  encoder_config.posted_frames_waiting_for_encode = 1;
  encoder_config.video_stream_factory = new rtc::RefCountedObject<InputSizedStreams>();
  internal::VideoSendStream stream(1, nullptr, &worker, &controller, &allocator, nullptr,
                                   std::move(config), std::move(encoder_config), {}, {}, nullptr);
  ASSERT_TRUE(stream.ok());
  stream.Start();
  VideoStreamEncoder* encoder = stream.video_stream_encoder();
  std::atomic<bool> run{true};
  std::thread source([&] {
    int i = 0;
    while (run.load()) {
      encoder->OnFrame(Picture(i, 3000000 + 33 * i));
      ++i;
    }
  });
  rtc::Event stopped(false, false);
  encoder->encoder_queue()->Post([&] {
    encoder->Stop();
    stopped.Set();
  });
  EXPECT_TRUE(stopped.Wait(5000));
  std::thread other([&] { encoder->Stop(); });
  other.join();
  run = false;
  source.join();
}

// H.264 fakes that number their frames 1, 2, 3...
class NumberingEncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override {
    return {SdpVideoFormat("H264")};
  }
  CodecInfo QueryEncoderSupport(const SdpVideoFormat&) const override { return CodecInfo(); }
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat&) override {
    qovix::testing::FakeVideoEncoder::Options options;
    options.codec_type = kVideoCodecH264;
    options.frame_numbers = true;
    return std::make_unique<qovix::testing::FakeVideoEncoder>(options, log);
  }
  std::shared_ptr<qovix::testing::FakeEncoderLog> log =
      std::make_shared<qovix::testing::FakeEncoderLog>();
};

// An H.264 send stream over the numbering encoder, started at 800 kbit/s.
struct NumberedH264Stream {
  explicit NumberedH264Stream(
      VideoEncoderConfig::ContentType content = VideoEncoderConfig::ContentType::kRealtimeVideo) {
    VideoSendStream::Config config(&transport);
    config.rtp.ssrcs = {kSsrc};
    config.rtp.payload_name = "H264";
    config.rtp.payload_type = 96;
    config.rtp.use_pacer = false;
    config.encoder_settings.encoder_factory = &factory;
    VideoEncoderConfig encoder_config;
    encoder_config.codec_type = kVideoCodecH264;
    encoder_config.video_format = SdpVideoFormat("H264");
    encoder_config.posted_frames_waiting_for_encode = 1;
    encoder_config.content_type = content;
    encoder_config.video_stream_factory = new rtc::RefCountedObject<InputSizedStreams>();
    stream = std::make_unique<internal::VideoSendStream>(
        1, nullptr, &worker, &controller, &allocator, nullptr, std::move(config),
        std::move(encoder_config), std::map<uint32_t, RtpState>{},
        std::map<uint32_t, RtpPayloadState>{}, nullptr);
  }
  // False when the stream did not start or take its rate.
  bool start() {
    if (!stream->ok()) return false;
    stream->Start();
    rtc::Event rated(false, false);
    worker.Post([&] {
      allocator.observer->OnBitrateUpdated(800000, 0, 20, 0);
      rated.Set();
    });
    return rated.Wait(5000);
  }
  // Encodes picture `i` and waits until the encoder's queue has run it.
  bool encode(int i) {
    VideoStreamEncoder* encoder = stream->video_stream_encoder();
    encoder->OnFrame(Picture(i, 4000000 + 33 * i));
    rtc::Event encoded(false, false);
    encoder->encoder_queue()->Post([&encoded] { encoded.Set(); });
    return encoded.Wait(5000);
  }
  void stop() {
    std::map<uint32_t, RtpState> rtp_states;
    std::map<uint32_t, RtpPayloadState> payload_states;
    stream->StopAndCollectRtpStates(&rtp_states, &payload_states);
  }

  rtc::TaskQueue worker{"worker"};
  FakeTransportController controller;
  RecordingAllocator allocator;
  NumberingEncoderFactory factory;
  FakeTransport transport;
  std::unique_ptr<internal::VideoSendStream> stream;
};

// A receiver's decode feedback given to the send stream reaches its codec as
// the frames the receiver holds.
TEST(VideoSendStreamTest, FrameFeedbackReachesTheCodecAsReferenceHint) {
  NumberedH264Stream s;
  ASSERT_TRUE(s.start());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.encode(i));
  VideoDecodeFbWriter writer;
  std::thread network([&] {
    for (int32_t id = 1; id <= 3; ++id) {
      const std::vector<uint8_t> payload = writer.Build(id, true, 5);
      s.stream->OnFrameFeedback(1234, 0xAAAA, payload.data(), payload.size());
    }
  });
  network.join();
  ASSERT_TRUE(s.encode(3));
  s.stop();
  ASSERT_EQ(s.factory.log->encode_calls, 4);
  EXPECT_EQ(s.factory.log->last_reference_hints.good_frame_ids, (std::vector<int32_t>{1, 2, 3}));
}

// A receiver's picture-loss request, delivered to the stream as RTCP, makes
// the next encoded frame a key frame; frames without one stay delta frames.
TEST(VideoSendStreamTest, PictureLossRequestMakesTheNextFrameAKeyFrame) {
  NumberedH264Stream s;
  ASSERT_TRUE(s.start());
  auto request = [&s](uint32_t media_ssrc) {
    rtcp::Pli pli;
    pli.SetSenderSsrc(0x7777);
    pli.SetMediaSsrc(media_ssrc);
    const rtc::Buffer packet = pli.Build();
    return s.stream->DeliverRtcp(packet.data(), packet.size());
  };
  ASSERT_TRUE(s.encode(0));
  ASSERT_TRUE(s.encode(1));
  // Another stream's request asks nothing of this one.
  request(kSsrc + 1);
  ASSERT_TRUE(s.encode(2));
  EXPECT_TRUE(request(kSsrc));
  ASSERT_TRUE(s.encode(3));
  ASSERT_TRUE(s.encode(4));
  s.stop();
  ASSERT_EQ(s.factory.log->frame_types.size(), 5u);
  std::vector<FrameType> first_types;
  for (const auto& types : s.factory.log->frame_types) {
    first_types.push_back(types.empty() ? kEmptyFrame : types[0]);
  }
  EXPECT_EQ(first_types, (std::vector<FrameType>{kVideoFrameKey, kVideoFrameDelta, kVideoFrameDelta,
                                                 kVideoFrameKey, kVideoFrameDelta}));
}

// Only screen content tells its receivers the encoder's layer split: the
// next RTCP report after the first frame carries it as a target-bitrate
// block, the 800 kbit/s the stream was given in its one layer.
TEST(VideoSendStreamTest, ScreenContentReportsItsLayerSplitInRtcp) {
  struct Case {
    const char* name;
    VideoEncoderConfig::ContentType content;
    bool reported;
  };
  const Case cases[] = {
      {"screen", VideoEncoderConfig::ContentType::kScreen, true},
      {"camera", VideoEncoderConfig::ContentType::kRealtimeVideo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberedH264Stream s(c.content);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.encode(0));
    ASSERT_TRUE(s.encode(1));
    VideoSendStreamImpl* internals = s.stream->internals();
    ASSERT_NE(internals, nullptr);
    ASSERT_EQ(internals->rtp_video_sender()->rtp_modules().size(), 1u);
    ASSERT_EQ(internals->rtp_video_sender()->rtp_modules()[0]->SendRtcp(kRtcpReport), 0);
    const std::vector<std::vector<uint8_t>> reports = s.transport.RtcpPackets();
    ASSERT_FALSE(reports.empty());
    const std::vector<std::vector<uint32_t>> items = TargetBitrateItems(reports.back());
    if (c.reported) {
      EXPECT_EQ(items, (std::vector<std::vector<uint32_t>>{{0, 0, 800}}));
    } else {
      EXPECT_TRUE(items.empty());
    }
    s.stop();
  }
}

// Once packets have gone out, the RTP headers they carry count against the
// rate: the encoder's target is the allocation less the header bytes. Every
// packet with a transport-wide number is announced to the send delay
// statistics.
TEST(VideoSendStreamTest, PacketHeadersCountAgainstTheEncoderTarget) {
  rtc::TaskQueue worker("worker");
  FakeTransportController controller;
  RecordingAllocator allocator;
  H264EncoderFactory factory;
  FakeTransport transport;
  qovix::testing::FakeSendPacketObserver delays;
  VideoSendStream::Config config(&transport);
  config.rtp.ssrcs = {kSsrc};
  config.rtp.payload_name = "H264";
  config.rtp.payload_type = 96;
  config.rtp.max_packet_size = 1200;
  config.rtp.use_pacer = false;
  config.rtp.extensions.emplace_back(
      "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01", 5);
  config.encoder_settings.encoder_factory = &factory;
  VideoEncoderConfig encoder_config;
  encoder_config.codec_type = kVideoCodecH264;
  encoder_config.video_format = SdpVideoFormat("H264");
  encoder_config.max_bitrate_bps = 1500000;
  encoder_config.posted_frames_waiting_for_encode = 1;
  encoder_config.video_stream_factory = new rtc::RefCountedObject<InputSizedStreams>();
  internal::VideoSendStream stream(1, nullptr, &worker, &controller, &allocator, nullptr,
                                   std::move(config), std::move(encoder_config), {}, {}, nullptr,
                                   nullptr, nullptr, &delays);
  ASSERT_TRUE(stream.ok());
  stream.Start();
  auto rate = [&](uint32_t bps) {
    rtc::Event rated(false, false);
    worker.Post([&] {
      allocator.observer->OnBitrateUpdated(bps, 0, 20, 0);
      rated.Set();
    });
    return rated.Wait(5000);
  };
  constexpr uint32_t kRate = 800000;
  ASSERT_TRUE(rate(kRate));
  EXPECT_EQ(stream.GetStats().target_media_bitrate_bps, static_cast<int>(kRate));
  VideoStreamEncoder* encoder = stream.video_stream_encoder();
  for (int i = 0; i < 5; ++i) {
    // A capture time: packets without one are not timed.
    VideoFrame frame = Picture(i, 4000000 + 33 * i);
    frame.set_timestamp_us((4000000 + 33 * i) * int64_t{1000});
    encoder->OnFrame(frame);
    rtc::Event encoded(false, false);
    encoder->encoder_queue()->Post([&encoded] { encoded.Set(); });
    ASSERT_TRUE(encoded.Wait(5000));
  }
  ASSERT_GT(transport.Count("SendRtp"), 0);
  ASSERT_TRUE(rate(kRate));
  // 12 header bytes and an 8-byte extension block in packets of 1200
  // bytes: about 2 % of the rate.
  const int target = stream.GetStats().target_media_bitrate_bps;
  EXPECT_LT(target, static_cast<int>(kRate));
  EXPECT_GT(target, static_cast<int>(kRate * 95 / 100));
  std::map<uint32_t, RtpState> rtp_states;
  std::map<uint32_t, RtpPayloadState> payload_states;
  stream.StopAndCollectRtpStates(&rtp_states, &payload_states);
  EXPECT_EQ(delays.Count("OnPacketToTransport"), transport.Count("SendRtp"));
}

}  // namespace
}  // namespace webrtc
