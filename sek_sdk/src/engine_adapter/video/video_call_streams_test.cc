// The real video streams of two calls, driven by the encoder and decoder
// nodes through the calls' stream builders: ffmpeg's moving test pattern
// (640x360, 15 fps) is pushed into call A's send stream, leaves as H.264
// RTP over a wire that may drop packets, enters call B, is decoded and
// rendered. Rendered frames are paired with their sources by RTP (capture)
// timestamp and compared by PSNR.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_call_test_support.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/media_engine_fakes/fake_call_streams.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/video/rsfec_protect.h"
#include "testing/video/video_test_support.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 15;
constexpr int kFrames = 60;
constexpr uint32_t kRtpStep = 90000 / kFps;
constexpr uint32_t kSenderSsrc = 0x1001;
constexpr int kRateBps = 800000;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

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
  // Outlives the call, which logs to it.
  ::qovix::testing::FakeRtcEventLog log;
  std::shared_ptr<VideoCallStreamFactory> streams;
  TestController* controller = nullptr;
  std::shared_ptr<webrtc::Call> call;
  std::shared_ptr<CallVideoStreamBuilder> builder;
};

// One direction of the network: each packet is copied and handed to the
// far call on the wire's own queue (never inside the sender's stack);
// `drop_every` > 0 drops every n-th RTP packet.
class Wire : public VideoPacketTransport {
 public:
  Wire(CallSide* far, int drop_every) : far_(far), drop_every_(drop_every), queue_("Wire") {}
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions&) override {
    const int n = ++rtp_;
    if (drop_every_ > 0 && n % drop_every_ == 0) {
      ++dropped_;
      return true;
    }
    pass(data, length);
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    ++rtcp_;
    pass(data, length);
    return true;
  }
  int rtp() const { return rtp_.load(); }
  int dropped() const { return dropped_.load(); }
  int rtcp() const { return rtcp_.load(); }
  // Waits until what was queued so far has been handed over.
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
  const int drop_every_;
  std::atomic<int> rtp_{0};
  std::atomic<int> dropped_{0};
  std::atomic<int> rtcp_{0};
  ::rtc::TaskQueue queue_;
};

// PSNR of all three planes (the weighted mean squared error of Y, U, V).
double framePsnr(const uint8_t* reference, const webrtc::I420BufferInterface& decoded) {
  double squared = 0;
  auto plane = [&squared](const uint8_t* ref, int w, int h, const uint8_t* data, int stride) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double d = static_cast<double>(ref[y * w + x]) - data[y * stride + x];
        squared += d * d;
      }
    }
  };
  plane(reference, kWidth, kHeight, decoded.DataY(), decoded.StrideY());
  plane(reference + kWidth * kHeight, kWidth / 2, kHeight / 2, decoded.DataU(), decoded.StrideU());
  plane(reference + kWidth * kHeight * 5 / 4, kWidth / 2, kHeight / 2, decoded.DataV(),
        decoded.StrideV());
  const double mse = squared / static_cast<double>(kFrameBytes);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Outcome {
  size_t rendered = 0;
  size_t expected = 0;
  double averagePsnr = 0;
  double worstPsnr = 99;
  int wireRtp = 0;
  int wireDropped = 0;
  int wireRtcp = 0;
  // The sending call's event log: RTP packets sent, and of those the send
  // stream's SSRC.
  int loggedRtp = 0;
  int loggedRtpOfStream = 0;
  bool sizesRight = true;
};

class VideoCallStreamsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
    ::qovix::testing::ScratchDir dir;
    const std::string file = dir.Path("pattern.yuv");
    std::string output;
    ASSERT_EQ(::qovix::testing::RunCommand(
                  "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" +
                      std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                      ":rate=" + std::to_string(kFps) + " -frames:v " + std::to_string(kFrames) +
                      " -pix_fmt yuv420p -f rawvideo " + file + " 2>&1",
                  &output),
              0)
        << output;
    raw_ = new std::vector<uint8_t>(::qovix::testing::ReadBinaryFile(file));
  }
  static void TearDownTestSuite() {
    delete raw_;
    raw_ = nullptr;
    VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }

  // Sends the pattern from A to B at its frame rate; `drop_every` as the
  // wire's.
  Outcome exchange(int drop_every) {
    Outcome outcome;
    CallSide a;
    CallSide b;
    Wire forward(&b, drop_every);
    Wire back(&a, 0);
    ::qovix::testing::RecordingFrameSink renderer;

    auto decoder = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
    decoder->setRenderer(&renderer);
    decoder->setRtcpOutput(&back);
    // A receiver node sends RTCP only while started.
    decoder->start();
    ReceivePipelineParams receive;
    receive.remoteSsrc = kSenderSsrc;
    receive.localSsrc = 0x2002;
    receive.builder = b.builder;
    receive.ccType = 3;
    EXPECT_EQ(decoder->createReceivePipeline(receive), 0);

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
    EXPECT_EQ(encoder->feedEncoderConfig(config), 0);
    SendPipelineParams send;
    send.builder = a.builder;
    send.ccType = 3;
    EXPECT_EQ(encoder->createSendPipeline(send), 0);
    if (encoder->sendStream(0) == nullptr || decoder->receiveStream() == nullptr) return outcome;
    // The node picks the SSRC; the receive side is told it.
    const uint32_t ssrc = encoder->ssrc(0);
    if (ssrc != kSenderSsrc) {
      receive.remoteSsrc = ssrc;
      EXPECT_EQ(decoder->createReceivePipeline(receive), 0);
    }
    webrtc::TargetTransferRate rate;
    rate.target_rate = kRateBps;
    rate.network_estimate.bandwidth = kRateBps;
    rate.network_estimate.round_trip_time = 10000;
    rate.network_estimate.bwe_period = 3000000;
    a.controller->announce(rate);

    // The source's own clock: one frame every 1/15 s.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kFps));
      const uint8_t* y = raw_->data() + i * kFrameBytes;
      const uint8_t* u = y + kWidth * kHeight;
      const uint8_t* v = u + kWidth * kHeight / 4;
      webrtc::VideoFrame frame(
          webrtc::I420Buffer::Copy(kWidth, kHeight, y, kWidth, u, kWidth / 2, v, kWidth / 2),
          webrtc::kVideoRotation_0, 0);
      frame.set_timestamp(kRtpStep * static_cast<uint32_t>(i + 1));
      frame.set_timestamp_us(1000000LL + i * 1000000LL / kFps);
      source->OnFrame(frame);
    }
    // Whatever is still in flight: at most the last frames, a few seconds.
    renderer.waitFor(static_cast<size_t>(kFrames), 5000);
    forward.drain();
    back.drain();
    encoder->destroySendPipeline();
    decoder->destroyReceivePipeline();
    decoder->stop();

    outcome.wireRtp = forward.rtp();
    outcome.wireDropped = forward.dropped();
    outcome.wireRtcp = back.rtcp();
    for (const auto& event : a.log.EventsOfKind(webrtc::LogEventKind::kRtpOut)) {
      ++outcome.loggedRtp;
      if (static_cast<const webrtc::LogEventRtpOut&>(*event).packet().Ssrc() == ssrc) {
        ++outcome.loggedRtpOfStream;
      }
    }
    const std::vector<webrtc::VideoFrame> frames = renderer.frames();
    if (frames.empty()) return outcome;
    // The send stream renumbers capture time from a random origin: the
    // first rendered frame's source is the one it matches best; every
    // later frame is that many 1/15 s steps on.
    const uint32_t first_ts = frames.front().timestamp();
    int first_index = 0;
    double best = -1;
    for (int i = 0; i < kFrames; ++i) {
      const double psnr =
          framePsnr(raw_->data() + i * kFrameBytes, *frames.front().video_frame_buffer()->ToI420());
      if (psnr > best) {
        best = psnr;
        first_index = i;
      }
    }
    std::map<int, double> by_index;
    for (const webrtc::VideoFrame& frame : frames) {
      if (frame.width() != kWidth || frame.height() != kHeight) {
        outcome.sizesRight = false;
        continue;
      }
      const int32_t steps = static_cast<int32_t>(frame.timestamp() - first_ts);
      const int index =
          first_index + static_cast<int>(std::lround(static_cast<double>(steps) / kRtpStep));
      if (index < 0 || index >= kFrames) continue;
      by_index[index] =
          framePsnr(raw_->data() + index * kFrameBytes, *frame.video_frame_buffer()->ToI420());
    }
    outcome.rendered = by_index.size();
    outcome.expected = static_cast<size_t>(kFrames - first_index);
    double sum = 0;
    for (const auto& entry : by_index) {
      sum += entry.second;
      outcome.worstPsnr = std::min(outcome.worstPsnr, entry.second);
    }
    outcome.averagePsnr = by_index.empty() ? 0 : sum / static_cast<double>(by_index.size());
    std::printf(
        "rendered %zu of %zu frames, PSNR average %.2f dB (worst %.2f); RTP %d, "
        "dropped %d, RTCP back %d\n",
        outcome.rendered, outcome.expected, outcome.averagePsnr, outcome.worstPsnr, outcome.wireRtp,
        outcome.wireDropped, outcome.wireRtcp);
    return outcome;
  }

  static std::vector<uint8_t>* raw_;
};

std::vector<uint8_t>* VideoCallStreamsTest::raw_ = nullptr;

TEST_F(VideoCallStreamsTest, PatternArrivesDecodedAtItsSizeAndQuality) {
  ASSERT_EQ(raw_->size(), kFrameBytes * kFrames);
  const Outcome outcome = exchange(0);
  EXPECT_GT(outcome.wireRtp, kFrames);
  ASSERT_GT(outcome.rendered, 0u) << outcome.wireRtp << " RTP packets on the wire";
  EXPECT_TRUE(outcome.sizesRight);
  // Every frame after the first key frame, bar a few the encoder may skip.
  EXPECT_GE(outcome.rendered * 100, outcome.expected * 95)
      << outcome.rendered << " of " << outcome.expected;
  EXPECT_GE(outcome.averagePsnr, 32.0);
  // The factory gave the send stream the call's event log: every packet on
  // the wire is in it.
  EXPECT_EQ(outcome.loggedRtp, outcome.wireRtp);
  EXPECT_EQ(outcome.loggedRtpOfStream, outcome.wireRtp);
}

// About 3 % of the RTP packets are lost on the way: the receive stream asks
// for them again (NACK over the wire back) and the send stream resends
// them from its history, so the pattern still arrives nearly whole.
TEST_F(VideoCallStreamsTest, LostPacketsAreAskedForAndResent) {
  ASSERT_EQ(raw_->size(), kFrameBytes * kFrames);
  const Outcome outcome = exchange(33);
  EXPECT_GT(outcome.wireDropped, 0);
  EXPECT_GT(outcome.wireRtcp, 0);
  ASSERT_GT(outcome.rendered, 0u) << outcome.wireRtp << " RTP packets on the wire";
  EXPECT_TRUE(outcome.sizesRight);
  EXPECT_GE(outcome.rendered * 100, outcome.expected * 90)
      << outcome.rendered << " of " << outcome.expected;
  EXPECT_GE(outcome.averagePsnr, 28.0);
}

// Every field of a received packet's record lands in its place of the
// call's side information; the 64-bit arrival time splits into its low (G)
// and high (H) halves bit for bit, also past 2^31 and 2^32 ms.
TEST(PacketSideInfoTest, RecordFieldsLandInTheirPlaces) {
  const int64_t times[] = {0, 1608200000123, int64_t{0x7FFFFFFF} + 5, int64_t{0xFFFFFFFF},
                           int64_t{0x123456789ABCDEF}};
  for (int64_t time : times) {
    ReceivedPacketInfo info;
    info.syncFlag = true;
    info.syncClock = 0xBEEF;
    info.syncGroupName = "qovix_avsync_9";
    info.arrivalTimeMs = time;
    info.playoutMinOverrideMs = 40;
    info.playoutMaxOverrideMs = 400;
    info.frameNumber = 123456;
    info.fecIndex = 7;
    info.frameKind = 3;
    info.fecMode = 2;
    info.fecGroupSize = 9;
    info.fecCount = 2;
    const webrtc::PacketSideInfo side = packetSideInfoOf(info);
    EXPECT_EQ(static_cast<uint32_t>(side.arrival_ms_low), static_cast<uint64_t>(time) & 0xFFFFFFFFu)
        << time;
    EXPECT_EQ(static_cast<uint32_t>(side.arrival_ms_high), static_cast<uint64_t>(time) >> 32)
        << time;
    const int64_t joined = static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(side.arrival_ms_high)) << 32) |
        static_cast<uint32_t>(side.arrival_ms_low));
    EXPECT_EQ(joined, time);
    EXPECT_EQ(side.frame_number, 123456);
    EXPECT_EQ(side.fec_index, 7);
    EXPECT_EQ(side.fec_group_size, 9);
    EXPECT_EQ(side.fec_count, 2);
    EXPECT_EQ(side.fec_mode, 2);
    EXPECT_EQ(side.frame_kind, 3);
    EXPECT_EQ(side.playout_min_override_ms, 40);
    EXPECT_EQ(side.playout_max_override_ms, 400);
    EXPECT_TRUE(side.feed_sync_synthesizer);
    EXPECT_EQ(side.sync_clock_ms, 0xBEEF);
    EXPECT_EQ(side.sync_group, "qovix_avsync_9");
  }
  // A default record asks for nothing: no frame FEC, no overrides.
  const webrtc::PacketSideInfo side = packetSideInfoOf(ReceivedPacketInfo());
  EXPECT_EQ(side.fec_mode, 0);
  EXPECT_EQ(side.playout_min_override_ms, -1);
  EXPECT_EQ(side.playout_max_override_ms, -1);
  EXPECT_FALSE(side.feed_sync_synthesizer);
}

// A frame-FEC group of three packets, the last of them parity, arrives with
// each packet's relay descriptor: the builder's packet entry and the call
// carry the descriptor, index included, to the receive stream, which counts
// the parity packet as FEC. Without the index every packet would sit at
// index 0 and none would count.
TEST_F(VideoCallStreamsTest, FrameFecDescriptorReachesTheReceiveStream) {
  CallSide b;
  ::qovix::testing::RecordingFrameSink renderer;
  auto decoder = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
  decoder->setRenderer(&renderer);
  decoder->start();
  ReceivePipelineParams receive;
  receive.remoteSsrc = kSenderSsrc;
  receive.localSsrc = 0x2002;
  receive.builder = b.builder;
  receive.ccType = 3;
  ASSERT_EQ(decoder->createReceivePipeline(receive), 0);
  ASSERT_NE(decoder->receiveStream(), nullptr);
  constexpr int kGroup = 3;
  for (int index = 0; index < kGroup; ++index) {
    std::vector<uint8_t> bytes = {0x80,
                                  107,
                                  0,
                                  static_cast<uint8_t>(100 + index),
                                  0,
                                  0,
                                  0x23,
                                  0x28,
                                  static_cast<uint8_t>(kSenderSsrc >> 24),
                                  static_cast<uint8_t>(kSenderSsrc >> 16),
                                  static_cast<uint8_t>(kSenderSsrc >> 8),
                                  static_cast<uint8_t>(kSenderSsrc)};
    bytes.resize(bytes.size() + 40, static_cast<uint8_t>(0x10 + index));
    ReceivedPacketInfo info;
    info.frameNumber = 5;
    info.fecIndex = static_cast<uint8_t>(index);
    info.frameKind = 3;
    info.fecMode = 2;
    info.fecGroupSize = kGroup;
    info.fecCount = 1;
    EXPECT_EQ(b.builder->receiver()->deliverPacket(
                  2, ::rtc::SharedByteBuffer(bytes.data(), bytes.size()), -1, &info),
              0);
  }
  const webrtc::VideoReceiveStream::Stats stats = decoder->receiveStream()->getStats();
  EXPECT_EQ(stats.rtp_stats.transmitted.packets, static_cast<uint32_t>(kGroup));
  EXPECT_EQ(stats.rtp_stats.fec.packets, 1u);
  decoder->destroyReceivePipeline();
  decoder->stop();
}

// Counts shown frames (and those not at the pattern's size) and signals the
// one with a given RTP timestamp. Any thread.
class TimestampSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (frame.width() != kWidth || frame.height() != kHeight) ++wrong_size_;
    seen_.push_back(frame.timestamp());
    cv_.notify_all();
  }
  bool waitForTimestamp(uint32_t timestamp, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      return std::find(seen_.begin(), seen_.end(), timestamp) != seen_.end();
    });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  int wrongSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrong_size_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint32_t> seen_;
  int count_ = 0;
  int wrong_size_ = 0;
};

// H.264 frames protected by frame FEC, as the relay hands them over: each
// frame's RTP payloads (GStreamer's rtph264pay) are the data rows of a
// Reed-Solomon group with one parity row; every packet carries its frame
// number, index, kind and group sizes in the side record. Every third frame
// loses a data packet on the way, which the parity rebuilds: every frame is
// decoded, and shown at its size.
TEST_F(VideoCallStreamsTest, FrameFecRebuildsLostPacketsThroughTheCall) {
  constexpr int kFecFrames = 30;
  ::qovix::testing::ScratchDir dir;
  const std::string path = dir.Path("clip.rtp");
  std::string output;
  ASSERT_EQ(::qovix::testing::RunCommand(
                "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kFecFrames) +
                    " ! video/x-raw,width=" + std::to_string(kWidth) +
                    ",height=" + std::to_string(kHeight) +
                    ",framerate=30/1 ! openh264enc ! rtph264pay pt=107 mtu=1000 "
                    "config-interval=-1 ! rtpstreampay ! filesink location=" +
                    path + " 2>&1",
                &output),
            0)
      << output;
  // Each packet behind a 16-bit length; payloads grouped by timestamp.
  const std::vector<uint8_t> file = ::qovix::testing::ReadBinaryFile(path);
  std::vector<uint32_t> timestamps;
  std::vector<std::vector<std::vector<uint8_t>>> frames;
  for (size_t at = 0; at + 2 <= file.size();) {
    const size_t length = (size_t{file[at]} << 8) | file[at + 1];
    at += 2;
    ASSERT_TRUE(length >= 12 && at + length <= file.size());
    const uint32_t ts = (uint32_t{file[at + 4]} << 24) | (uint32_t{file[at + 5]} << 16) |
                        (uint32_t{file[at + 6]} << 8) | file[at + 7];
    if (timestamps.empty() || timestamps.back() != ts) {
      timestamps.push_back(ts);
      frames.emplace_back();
    }
    frames.back().emplace_back(file.begin() + at + 12, file.begin() + at + length);
    at += length;
  }
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFecFrames));

  CallSide b;
  TimestampSink renderer;
  auto decoder = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
  decoder->setRenderer(&renderer);
  decoder->start();
  ReceivePipelineParams receive;
  receive.remoteSsrc = kSenderSsrc;
  receive.localSsrc = 0x2002;
  receive.builder = b.builder;
  receive.ccType = 3;
  ASSERT_EQ(decoder->createReceivePipeline(receive), 0);
  ASSERT_NE(decoder->receiveStream(), nullptr);

  uint16_t seq_num = 100;
  int lost = 0;
  // Frames arrive on the clip's own clock (30 per second), as from the relay:
  // delivered all at once, the receiver's render-time estimate can step back
  // by a few milliseconds, and the render queue drops every later frame as
  // scheduled out of order, the last one too.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFecFrames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / 30));
    const std::vector<std::vector<uint8_t>> packets =
        ::qovix::testing::protectRsfec(frames[i], 1, false);
    const int n = static_cast<int>(packets.size());
    ASSERT_EQ(n, static_cast<int>(frames[i].size()) + 1);
    for (int p = 0; p < n; ++p, ++seq_num) {
      if (i % 3 == 0 && p == (i / 3) % (n - 1)) {
        ++lost;
        continue;
      }
      std::vector<uint8_t> bytes = {0x80,
                                    static_cast<uint8_t>((p == n - 1 ? 0x80 : 0) | 107),
                                    static_cast<uint8_t>(seq_num >> 8),
                                    static_cast<uint8_t>(seq_num),
                                    static_cast<uint8_t>(timestamps[i] >> 24),
                                    static_cast<uint8_t>(timestamps[i] >> 16),
                                    static_cast<uint8_t>(timestamps[i] >> 8),
                                    static_cast<uint8_t>(timestamps[i]),
                                    static_cast<uint8_t>(kSenderSsrc >> 24),
                                    static_cast<uint8_t>(kSenderSsrc >> 16),
                                    static_cast<uint8_t>(kSenderSsrc >> 8),
                                    static_cast<uint8_t>(kSenderSsrc)};
      bytes.insert(bytes.end(), packets[p].begin(), packets[p].end());
      ReceivedPacketInfo info;
      info.frameNumber = i;
      info.fecIndex = static_cast<uint8_t>(p);
      info.frameKind = i == 0 ? 3 : 4;  // openh264enc: one key frame for the clip
      info.fecMode = 2;
      info.fecGroupSize = n;
      info.fecCount = 1;
      EXPECT_EQ(b.builder->receiver()->deliverPacket(
                    2, ::rtc::SharedByteBuffer(bytes.data(), bytes.size()), -1, &info),
                0);
    }
  }
  EXPECT_GT(lost, 0);
  // Frames decode in order, so once the last one is shown every frame has
  // been decoded (the render smoothing may skip showing an early one).
  ASSERT_TRUE(renderer.waitForTimestamp(timestamps.back(), 30000))
      << renderer.count() << " frames rendered";
  const webrtc::VideoReceiveStream::Stats stats = decoder->receiveStream()->getStats();
  EXPECT_EQ(stats.frames_decoded, static_cast<uint32_t>(kFecFrames));
  EXPECT_EQ(stats.frame_counts.key_frames, 1);
  EXPECT_EQ(stats.rtp_stats.fec.packets, static_cast<uint32_t>(kFecFrames));
  decoder->destroyReceivePipeline();
  decoder->stop();
  EXPECT_EQ(renderer.wrongSize(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
