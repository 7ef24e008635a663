// The payload formats against ffmpeg and GStreamer on loopback. Clips are
// encoded by ffmpeg (libx264 and libx265 with several slices and an access
// unit delimiter before every picture, libvpx): our packets must decode in
// the peers to the pictures of a direct decode, and the peers' packets must
// rebuild through our depacketizers into streams that decode to the same
// pictures. The peers run as child processes bounded in time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using qovix::testing::PeerProcess;
using qovix::testing::PeerRun;
using qovix::testing::runPeer;
using qovix::testing::startPeerOnRtpPorts;

constexpr auto kPeerTimeout = std::chrono::seconds(60);
constexpr uint8_t kPayloadType = 96;
constexpr uint32_t kSsrc = 0x5eed1234;
constexpr int kFrames = 12;
// Sizes that are no multiple of the codecs' blocks; the width keeps
// GStreamer's raw I420 rows unpadded.
constexpr int kWidth = 328;
constexpr int kHeight = 242;

using Bytes = std::vector<uint8_t>;

struct Format {
  const char* name;
  VideoCodecType codec;
  int h264_mode;                     // 0 non-interleaved, 1 single NAL unit (SDP modes 1 and 0)
  const char* encoding;              // SDP / caps encoding name
  const char* extension;             // clip file type
  std::vector<std::string> encoder;  // ffmpeg output options
};

const Format kH264{"h264",
                   kVideoCodecH264,
                   0,
                   "H264",
                   "h264",
                   {"-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", "6", "-bf", "0",
                    "-x264-params", "slices=3", "-bsf:v", "h264_metadata=aud=insert"}};
const Format kH264Single{"h264_single",
                         kVideoCodecH264,
                         1,
                         "H264",
                         "h264",
                         {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", "6", "-bf",
                          "0", "-x264-params", "slices=3", "-bsf:v", "h264_metadata=aud=insert"}};
const Format kH265{
    "h265",
    kVideoCodecH265,
    0,
    "H265",
    "hevc",
    {"-c:v", "libx265", "-crf", "14", "-x265-params", "keyint=6:bframes=0:slices=2:log-level=error",
     "-bsf:v", "hevc_metadata=aud=insert"}};
const Format kVp8{"vp8", kVideoCodecVP8, 0,
                  "VP8", "ivf",          {"-c:v", "libvpx", "-b:v", "2M", "-g", "6"}};
const Format kVp9{"vp9", kVideoCodecVP9,
                  0,     "VP9",
                  "ivf", {"-c:v", "libvpx-vp9", "-b:v", "2M", "-g", "6", "-deadline", "realtime"}};

bool ReadFile(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool Ffmpeg(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel",
                                   "error",  "-nostdin",     "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const PeerRun run = runPeer(argv, kPeerTimeout);
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  if (output) *output = run.output;
  return run.exit_code == 0;
}

// Encoded once per format and test process.
std::string EncodeClip(const Format& format) {
  static std::map<std::string, std::string>* clips = new std::map<std::string, std::string>();
  auto it = clips->find(format.name);
  if (it != clips->end()) return it->second;
  // The clips serve every test of the process, from a folder removed at its
  // end.
  static const qovix::testing::ScopedTempDir kClipFolder("rtp_format_peer_clips");
  std::string path = kClipFolder.file(std::string("clip.") + format.name + "." + format.extension);
  std::vector<std::string> args = {
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25",
      "-frames:v",
      std::to_string(kFrames),
      "-pix_fmt",
      "yuv420p"};
  args.insert(args.end(), format.encoder.begin(), format.encoder.end());
  args.push_back(path);
  if (!Ffmpeg(args)) return std::string();
  (*clips)[format.name] = path;
  return path;
}

// The checksums of the decoded pictures, in order.
std::vector<std::string> Md5s(const std::string& framemd5) {
  std::vector<std::string> md5s;
  std::istringstream lines(framemd5);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(',') + 1));
  }
  return md5s;
}

std::vector<std::string> DirectDecode(const std::string& path) {
  std::string output;
  Ffmpeg({"-i", path, "-f", "framemd5", "-"}, &output);
  return Md5s(output);
}

// One frame of a clip with its NAL units (H.264/H.265, located in `data`)
// or its codec bytes (VP8/VP9).
struct ClipFrame {
  Bytes data;
  RtpFragmentationHeader fragmentation;
};

std::vector<ClipFrame> SplitClip(const Format& format, const Bytes& clip) {
  std::vector<ClipFrame> frames;
  if (format.codec == kVideoCodecVP8 || format.codec == kVideoCodecVP9) {
    size_t pos = clip.size() >= 8 ? (clip[6] | clip[7] << 8) : clip.size();
    while (pos + 12 <= clip.size()) {
      const size_t size = clip[pos] | clip[pos + 1] << 8 | clip[pos + 2] << 16 |
                          static_cast<size_t>(clip[pos + 3]) << 24;
      pos += 12;
      if (size > clip.size() - pos) break;
      frames.push_back({Bytes(clip.begin() + pos, clip.begin() + pos + size), {}});
      pos += size;
    }
    return frames;
  }
  // A new access unit at every delimiter (H.264 type 9, H.265 type 35).
  for (const H264::NaluIndex& index : H264::FindNaluIndices(clip.data(), clip.size())) {
    const uint8_t header = clip[index.payload_start_offset];
    const bool delimiter =
        format.codec == kVideoCodecH264 ? (header & 0x1F) == 9 : ((header >> 1) & 0x3F) == 35;
    if (delimiter || frames.empty()) frames.emplace_back();
    ClipFrame& frame = frames.back();
    const size_t n = frame.fragmentation.fragmentationVectorSize;
    frame.fragmentation.allocate(n + 1);
    frame.fragmentation.fragmentationVectorSize = static_cast<uint16_t>(n + 1);
    frame.fragmentation.fragmentationOffset[n] = static_cast<uint32_t>(frame.data.size());
    frame.fragmentation.fragmentationLength[n] = static_cast<uint32_t>(index.payload_size);
    frame.data.insert(frame.data.end(), clip.begin() + index.payload_start_offset,
                      clip.begin() + index.payload_start_offset + index.payload_size);
  }
  return frames;
}

// Every frame of the clip as RTP packets of our packetizer.
std::vector<Bytes> PacketizeClip(const Format& format, const std::vector<ClipFrame>& frames,
                                 size_t max_payload_len) {
  std::vector<Bytes> packets;
  const RtpHeaderExtensionMap extensions;
  uint16_t sequence_number = 1000;
  for (size_t f = 0; f < frames.size(); ++f) {
    VideoPacketHeader header;
    header.codec = format.codec;
    if (format.codec == kVideoCodecH264) {
      header.ResetCodecHeader<VideoHeaderH264>().packetization_mode = format.h264_mode;
    } else if (format.codec == kVideoCodecVP9) {
      VideoHeaderVp9& vp9 = header.ResetCodecHeader<VideoHeaderVp9>();
      vp9.picture_id = static_cast<int16_t>(f);
      vp9.max_picture_id = 0x7FFF;
      vp9.tl0_pic_idx = -1;
      vp9.temporal_idx = vp9.spatial_idx = vp9.gof_idx = 0xFF;
      vp9.inter_pic_predicted = f % 6 != 0;
      vp9.num_spatial_layers = 1;
      vp9.end_of_picture = true;
    } else if (format.codec == kVideoCodecVP8) {
      VideoHeaderVp8& vp8 = header.ResetCodecHeader<VideoHeaderVp8>();
      vp8.picture_id = static_cast<int16_t>(f);
      vp8.tl0_pic_idx = -1;
      vp8.temporal_idx = 0xFF;
      vp8.key_idx = -1;
    }
    RtpPacketizerConfig config;
    config.codec_type = format.codec;
    config.max_payload_len = static_cast<uint32_t>(max_payload_len);
    config.rtp_video_header = &header;
    std::unique_ptr<RtpPacketizer> packetizer = RtpPacketizer::Create(config);
    const size_t count = packetizer->SetPayloadData(frames[f].data.data(), frames[f].data.size(),
                                                    &frames[f].fragmentation);
    EXPECT_GT(count, 0u) << "frame " << f;
    for (size_t i = 0; i < count; ++i) {
      RtpPacketToSend packet(extensions, max_payload_len + 12);
      packet.SetPayloadType(kPayloadType);
      packet.SetSequenceNumber(sequence_number++);
      packet.SetTimestamp(static_cast<uint32_t>(3600 * f));
      packet.SetSsrc(kSsrc);
      EXPECT_TRUE(packetizer->NextPacket(&packet));
      packets.emplace_back(packet.data(), packet.data() + packet.size());
    }
  }
  return packets;
}

void SendTo(int port, const std::vector<Bytes>& packets) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  for (const Bytes& packet : packets) {
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // Paced so that the peer's socket buffer never overflows.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  close(fd);
}

void SendBye(int rtcp_port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(rtcp_port));
  const uint8_t bye[8] = {0x81, 203, 0, 1, 0x5e, 0xed, 0x12, 0x34};
  sendto(fd, bye, sizeof(bye), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(fd);
}

std::string Sdp(const Format& format, int port) {
  std::string sdp =
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=qovix\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=video " +
      std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 " + format.encoding + "/90000\r\n";
  if (format.codec == kVideoCodecH264) {
    sdp +=
        std::string("a=fmtp:96 packetization-mode=") + (format.h264_mode == 0 ? "1" : "0") + "\r\n";
  }
  return sdp;
}

class FfmpegReadsOurPackets : public ::testing::TestWithParam<Format> {};

TEST_P(FfmpegReadsOurPackets, SameDecodedPictures) {
  const Format& format = GetParam();
  ASSERT_FALSE(qovix::testing::findPeerProgram("ffmpeg").empty())
      << "ffmpeg is not installed (scripts/install-deps.sh)";
  // Removed with what the test made in it, also when it fails.
  const qovix::testing::ScopedTempDir temp("rtp_format_peer");
  const std::string dir = temp.path() + "/";
  const std::string clip_path = EncodeClip(format);
  ASSERT_FALSE(clip_path.empty());
  Bytes clip;
  ASSERT_TRUE(ReadFile(clip_path, &clip));
  const std::vector<ClipFrame> frames = SplitClip(format, clip);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  // Single NAL unit mode carries whole NAL units: the largest UDP payload.
  const size_t max_payload = format.h264_mode == 1 ? 65000 : 1200;
  std::vector<Bytes> packets = PacketizeClip(format, frames, max_payload);
  if (format.codec == kVideoCodecH264 || format.codec == kVideoCodecH265) {
    // A delimiter after the last picture tells the peer's parser that the
    // picture is complete.
    ClipFrame delimiter;
    delimiter.data = format.codec == kVideoCodecH264 ? Bytes{0x09, 0xf0} : Bytes{0x46, 0x01, 0x50};
    delimiter.fragmentation.allocate(1);
    delimiter.fragmentation.fragmentationVectorSize = 1;
    delimiter.fragmentation.fragmentationOffset[0] = 0;
    delimiter.fragmentation.fragmentationLength[0] = static_cast<uint32_t>(delimiter.data.size());
    std::vector<ClipFrame> all = frames;
    all.push_back(delimiter);
    packets = PacketizeClip(format, all, max_payload);
  }

  const std::string sdp_path = dir + "stream.sdp";
  PeerProcess ffmpeg;
  std::string error;
  // ffmpeg binds the SDP's ports (RTP and RTCP) once it has read the file;
  // it stops after the clip's pictures (a BYE that arrives while it probes
  // the stream is not seen).
  const int port = startPeerOnRtpPorts(
      &ffmpeg,
      [&](int port) {
        const std::string sdp = Sdp(format, port);
        WriteFile(sdp_path, Bytes(sdp.begin(), sdp.end()));
        return std::vector<std::string>{"ffmpeg",
                                        "-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-nostdin",
                                        "-protocol_whitelist",
                                        "file,udp,rtp",
                                        "-analyzeduration",
                                        "0",
                                        "-probesize",
                                        "32",
                                        "-threads",
                                        "1",
                                        "-i",
                                        sdp_path,
                                        "-fps_mode",
                                        "passthrough",
                                        "-frames:v",
                                        std::to_string(kFrames),
                                        "-f",
                                        "framemd5",
                                        "-"};
      },
      true, &error, kPeerTimeout);
  ASSERT_GT(port, 0) << error;
  SendTo(port, packets);
  SendBye(port + 1);
  ASSERT_EQ(ffmpeg.wait(kPeerTimeout), 0) << ffmpeg.errorOutput();
  const std::vector<std::string> received = Md5s(ffmpeg.output());
  EXPECT_EQ(received, DirectDecode(clip_path));
  EXPECT_EQ(received.size(), static_cast<size_t>(kFrames));
}

INSTANTIATE_TEST_SUITE_P(Formats, FfmpegReadsOurPackets,
                         ::testing::Values(kH264, kH264Single, kH265, kVp8),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.name);
                         });

TEST(GstreamerReadsOurPackets, Vp9SameDecodedPictures) {
  ASSERT_FALSE(qovix::testing::findPeerProgram("gst-launch-1.0").empty())
      << "GStreamer is not installed (scripts/install-deps.sh)";
  // Removed with what the test made in it, also when it fails.
  const qovix::testing::ScopedTempDir temp("rtp_format_peer");
  const std::string dir = temp.path() + "/";
  const std::string clip_path = EncodeClip(kVp9);
  ASSERT_FALSE(clip_path.empty());
  Bytes clip;
  ASSERT_TRUE(ReadFile(clip_path, &clip));
  const std::vector<ClipFrame> frames = SplitClip(kVp9, clip);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  const std::vector<Bytes> packets = PacketizeClip(kVp9, frames, 1200);

  const std::string expected_path = dir + "expected.yuv";
  ASSERT_TRUE(Ffmpeg({"-i", clip_path, "-f", "rawvideo", "-pix_fmt", "yuv420p", expected_path}));
  Bytes expected;
  ASSERT_TRUE(ReadFile(expected_path, &expected));
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames * kWidth * kHeight * 3 / 2));

  const std::string out_path = dir + "gst.yuv";
  const std::string caps =
      "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP9,payload=96";
  PeerProcess gst;
  std::string error;
  // Without reuse, a port another test took makes udpsrc fail, and another
  // is tried, rather than the two sharing it.
  const int port = startPeerOnRtpPorts(
      &gst,
      [&](int port) {
        return std::vector<std::string>{"gst-launch-1.0",
                                        "-q",
                                        "udpsrc",
                                        "reuse=false",
                                        "port=" + std::to_string(port),
                                        caps,
                                        "!",
                                        "rtpvp9depay",
                                        "!",
                                        "vp9dec",
                                        "!",
                                        "video/x-raw,format=I420",
                                        "!",
                                        "filesink",
                                        "location=" + out_path,
                                        "buffer-mode=unbuffered"};
      },
      false, &error, kPeerTimeout);
  ASSERT_GT(port, 0) << error;
  SendTo(port, packets);
  // The pipeline runs until stopped: wait for every picture in the file.
  Bytes received;
  const auto give_up = std::chrono::steady_clock::now() + kPeerTimeout;
  while (ReadFile(out_path, &received), received.size() < expected.size()) {
    ASSERT_FALSE(gst.exited()) << gst.errorOutput();
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << received.size() << " bytes";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(received == expected);
}

// Receives RTP on `port` until `peer` has exited and the socket is drained.
std::vector<RtpPacketReceived> ReceiveUntilExit(int fd, PeerProcess* peer) {
  std::vector<RtpPacketReceived> packets;
  const auto give_up = std::chrono::steady_clock::now() + kPeerTimeout;
  Bytes buffer(70000);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd poll_fd = {fd, POLLIN, 0};
    if (poll(&poll_fd, 1, 100) > 0) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      RtpPacketReceived packet;
      if (n > 0 && packet.Parse(buffer.data(), static_cast<size_t>(n))) packets.push_back(packet);
      continue;
    }
    if (peer->exited()) break;
  }
  return packets;
}

// Rebuilds the clip's stream from received packets with our depacketizer:
// Annex B for H.264 and H.265, IVF for VP8 and VP9.
Bytes Rebuild(const Format& format, std::vector<RtpPacketReceived> packets, int* frame_count) {
  std::stable_sort(packets.begin(), packets.end(), [](const auto& a, const auto& b) {
    return static_cast<int16_t>(a.SequenceNumber() - b.SequenceNumber()) < 0;
  });
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(format.codec));
  const Bytes start_code = {0, 0, 0, 1};
  Bytes stream;
  std::vector<Bytes> ivf_frames;
  bool frame_ended = true;
  *frame_count = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const RtpPacketReceived& packet = packets[i];
    ParsedPayload parsed;
    const auto payload = packet.payload();
    if (!depacketizer->Parse(&parsed, payload.data(), payload.size())) {
      ADD_FAILURE() << "packet " << packet.SequenceNumber() << " refused";
      continue;
    }
    const Bytes data(parsed.payload, parsed.payload + parsed.payload_length);
    // A frame ends with the marker bit.
    if (frame_ended) {
      ++*frame_count;
      ivf_frames.emplace_back();
    }
    frame_ended = packet.Marker();
    if (format.codec == kVideoCodecH264) {
      const VideoHeaderH264& h264 = parsed.video_header.CodecHeader<VideoHeaderH264>();
      if (h264.packetization_type == 1) {
        for (size_t pos = 1; pos + 2 <= data.size();) {
          const size_t length = data[pos] << 8 | data[pos + 1];
          stream.insert(stream.end(), start_code.begin(), start_code.end());
          stream.insert(stream.end(), data.begin() + pos + 2, data.begin() + pos + 2 + length);
          pos += 2 + length;
        }
        continue;
      }
      if (h264.packetization_type == 0 || parsed.video_header.is_first_packet_in_frame) {
        stream.insert(stream.end(), start_code.begin(), start_code.end());
      }
      stream.insert(stream.end(), data.begin(), data.end());
    } else if (format.codec == kVideoCodecH265) {
      stream.insert(stream.end(), data.begin(), data.end());
    } else {
      ivf_frames.back().insert(ivf_frames.back().end(), data.begin(), data.end());
    }
  }
  if (format.codec == kVideoCodecVP8 || format.codec == kVideoCodecVP9) {
    stream = {'D', 'K', 'I', 'F', 0, 0, 32, 0};
    const char* fourcc = format.codec == kVideoCodecVP8 ? "VP80" : "VP90";
    stream.insert(stream.end(), fourcc, fourcc + 4);
    const Bytes rest = {static_cast<uint8_t>(kWidth & 0xFF),
                        static_cast<uint8_t>(kWidth >> 8),
                        static_cast<uint8_t>(kHeight & 0xFF),
                        static_cast<uint8_t>(kHeight >> 8),
                        25,
                        0,
                        0,
                        0,
                        1,
                        0,
                        0,
                        0,
                        static_cast<uint8_t>(ivf_frames.size()),
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0};
    stream.insert(stream.end(), rest.begin(), rest.end());
    for (size_t f = 0; f < ivf_frames.size(); ++f) {
      const uint32_t size = static_cast<uint32_t>(ivf_frames[f].size());
      const Bytes header = {static_cast<uint8_t>(size),
                            static_cast<uint8_t>(size >> 8),
                            static_cast<uint8_t>(size >> 16),
                            static_cast<uint8_t>(size >> 24),
                            static_cast<uint8_t>(f),
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0};
      stream.insert(stream.end(), header.begin(), header.end());
      stream.insert(stream.end(), ivf_frames[f].begin(), ivf_frames[f].end());
    }
  }
  return stream;
}

struct Sender {
  const char* name;
  Format format;
  bool gstreamer;
};

class OurDepacketizersReadPeerPackets : public ::testing::TestWithParam<Sender> {};

TEST_P(OurDepacketizersReadPeerPackets, SameDecodedPictures) {
  const Sender& sender = GetParam();
  const Format& format = sender.format;
  // Removed with what the test made in it, also when it fails.
  const qovix::testing::ScopedTempDir temp("rtp_format_peer");
  const std::string dir = temp.path() + "/";
  const std::string clip_path = EncodeClip(format);
  ASSERT_FALSE(clip_path.empty());

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int buffer_size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof(buffer_size));
  const std::string port = std::to_string(ntohs(address.sin_port));

  std::vector<std::string> argv;
  if (sender.gstreamer) {
    argv = {"gst-launch-1.0", "-q", "filesrc", "location=" + clip_path, "!"};
    if (format.codec == kVideoCodecH264) {
      argv.insert(argv.end(), {"h264parse", "!", "rtph264pay", "aggregate-mode=zero-latency"});
    } else if (format.codec == kVideoCodecH265) {
      argv.insert(argv.end(), {"h265parse", "!", "rtph265pay"});
    } else {
      argv.insert(argv.end(),
                  {"ivfparse", "!", format.codec == kVideoCodecVP8 ? "rtpvp8pay" : "rtpvp9pay"});
    }
    argv.insert(argv.end(), {"mtu=1200", "pt=96", "!", "udpsink", "host=127.0.0.1", "port=" + port,
                             "sync=false"});
  } else {
    argv = {"ffmpeg",
            "-hide_banner",
            "-loglevel",
            "error",
            "-nostdin",
            "-re",
            "-i",
            clip_path,
            "-c",
            "copy",
            "-f",
            "rtp",
            "-payload_type",
            "96",
            "rtp://127.0.0.1:" + port + "?pkt_size=1200"};
  }
  PeerProcess peer;
  ASSERT_TRUE(peer.start(argv));
  std::vector<RtpPacketReceived> packets = ReceiveUntilExit(fd, &peer);
  close(fd);
  ASSERT_EQ(peer.wait(kPeerTimeout), 0) << peer.errorOutput();
  ASSERT_FALSE(packets.empty());

  int frame_count = 0;
  const Bytes stream = Rebuild(format, packets, &frame_count);
  EXPECT_EQ(frame_count, kFrames);
  const std::string rebuilt_path = dir + "rebuilt." + format.extension;
  ASSERT_TRUE(WriteFile(rebuilt_path, stream));
  const std::vector<std::string> expected = DirectDecode(clip_path);
  EXPECT_EQ(expected.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(DirectDecode(rebuilt_path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, OurDepacketizersReadPeerPackets,
    ::testing::Values(Sender{"ffmpeg_h264", kH264, false}, Sender{"ffmpeg_h265", kH265, false},
                      Sender{"ffmpeg_vp8", kVp8, false}, Sender{"gst_h264", kH264, true},
                      Sender{"gst_h265", kH265, true}, Sender{"gst_vp8", kVp8, true},
                      Sender{"gst_vp9", kVp9, true}),
    [](const ::testing::TestParamInfo<Sender>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
