// The media engine's video streams and calls as the statistics collector
// reads them: the records taken from the engine's statistics, and two real
// calls whose encoder and decoder nodes put their streams into the
// process's collector while they live.

#include "sek_sdk/src/engine_adapter/engine/video_stream_stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_call_test_support.h"
#include "sek_sdk/src/engine_adapter/video/video_data_pipe.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_renderer.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

TEST(VideoStreamRecordsTest, TheSendRecordTakesTheEnginesFigures) {
  webrtc::VideoSendStream::Stats s;
  s.input_frame_rate = 15;
  s.encode_frame_rate = 14;
  s.frames_encoded = 0xFFFFFFF0u;  // kept bit for bit: rates are taken mod 2^32
  s.frames_dropped_by_capturer = 1;
  s.frames_dropped_by_encoder_queue = 2;
  s.frames_dropped_by_rate_limiter = 3;
  s.frames_dropped_by_encoder = 4;
  s.qp_sum = uint64_t{5000000000};
  s.lost_ratio = 12.9f;
  s.encode_usage_percent = 40;
  s.frame_interval_variation_percent = 7;
  s.cpu_limited_resolution = true;
  s.bw_limited_framerate = true;
  s.hw_encoder_accelerating = true;
  webrtc::VideoSendStream::StreamStats sub;
  sub.frame_counts.key_frames = 2;
  sub.frame_counts.delta_frames = 40;
  sub.width = 320;
  sub.rtp_stats.transmitted.packets = 90;
  sub.rtp_stats.transmitted.payload_bytes = 70000;
  sub.rtp_stats.retransmitted.packets = 3;
  sub.rtcp_packet_type_counts.nack_packets = 5;
  sub.rtcp_packet_type_counts.pli_packets = 1;
  sub.rtcp_stats.fraction_lost = 26;
  sub.rtcp_stats.packets_lost = -2;  // duplicates may outnumber losses
  sub.rtcp_stats.extended_highest_sequence_number = 0x80000001u;
  s.substreams[0x1001] = sub;

  const VideoSendStreamRecord r = videoSendStreamRecordOf(s);
  EXPECT_EQ(r.inputFrameRate, 15);
  EXPECT_EQ(r.encodeFrameRate, 14);
  EXPECT_EQ(static_cast<uint32_t>(r.framesEncoded), 0xFFFFFFF0u);
  EXPECT_EQ(r.dropped, (std::array<int32_t, 4>{{1, 2, 3, 4}}));
  EXPECT_TRUE(r.qpSumPresent);
  EXPECT_EQ(r.qpSum, 5000000000);
  EXPECT_EQ(r.lostRatio, 12);
  EXPECT_EQ(r.encodeUsage, 40);
  EXPECT_EQ(r.valueAfterEncodeUsage, 7);
  EXPECT_EQ(r.limited, (std::array<bool, 4>{{false, true, true, false}}));
  EXPECT_EQ(r.hwEncoderAccelerating, 1);
  ASSERT_EQ(r.subStreams.size(), 1u);
  const VideoSubStreamRecord& out = r.subStreams.at(0x1001);
  EXPECT_EQ(out.keyFrames, 2);
  EXPECT_EQ(out.deltaFrames, 40);
  EXPECT_EQ(out.width, 320);
  EXPECT_EQ(out.transmittedPackets, 90);
  EXPECT_EQ(out.transmittedPayloadBytes, 70000);
  EXPECT_EQ(out.retransmittedPackets, 3);
  EXPECT_EQ(out.nackPackets, 5);
  EXPECT_EQ(out.pliPackets, 1);
  EXPECT_EQ(out.fractionLost, 26);
  EXPECT_EQ(out.packetsLost, -2);
  EXPECT_EQ(static_cast<uint32_t>(out.extSeqHi), 0x80000001u);

  // A ratio the integer cannot hold saturates; NaN and no QP read 0.
  const struct {
    float ratio;
    int32_t expected;
  } ratios[] = {{-0.5f, 0},
                {1e12f, std::numeric_limits<int32_t>::max()},
                {-1e12f, std::numeric_limits<int32_t>::min()},
                {std::nanf(""), 0}};
  for (const auto& c : ratios) {
    webrtc::VideoSendStream::Stats odd;
    odd.lost_ratio = c.ratio;
    const VideoSendStreamRecord o = videoSendStreamRecordOf(odd);
    EXPECT_EQ(o.lostRatio, c.expected) << c.ratio;
    EXPECT_FALSE(o.qpSumPresent);
    EXPECT_EQ(o.qpSum, 0);
    EXPECT_TRUE(o.subStreams.empty());
  }
}

TEST(VideoStreamRecordsTest, TheReceiveAndCallRecordsTakeTheEnginesFigures) {
  webrtc::VideoReceiveStream::Stats s;
  s.ssrc = 0x2002;
  s.network_frame_rate = 15;
  s.pre_decode_frame_rate = 14;
  s.frames_decoded = 33;
  s.frames_rendered = 31;
  s.sum_freeze_200_time_ms = 900;
  s.sum_freeze_200_count = 3;
  s.sum_freeze_300_time_ms = 600;
  s.sum_freeze_300_count = 2;
  s.sum_freeze_600_time_ms = int64_t{1} << 40;  // 64-bit sums stay whole
  s.sum_freeze_600_count = int64_t{1} << 40;    // a count past 32 bits saturates
  s.interframe_delay_max_ms = -1;
  s.total_bitrate_bps = 500000;
  s.fec_bitrate_bps = 20000;
  s.decodable_feedback = 9;
  s.not_decodable_feedback = 1;
  s.frame_counts.key_frames = 2;
  s.frame_counts.delta_frames = 31;
  s.rtp_stats.transmitted.packets = 120;
  s.rtp_stats.retransmitted.payload_bytes = 1500;
  s.rtcp_stats.jitter = 45;
  s.rtcp_stats.packets_lost = 4;

  const VideoReceiveStreamRecord r = videoReceiveStreamRecordOf(s);
  EXPECT_EQ(r.ssrc, 0x2002u);
  EXPECT_EQ(r.networkFrameRate, 15);
  EXPECT_EQ(r.preDecodeFrameRate, 14);
  EXPECT_EQ(r.framesDecoded, 33);
  EXPECT_EQ(r.framesRendered, 31);
  EXPECT_EQ(r.freeze200SumMs, 900);
  EXPECT_EQ(r.freeze200Count, 3);
  EXPECT_EQ(r.freezeSumMs, (std::array<int64_t, 3>{{600, 0, int64_t{1} << 40}}));
  EXPECT_EQ(r.freezeCount, (std::array<int32_t, 3>{{2, 0, std::numeric_limits<int32_t>::max()}}));
  EXPECT_EQ(r.interframeDelayMaxMs, -1);
  EXPECT_EQ(r.valueAfterTotalBitrate, 20000);
  EXPECT_EQ(r.decodableFrames, 9);
  EXPECT_EQ(r.notDecodableFrames, 1);
  EXPECT_EQ(r.keyFramesSum, 2);
  EXPECT_EQ(r.deltaFrames, 31);
  EXPECT_EQ(r.transmittedPackets, 120);
  EXPECT_EQ(r.retransmittedPayloadBytes, 1500);
  EXPECT_EQ(r.jitter, 45);
  EXPECT_EQ(r.packetsLost, 4);
  EXPECT_EQ(r.syncOffsetMs, 2147483647);  // none measured, as the engine says
  EXPECT_FALSE(r.qpSumPresent);

  webrtc::Call::Stats call;
  call.send_bandwidth_bps = 800000;
  call.recv_bandwidth_bps = 600000;
  call.pacer_delay_ms = 12;
  call.rtt_ms = 40;
  call.first_opaque = 7;
  call.second_opaque = 8;
  call.receive_ssrcs = {0x2002, 0xFFFFFFFFu};
  call.send_ssrcs = {0x1001};
  const MediaCallStatsRecord c = callStatsRecordOf(call);
  EXPECT_EQ(c.sendBandwidthBps, 800000);
  EXPECT_EQ(c.recvBandwidthBps, 600000);
  EXPECT_EQ(c.pacerDelayMs, 12);
  EXPECT_EQ(c.rttMs, 40);
  EXPECT_EQ(c.valueA, 7);
  EXPECT_EQ(c.valueB, 8);
  EXPECT_EQ(c.listA, (std::vector<int32_t>{0x2002, -1}));
  EXPECT_EQ(c.listB, (std::vector<int32_t>{0x1001}));
}

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 15;
constexpr int kFrames = 20;
constexpr int kRateBps = 400000;
constexpr uint32_t kRemoteUid = 4711;

using TestController = ::qovix::testing::RouterOnlyController;

// One call with its video stream factory and builder.
struct CallSide {
  CallSide() {
    streams = std::make_shared<VideoCallStreamFactory>();
    auto owned = std::make_unique<TestController>();
    controller = owned.get();
    webrtc::Call::Config config;
    config.start_bitrate_bps = kRateBps;
    config.event_log = &log;
    call = std::shared_ptr<webrtc::Call>(
        webrtc::Call::Create(config, std::move(owned), streams.get()).release());
    streams->bind(call.get());
    call->SetMediaNetworkState(webrtc::MediaKind::kVideo, webrtc::NetworkState::kUp);
    builder = std::make_shared<CallVideoStreamBuilder>(call, streams);
  }
  ~CallSide() {
    builder.reset();
    call.reset();
  }
  ::qovix::testing::FakeRtcEventLog log;
  std::shared_ptr<VideoCallStreamFactory> streams;
  TestController* controller = nullptr;
  std::shared_ptr<webrtc::Call> call;
  std::shared_ptr<CallVideoStreamBuilder> builder;
};

// Hands each packet to the far call on its own queue.
class Wire : public VideoPacketTransport {
 public:
  explicit Wire(CallSide* far) : far_(far), queue_("Wire") {}
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions&) override {
    pass(data, length);
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    pass(data, length);
    return true;
  }
  void drain() {
    ::rtc::Event done(false, false);
    queue_.Post([&done] { done.Set(); });
    done.Wait(10000);
  }

 private:
  void pass(const uint8_t* data, size_t length) {
    ::rtc::SharedByteBuffer packet(data, length);
    CallSide* far = far_;
    queue_.Post([far, packet] { far->builder->receiver()->deliverPacket(2, packet, -1, nullptr); });
  }
  CallSide* const far_;
  ::rtc::TaskQueue queue_;
};

// Keeps nothing: the calls of the test below go while their streams may
// still send.
class Discard : public VideoPacketTransport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

// A picture that moves every frame, so every frame costs the encoder bits.
webrtc::VideoFrame movingFrame(int index) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      buffer->MutableDataY()[y * buffer->StrideY() + x] =
          static_cast<uint8_t>((x * 3 + y * 5 + index * 17) & 0xFF);
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(x + index);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(y + 2 * index);
    }
  }
  webrtc::VideoFrame frame(buffer, webrtc::kVideoRotation_0, 0);
  frame.set_timestamp(static_cast<uint32_t>(90000 / kFps * (index + 1)));
  frame.set_timestamp_us(1000000LL + index * 1000000LL / kFps);
  return frame;
}

class VideoStreamStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
    StatsCollectorOptions options;
    options.readers.videoSendStream = readVideoSendStreamStats;
    options.readers.videoReceiveStream = readVideoReceiveStreamStats;
    options.readers.videoReceiveSsrc = videoReceiveStreamSsrc;
    options.readers.call = readCallStats;
    options.readers.rendererNode = readRendererNodeStats;
    options.readers.networkSinkNode = readNetworkSinkStats;
    options.readers.dataPipe = readDataPipeStats;
    collector_ = std::make_shared<StatsCollectorImpl>(std::move(options));
    auto collector = collector_;
    setProcessReportSinks(
        {[collector]() -> std::shared_ptr<StatsCollector> { return collector; }, nullptr});
    setVideoNodeStatsRegistry(std::make_shared<CollectorVideoStreams>());
  }
  void TearDown() override {
    setVideoNodeStatsRegistry(nullptr);
    setProcessReportSinks(ProcessReportSinks());
    VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }

  std::shared_ptr<StatsCollectorImpl> collector_;
};

// A call's video crosses from A to B: while the nodes hold their streams
// the collector reads what each measured (the receive stream under its
// user's uid), and each stream leaves before it goes.
TEST_F(VideoStreamStatsTest, TheProcessCollectorReadsTheVideoStreamsWhileTheyLive) {
  const StatsCategories& categories = collector_->categories();
  CallSide a;
  CallSide b;
  Wire forward(&b);
  Wire back(&a);
  ::qovix::testing::RecordingFrameSink renderer;
  collector_->addCall(a.call.get());

  auto decoder = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
  decoder->setRenderer(&renderer);
  decoder->setRtcpOutput(&back);
  decoder->start();
  auto source = std::make_shared<::qovix::testing::CountingNode>(nullptr, nullptr);
  source->start();
  auto encoder = std::make_shared<VideoEncoderNode>(nullptr, 0);
  encoder->setSources({source});
  encoder->setTransport(&forward);
  EncoderNodeConfiguration config;
  config.width = kWidth;
  config.height = kHeight;
  config.frameRate = kFps;
  config.bitrate = kRateBps;
  ASSERT_EQ(encoder->feedEncoderConfig(config), 0);
  SendPipelineParams send;
  send.builder = a.builder;
  send.ccType = 3;
  ASSERT_EQ(encoder->createSendPipeline(send), 0);
  const uint32_t ssrc = encoder->ssrc(0);
  ReceivePipelineParams receive;
  receive.remoteSsrc = ssrc;
  receive.localSsrc = 0x2002;
  receive.builder = b.builder;
  receive.ccType = 3;
  receive.uid = kRemoteUid;
  ASSERT_EQ(decoder->createReceivePipeline(receive), 0);
  EXPECT_EQ(categories.videoSendStreams.size(), 1u);
  EXPECT_EQ(categories.videoReceiveStreams.size(), 1u);
  EXPECT_EQ(collector_->receiveStreamUid(ssrc), kRemoteUid);

  webrtc::TargetTransferRate rate;
  rate.target_rate = kRateBps;
  rate.network_estimate.bandwidth = kRateBps;
  rate.network_estimate.round_trip_time = 10000;
  rate.network_estimate.bwe_period = 3000000;
  a.controller->announce(rate);
  // The source's own clock paces the frames.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kFps));
    webrtc::VideoFrame frame = movingFrame(i);
    source->OnFrame(frame);
  }
  ASSERT_TRUE(renderer.waitFor(5));
  forward.drain();

  collector_->collectSnapshot();
  const auto sends = categories.videoSendStreams.results();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_GT(static_cast<uint32_t>(sends[0].current.framesEncoded), 0u);
  EXPECT_EQ(sends[0].previous.framesEncoded, 0);  // paired with the starting record
  ASSERT_EQ(sends[0].current.subStreams.count(ssrc), 1u);
  EXPECT_GT(sends[0].current.subStreams.at(ssrc).transmittedPackets, 0);
  const auto receives = categories.videoReceiveStreams.results();
  ASSERT_EQ(receives.size(), 1u);
  EXPECT_EQ(receives[0].current.ssrc, ssrc);
  EXPECT_GT(static_cast<uint32_t>(receives[0].current.framesDecoded), 0u);
  EXPECT_GT(receives[0].current.transmittedPackets, 0);
  const auto calls = categories.calls.results();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(std::find(calls[0].current.listB.begin(), calls[0].current.listB.end(),
                      static_cast<int32_t>(ssrc)),
            calls[0].current.listB.end());

  encoder->destroySendPipeline();
  EXPECT_EQ(categories.videoSendStreams.size(), 0u);
  decoder->destroyReceivePipeline();
  EXPECT_EQ(categories.videoReceiveStreams.size(), 0u);
  EXPECT_EQ(collector_->receiveStreamUid(ssrc), 0u);
  decoder->stop();
  back.drain();
  collector_->removeCall(a.call.get());
}

// A builder that goes while its nodes still hold streams takes them out of
// the collector before destroying them; the nodes' late hand-backs change
// nothing.
TEST_F(VideoStreamStatsTest, StreamsLeftWithTheirBuilderLeaveTheCollectorFirst) {
  const StatsCategories& categories = collector_->categories();
  auto a = std::make_unique<CallSide>();
  auto b = std::make_unique<CallSide>();
  Discard forward;
  ::qovix::testing::RecordingFrameSink renderer;
  auto decoder = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
  decoder->setRenderer(&renderer);
  auto source = std::make_shared<::qovix::testing::CountingNode>(nullptr, nullptr);
  auto encoder = std::make_shared<VideoEncoderNode>(nullptr, 0);
  encoder->setSources({source});
  encoder->setTransport(&forward);
  EncoderNodeConfiguration config;
  config.width = kWidth;
  config.height = kHeight;
  config.frameRate = kFps;
  config.bitrate = kRateBps;
  ASSERT_EQ(encoder->feedEncoderConfig(config), 0);
  SendPipelineParams send;
  send.builder = a->builder;
  send.ccType = 3;
  ASSERT_EQ(encoder->createSendPipeline(send), 0);
  ReceivePipelineParams receive;
  receive.remoteSsrc = encoder->ssrc(0);
  receive.localSsrc = 0x2002;
  receive.builder = b->builder;
  receive.ccType = 3;
  receive.uid = kRemoteUid;
  ASSERT_EQ(decoder->createReceivePipeline(receive), 0);
  ASSERT_EQ(categories.videoSendStreams.size(), 1u);
  ASSERT_EQ(categories.videoReceiveStreams.size(), 1u);

  b.reset();
  EXPECT_EQ(categories.videoReceiveStreams.size(), 0u);
  a.reset();
  EXPECT_EQ(categories.videoSendStreams.size(), 0u);
  collector_->collectSnapshot();  // reads nothing that went
  EXPECT_TRUE(categories.videoSendStreams.results().empty());
  EXPECT_TRUE(categories.videoReceiveStreams.results().empty());
  encoder->destroySendPipeline();
  decoder->destroyReceivePipeline();
}

// Keeps the last bundle.
class BundleKeeper : public IStatsObserver {
 public:
  void start() override {}
  void stop() override {}
  void OnStats(const StatsBundle& snapshot) override { last = snapshot; }
  StatsBundle last;
};

// The pipeline's nodes join the collector while they live: a remote
// track's renderer node under its stream id (a local one stays out), a
// network sink under its last SSRC, a started data pipe by name. Their
// windows reach the latency sections and the named counters; a node that
// goes, a pipe that stops and a started pipe that is destroyed leave
// first.
TEST_F(VideoStreamStatsTest, PipelineNodesReachTheBundleWhileTheyLive) {
  const StatsCategories& categories = collector_->categories();
  BundleKeeper keeper;
  collector_->start();
  collector_->addStatsObserver(&keeper);

  constexpr uint32_t kStreamId = 0x5151;
  int track = 0;
  auto renderer = std::make_shared<VideoNodeRenderer>(nullptr, nullptr, nullptr, &track, kStreamId);
  auto local = std::make_shared<VideoNodeRenderer>(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(categories.rendererNodes.size(), 1u);
  renderer->start();
  webrtc::VideoFrame frame = movingFrame(0);
  frame.mutable_frame_path_times()[0] = static_cast<int64_t>(commons::correctedNowMs()) - 30;
  frame.mutable_stage_intervals()[2] = {100, 104};  // the decoder
  frame.mutable_processing_intervals().push_back({10, 13});
  renderer->OnFrame(frame);

  ::qovix::testing::FakeVideoConnection connection;
  auto sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  webrtc::RtpHeaderExtensionMap extensions;
  webrtc::RtpPacketToSend packet(extensions);
  packet.SetPayloadType(107);
  packet.SetSsrc(0x7777);
  packet.set_packet_index(0);
  packet.set_packets_in_frame(1);
  packet.set_header_time_1_ms(1000);
  packet.set_packetized_wall_ms(1040);
  packet.AllocatePayload(4);
  sink->sendRtpPacket(packet, webrtc::PacketOptions());

  auto pipe = VideoDataPipe::create("camera", 7, nullptr, nullptr);
  pipe->start(nullptr, nullptr);  // without a worker every frame is dropped
  for (int k = 0; k < 3; ++k) pipe->OnFrame(frame);
  EXPECT_EQ(categories.dataPipes.size(), 1u);

  collector_->collectSnapshot();
  ASSERT_EQ(keeper.last.recvSideLatency.count(kStreamId), 1u);
  const RecvLatency& received = keeper.last.recvSideLatency.at(kStreamId);
  EXPECT_EQ(received.overall.count(), 1);
  EXPECT_GE(received.overall.sum(), 30);
  EXPECT_EQ(received.decoder.sum(), 4);
  ASSERT_EQ(received.filters.size(), 1u);
  EXPECT_EQ(received.filters[0].sum(), 3);
  EXPECT_EQ(received.render.count(), 1);
  const auto sinks = categories.networkSinkNodes.results();
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_EQ(sinks[0].current.streamId, 0x7777u);
  EXPECT_EQ(sinks[0].current.stages[0].sum(), 40);   // packetized 40 ms after capture
  EXPECT_EQ(sinks[0].current.stages[1].count(), 1);  // the frame's last packet
  ASSERT_EQ(keeper.last.namedCounters.size(), 1u);
  EXPECT_EQ(keeper.last.namedCounters[0].name, "camera");
  EXPECT_EQ(keeper.last.namedCounters[0].value, 3);
  EXPECT_EQ(keeper.last.namedCounters[0].countRate, (3 + 1) / 2u);

  renderer.reset();
  sink.reset();
  pipe->stop(nullptr);
  EXPECT_EQ(categories.rendererNodes.size(), 0u);
  EXPECT_EQ(categories.networkSinkNodes.size(), 0u);
  EXPECT_EQ(categories.dataPipes.size(), 0u);
  auto started = VideoDataPipe::create("screen", 8, nullptr, nullptr);
  started->start(nullptr, nullptr);
  EXPECT_EQ(categories.dataPipes.size(), 1u);
  started.reset();
  EXPECT_EQ(categories.dataPipes.size(), 0u);
  collector_->collectSnapshot();
  EXPECT_TRUE(keeper.last.recvSideLatency.empty());
  EXPECT_TRUE(keeper.last.namedCounters.empty());
  collector_->stop();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
