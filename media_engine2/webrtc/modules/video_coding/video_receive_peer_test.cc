// The receive assembly against real senders: ffmpeg's RTP muxer (single NAL
// units and FU-A) and GStreamer's rtph264pay (STAP-A) send an H.264 clip to a
// loopback socket; the recorded datagrams pass, with scripted loss,
// reordering and duplicates, through depacketizer, SPS/PPS tracker, packet
// buffer and reference finder into libavcodec. Every frame handed on must
// decode to the picture ffmpeg decodes from the clip itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/video_coding/frame_buffer2.h"
#include "media_engine2/webrtc/modules/video_coding/frame_object.h"
#include "media_engine2/webrtc/modules/video_coding/h264_sps_pps_tracker.h"
#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"
#include "media_engine2/webrtc/modules/video_coding/rtp_frame_reference_finder.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video/rsfec_protect.h"
#include "testing/video/test_h264_depacketizer.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using qovix::testing::RunCommand;

constexpr int kFrames = 50;
constexpr int kKeyInterval = 15;
constexpr uint32_t kTicksPerFrame = 90000 / 25;

// A UDP socket on 127.0.0.1 that keeps what arrives until it is drained.
class LoopbackReceiver {
 public:
  LoopbackReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int buffer = 8 << 20;
    // A smaller buffer than asked for is fine: the clip is a few dozen KiB.
    (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  bool ok() const { return ok_; }
  ~LoopbackReceiver() { close(fd_); }
  int port() const { return port_; }
  // Every datagram queued so far (the sender has exited).
  std::vector<Bytes> Drain() {
    std::vector<Bytes> datagrams;
    Bytes buffer(65536);
    while (true) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return datagrams;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

std::string Md5Of(const AVFrame* frame) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
    const int height = plane == 0 ? frame->height : (frame->height + 1) / 2;
    for (int y = 0; y < height; ++y) {
      av_md5_update(md5, frame->data[plane] + y * frame->linesize[plane], width);
    }
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Decodes frames in the order given; picture md5 by frame index.
class Decoder {
 public:
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    avcodec_open2(context_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  void Decode(const uint8_t* data, size_t size, int64_t index) {
    Bytes padded(data, data + size);
    padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = static_cast<int>(size);
    packet_->pts = index;
    avcodec_send_packet(context_, packet_);
    Receive();
  }
  void Flush() {
    avcodec_send_packet(context_, nullptr);
    Receive();
  }
  const std::map<int64_t, std::string>& pictures() const { return pictures_; }

 private:
  void Receive() {
    while (avcodec_receive_frame(context_, frame_) == 0) {
      pictures_[frame_->pts] = Md5Of(frame_);
      av_frame_unref(frame_);
    }
  }
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::map<int64_t, std::string> pictures_;
};

// The receive chain: tracker -> packet buffer -> reference finder.
class ReceiveChain : public OnAssembledFrameCallback, public OnCompleteFrameCallback {
 public:
  ReceiveChain() : clock_(1000), finder_(this) {
    buffer_ = PacketBuffer::Create(&clock_, 512, 2048, this);
  }
  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    finder_.ManageFrame(std::move(frame));
  }
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    frames_.push_back(std::move(frame));
  }

  void Receive(const Bytes& datagram) {
    RtpPacketReceived rtp;
    ASSERT_TRUE(rtp.Parse(datagram.data(), datagram.size()));
    ParsedPayload parsed;
    if (!depacketizer_.Parse(&parsed, rtp.payload().data(), rtp.payload().size())) return;
    VideoRtpHeader header;
    header.video_header = parsed.video_header;
    header.header.sequence_number = rtp.SequenceNumber();
    header.header.timestamp = rtp.Timestamp();
    header.header.marker_bit = rtp.Marker();
    header.header.payload_type = rtp.PayloadType();
    header.frame_type = parsed.frame_type;
    VCMPacket packet(parsed.payload, parsed.payload_length, header);
    if (tracker_.CopyAndFixBitstream(&packet) != H264SpsPpsTracker::kInsert) return;
    clock_.AdvanceTimeMilliseconds(1);
    buffer_->InsertPacket(&packet);
  }

  const std::vector<std::unique_ptr<EncodedFrame>>& frames() const { return frames_; }

 private:
  SimulatedClock clock_;
  qovix::testing::TestH264Depacketizer depacketizer_;
  H264SpsPpsTracker tracker_;
  rtc::scoped_refptr<PacketBuffer> buffer_;
  RtpFrameReferenceFinder finder_;
  std::vector<std::unique_ptr<EncodedFrame>> frames_;
};

struct Sender {
  const char* name;
  const char* command;  // %s: the clip's path without extension, %d: port
};

// The clip and ffmpeg's own decode of it, made once per test suite.
struct Clip {
  // Fatal failures leave `reference` empty.
  void Make() {
    dir = std::make_unique<qovix::testing::ScratchDir>();
    path = dir->Path("clip");
    std::string output;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=320x240:rate=25 "
                         "-frames:v " +
                             std::to_string(kFrames) +
                             " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -bf 0 -g " +
                             std::to_string(kKeyInterval) +
                             " -x264-params slice-max-size=700:scenecut=0 " + path + ".h264",
                         &output),
              0)
        << output;
    // The same stream in a container, so that GStreamer has timestamps.
    ASSERT_EQ(
        RunCommand("ffmpeg -nostdin -y -v error -i " + path + ".h264 -c copy " + path + ".mkv",
                   &output),
        0)
        << output;
    std::string text;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + path + ".h264 -f framemd5 -", &text), 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      reference.push_back(line.substr(line.rfind(' ') + 1));
    }
  }
  // Every datagram of `command` (%s: the clip's path without extension, %d:
  // the port).
  std::vector<Bytes> Send(const char* command_format) {
    LoopbackReceiver receiver;
    EXPECT_TRUE(receiver.ok());
    char command[512];
    std::snprintf(command, sizeof(command), command_format, path.c_str(), receiver.port());
    std::string output;
    EXPECT_EQ(RunCommand(command, &output), 0) << output;
    return receiver.Drain();
  }

  std::unique_ptr<qovix::testing::ScratchDir> dir;
  std::string path;
  std::vector<std::string> reference;
};

class VideoReceivePeerTest : public ::testing::TestWithParam<Sender> {
 protected:
  static void SetUpTestSuite() {
    clip_ = new Clip();
    clip_->Make();
  }
  static void TearDownTestSuite() { delete clip_; }

  static Clip* clip_;
};

Clip* VideoReceivePeerTest::clip_ = nullptr;

TEST_P(VideoReceivePeerTest, FramesThatArrivedWholeDecodeLikeTheClip) {
  const std::vector<std::string>& reference = clip_->reference;
  ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
  std::vector<Bytes> datagrams = clip_->Send(GetParam().command);
  ASSERT_GT(datagrams.size(), static_cast<size_t>(kFrames));

  // Frame indexes by timestamp; the first datagram belongs to frame 0.
  RtpPacketReceived first;
  ASSERT_TRUE(first.Parse(datagrams[0].data(), datagrams[0].size()));
  const uint32_t ts0 = first.Timestamp();
  auto index_of = [&](const Bytes& datagram) {
    RtpPacketReceived rtp;
    rtp.Parse(datagram.data(), datagram.size());
    return static_cast<int>((rtp.Timestamp() - ts0) / kTicksPerFrame);
  };

  // The script: frame 5 loses its last packet, frames 20 and 21 arrive
  // interleaved backwards, every packet of frame 30 comes twice.
  constexpr int kLostFrame = 5;
  std::vector<Bytes> script;
  std::vector<Bytes> held;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const int index = index_of(datagrams[i]);
    const bool last_of_frame = i + 1 == datagrams.size() || index_of(datagrams[i + 1]) != index;
    if (index == kLostFrame && last_of_frame) continue;
    if (index == 20 || index == 21) {
      held.push_back(datagrams[i]);
      if (index == 21 && last_of_frame) script.insert(script.end(), held.rbegin(), held.rend());
      continue;
    }
    script.push_back(datagrams[i]);
    if (index == 30) script.push_back(datagrams[i]);
  }

  ReceiveChain chain;
  for (const Bytes& datagram : script) chain.Receive(datagram);

  Decoder decoder;
  std::vector<int> handed_on;
  for (const auto& frame : chain.frames()) {
    const int index = static_cast<int>((frame->rtp_timestamp - ts0) / kTicksPerFrame);
    handed_on.push_back(index);
    decoder.Decode(frame->buffer, frame->_length, index);
  }
  decoder.Flush();

  // Frames 0-4, then nothing until the key frame at 15, then all the rest.
  std::vector<int> expected;
  for (int i = 0; i < kFrames; ++i) {
    if (i < kLostFrame || i >= kKeyInterval) expected.push_back(i);
  }
  EXPECT_EQ(handed_on, expected);
  ASSERT_EQ(decoder.pictures().size(), expected.size());
  for (const auto& [index, md5] : decoder.pictures()) {
    EXPECT_EQ(md5, reference[index]) << "frame " << index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, VideoReceivePeerTest,
    ::testing::Values(
        Sender{"ffmpeg",
               "ffmpeg -nostdin -v error -i %s.h264 -c copy -f rtp rtp://127.0.0.1:%d"
               "?pkt_size=1200"},
        Sender{"gstreamer",
               "gst-launch-1.0 -q filesrc location=%s.mkv ! matroskademux ! "
               "h264parse config-interval=-1 ! rtph264pay aggregate-mode=zero-latency mtu=1200 ! "
               "udpsink host=127.0.0.1 port=%d sync=false"}),
    [](const ::testing::TestParamInfo<Sender>& info) { return std::string(info.param.name); });

// ffmpeg's RTP stream through packet buffer, reference finder and frame
// buffer into libavcodec, with Reed-Solomon parity on every even frame,
// scripted loss and jitter on a fake clock.
class FrameBufferPeerTest : public ::testing::Test,
                            public OnAssembledFrameCallback,
                            public OnCompleteFrameCallback {
 protected:
  static void SetUpTestSuite() {
    clip_ = new Clip();
    clip_->Make();
  }
  static void TearDownTestSuite() { delete clip_; }

  FrameBufferPeerTest()
      : clock_(1000000),
        jitter_(&clock_),
        timing_(&clock_),
        frame_buffer_(&clock_, &jitter_, &timing_, nullptr, false),
        finder_(this) {
    packet_buffer_ = PacketBuffer::Create(&clock_, 512, 2048, this);
  }

  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    finder_.ManageFrame(std::move(frame));
  }
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    frame_buffer_.InsertFrame(std::move(frame));
  }

  // One frame's RTP payloads with what the depacketizer made of them.
  struct SourceFrame {
    std::vector<Bytes> payloads;
    uint32_t timestamp = 0;
    bool key = false;
  };

  // The payload as a plain packet (through the SPS/PPS tracker).
  void InsertPlain(const Bytes& payload, uint32_t timestamp, bool marker, int number, int index,
                   uint16_t seq) {
    ParsedPayload parsed;
    ASSERT_TRUE(depacketizer_.Parse(&parsed, payload.data(), payload.size()));
    VideoRtpHeader header;
    header.video_header = parsed.video_header;
    // The sender's frame number and packet index, as with parity.
    header.video_header.frame_number = number;
    header.video_header.packet_index = index;
    header.header.sequence_number = seq;
    header.header.timestamp = timestamp;
    header.header.marker_bit = marker;
    header.header.payload_type = 96;
    header.frame_type = parsed.frame_type;
    VCMPacket packet(parsed.payload, parsed.payload_length, header);
    if (tracker_.CopyAndFixBitstream(&packet) != H264SpsPpsTracker::kInsert) return;
    packet.receive_time_ms = clock_.TimeInMilliseconds();
    packet_buffer_->InsertPacket(&packet);
  }

  // Packet `index` of an n-packet RSFEC block carrying `row`.
  void InsertProtected(const Bytes& row, int index, int n, int m, const SourceFrame& frame,
                       uint16_t seq, int number) {
    VCMPacket packet;
    packet.seqNum = seq;
    packet.timestamp = frame.timestamp;
    packet.markerBit = index == n - 1;
    packet.codec = kVideoCodecH264;
    packet.payloadType = 107;
    packet.frameType = frame.key ? kVideoFrameKey : kVideoFrameDelta;
    packet.receive_time_ms = clock_.TimeInMilliseconds();
    packet.video_header.codec = kVideoCodecH264;
    packet.video_header.ResetCodecHeader<VideoHeaderH264>();
    packet.video_header.frame_number = number;
    packet.video_header.packet_index = index;
    packet.video_header.fec_type = 2;
    packet.video_header.fec_packet_count = static_cast<uint16_t>(n);
    packet.video_header.fec_parity_count = static_cast<uint16_t>(m);
    uint8_t* data = new uint8_t[row.size()];
    std::memcpy(data, row.data(), row.size());
    packet.dataPtr = data;
    packet.sizeBytes = row.size();
    packet_buffer_->InsertPacket(&packet);
  }

  // Hands out whatever is decodable now.
  void Drain(Decoder* decoder, std::vector<int>* handed_out, uint32_t ts0) {
    while (true) {
      std::unique_ptr<EncodedFrame> frame;
      std::vector<FrameArrivalReport> reports;
      if (frame_buffer_.NextFrame(0, &frame, &reports) != FrameBuffer::kFrameFound) return;
      ASSERT_TRUE(frame);
      const int index = static_cast<int>((frame->rtp_timestamp - ts0) / kTicksPerFrame);
      handed_out->push_back(index);
      decoder->Decode(frame->buffer, frame->_length, index);
    }
  }

  static Clip* clip_;
  SimulatedClock clock_;
  VCMJitterEstimator jitter_;
  VCMTiming timing_;
  FrameBuffer frame_buffer_;
  qovix::testing::TestH264Depacketizer depacketizer_;
  H264SpsPpsTracker tracker_;
  rtc::scoped_refptr<PacketBuffer> packet_buffer_;
  RtpFrameReferenceFinder finder_;
  uint16_t seq_ = 1000;
};

Clip* FrameBufferPeerTest::clip_ = nullptr;

TEST_F(FrameBufferPeerTest, LossJitterAndParityDecodeLikeTheClip) {
  const std::vector<std::string>& reference = clip_->reference;
  ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
  const std::vector<Bytes> datagrams = clip_->Send(
      "ffmpeg -nostdin -v error -i %s.h264 -c copy -f rtp rtp://127.0.0.1:%d?pkt_size=1200");
  ASSERT_GT(datagrams.size(), static_cast<size_t>(kFrames));

  RtpPacketReceived first;
  ASSERT_TRUE(first.Parse(datagrams[0].data(), datagrams[0].size()));
  const uint32_t ts0 = first.Timestamp();
  std::vector<SourceFrame> frames(kFrames);
  for (const Bytes& datagram : datagrams) {
    RtpPacketReceived rtp;
    ASSERT_TRUE(rtp.Parse(datagram.data(), datagram.size()));
    const int index = static_cast<int>((rtp.Timestamp() - ts0) / kTicksPerFrame);
    ASSERT_LT(index, kFrames);
    SourceFrame& frame = frames[index];
    frame.timestamp = rtp.Timestamp();
    frame.payloads.emplace_back(rtp.payload().begin(), rtp.payload().end());
    ParsedPayload parsed;
    ASSERT_TRUE(depacketizer_.Parse(&parsed, rtp.payload().data(), rtp.payload().size()));
    frame.key = frame.key || parsed.frame_type == kVideoFrameKey;
  }
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(frames[i].key, i % kKeyInterval == 0) << i;

  // Plain frame 21 loses its first packet and RSFEC frame 34 one packet more
  // than its parity covers: nothing until the key frames at 30 and 45. RSFEC
  // frames 4 and 8 lose data packets that the parity rebuilds; frames 12 and
  // 13 arrive backwards.
  constexpr int kPlainLost = 21;
  constexpr int kRsfecLost = 34;
  Decoder decoder;
  std::vector<int> handed_out;
  for (int i = 0; i < kFrames; ++i) {
    const SourceFrame& frame = frames[i];
    const int k = static_cast<int>(frame.payloads.size());
    if (i % 2 == 1) {
      std::vector<int> order(k);
      for (int p = 0; p < k; ++p) order[p] = p;
      if (i == 13) std::reverse(order.begin(), order.end());
      for (int p : order) {
        // Jitter: 1 to 13 ms between packets.
        clock_.AdvanceTimeMilliseconds(1 + (p * 7 + i) % 13);
        if (i == kPlainLost && p == 0) continue;
        InsertPlain(frame.payloads[p], frame.timestamp, p == k - 1, i, p,
                    static_cast<uint16_t>(seq_ + p));
      }
      seq_ = static_cast<uint16_t>(seq_ + k);
    } else {
      const int m = std::min(2, k);
      const std::vector<Bytes> packets = qovix::testing::protectRsfec(frame.payloads, m, false);
      ASSERT_EQ(packets.size(), static_cast<size_t>(k + m));
      const int n = k + m;
      std::vector<int> lost;
      if (i == 4) lost = {0};
      if (i == 8) lost = {0, k - 1};
      if (i == kRsfecLost) lost = {0, 1, 2};
      std::vector<int> order(n);
      for (int p = 0; p < n; ++p) order[p] = p;
      if (i == 12) std::reverse(order.begin(), order.end());
      for (int p : order) {
        clock_.AdvanceTimeMilliseconds(1 + (p * 5 + i) % 11);
        if (std::find(lost.begin(), lost.end(), p) != lost.end()) continue;
        InsertProtected(packets[p], p, n, m, frame, static_cast<uint16_t>(seq_ + p), i);
      }
      seq_ = static_cast<uint16_t>(seq_ + n);
    }
    Drain(&decoder, &handed_out, ts0);
    clock_.AdvanceTimeMilliseconds(10);
  }
  decoder.Flush();

  std::vector<int> expected;
  for (int i = 0; i < kFrames; ++i) {
    const bool after_plain_loss = i >= kPlainLost && i < 30;
    const bool after_rsfec_loss = i >= kRsfecLost && i < 45;
    if (!after_plain_loss && !after_rsfec_loss) expected.push_back(i);
  }
  EXPECT_EQ(handed_out, expected);
  ASSERT_EQ(decoder.pictures().size(), expected.size());
  for (const auto& [index, md5] : decoder.pictures()) {
    EXPECT_EQ(md5, reference[index]) << "frame " << index;
  }
}

}  // namespace
}  // namespace webrtc
