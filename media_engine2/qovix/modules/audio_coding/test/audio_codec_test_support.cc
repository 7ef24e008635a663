#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "gtest/gtest.h"
#include "testing/audio/audio_peers.h"
#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {

namespace {

constexpr auto kPeerTimeout = std::chrono::seconds(30);

void PutBe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* out, uint32_t value) {
  PutBe16(out, static_cast<uint16_t>(value >> 16));
  PutBe16(out + 2, static_cast<uint16_t>(value));
}

}  // namespace

std::vector<int16_t> Tone(int rate, size_t channels, size_t samples_per_channel, double frequency,
                          double amplitude) {
  std::vector<int16_t> samples(samples_per_channel * channels);
  for (size_t i = 0; i < samples_per_channel; ++i) {
    const double value = amplitude * std::sin(2 * M_PI * frequency * i / rate);
    for (size_t channel = 0; channel < channels; ++channel) {
      samples[i * channels + channel] = static_cast<int16_t>(std::lround(value));
    }
  }
  return samples;
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return static_cast<bool>(out);
}

bool RunFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel",
                                   "error",  "-nostdin",     "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runAudioPeer(argv);
}

std::string ProbeAudioCodec(const std::string& path) {
  const PeerRun run = runPeer({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=codec_name,profile", "-of", "csv=p=0", path},
                              kPeerTimeout);
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  std::string text = run.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool DecodeRtpWithFfmpeg(const std::vector<RtpAudioPacket>& packets, const std::string& media,
                         int rate, size_t channels, double seconds, const std::string& dir,
                         std::vector<int16_t>* pcm) {
  const std::string sdp_path = dir + "/stream.sdp";
  const std::string out_path = dir + "/stream.raw";
  if (findPeerProgram("ffmpeg").empty()) {
    ADD_FAILURE() << "ffmpeg is not installed (scripts/install-deps.sh)";
    return false;
  }
  PeerProcess ffmpeg;
  // ffmpeg binds the SDP's ports (RTP and RTCP) once it has read the file.
  std::string error;
  const int port = startPeerOnRtpPorts(
      &ffmpeg,
      [&](int port) {
        const std::string sdp =
            "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=qovix\r\nc=IN IP4 127.0.0.1\r\n"
            "t=0 0\r\nm=audio " +
            std::to_string(port) + " RTP/AVP " + media;
        WriteBytes(sdp_path, std::vector<uint8_t>(sdp.begin(), sdp.end()));
        return std::vector<std::string>{"ffmpeg",
                                        "-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-nostdin",
                                        "-y",
                                        "-protocol_whitelist",
                                        "file,udp,rtp",
                                        "-i",
                                        sdp_path,
                                        "-t",
                                        std::to_string(seconds),
                                        "-f",
                                        "s16le",
                                        "-ac",
                                        std::to_string(channels),
                                        "-ar",
                                        std::to_string(rate),
                                        out_path};
      },
      true, &error, kPeerTimeout);
  if (port < 0) {
    ADD_FAILURE() << "ffmpeg did not open its ports: " << error;
    return false;
  }

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr uint32_t kSsrc = 0x51A7C0DE;
  for (size_t i = 0; i < packets.size(); ++i) {
    const RtpAudioPacket& p = packets[i];
    std::vector<uint8_t> packet(12 + p.payload.size());
    packet[0] = 0x80;  // version 2, no padding, extension or CSRC
    packet[1] = static_cast<uint8_t>(p.payload_type);
    PutBe16(&packet[2], static_cast<uint16_t>(1000 + i));
    PutBe32(&packet[4], p.timestamp);
    PutBe32(&packet[8], kSsrc);
    std::copy(p.payload.begin(), p.payload.end(), packet.begin() + 12);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // An RTCP BYE ends the stream should ffmpeg not have stopped at -t.
  uint8_t bye[8] = {0x81, 203, 0, 1};
  PutBe32(bye + 4, kSsrc);
  to.sin_port = htons(static_cast<uint16_t>(port + 1));
  sendto(fd, bye, sizeof(bye), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(fd);

  const int status = ffmpeg.wait(kPeerTimeout);
  if (status != 0) {
    ADD_FAILURE() << "ffmpeg exited with " << status << ": " << ffmpeg.errorOutput();
    return false;
  }
  return readRawPcm(out_path, pcm);
}

bool DecodeOpusRtpWithFfmpeg(const std::vector<std::vector<uint8_t>>& payloads, size_t channels,
                             double seconds, const std::string& dir, std::vector<int16_t>* pcm) {
  std::vector<RtpAudioPacket> packets;
  for (size_t i = 0; i < payloads.size(); ++i) {
    packets.push_back({111, static_cast<uint32_t>(960 * i), payloads[i]});
  }
  return DecodeRtpWithFfmpeg(packets, "111\r\na=rtpmap:111 opus/48000/2\r\n", 48000, channels,
                             seconds, dir, pcm);
}

bool EncodeOpusRtpWithGstreamer(const std::vector<int16_t>& pcm,
                                const std::vector<std::string>& options, const std::string& dir,
                                std::vector<RtpAudioPacket>* packets) {
  const std::string in_path = dir + "/gst_in.raw";
  const std::string out_path = dir + "/gst_out.rtp";
  if (!writeRawPcm(in_path, pcm)) return false;
  std::vector<std::string> argv = {"gst-launch-1.0",
                                   "-q",
                                   "filesrc",
                                   "location=" + in_path,
                                   "!",
                                   "rawaudioparse",
                                   "format=pcm",
                                   "pcm-format=s16le",
                                   "sample-rate=48000",
                                   "num-channels=1",
                                   "!",
                                   "opusenc"};
  argv.insert(argv.end(), options.begin(), options.end());
  // Unbuffered: GStreamer 1.22's buffered filesink drops bytes of framed
  // RTP streams beyond about 29 kB (a packet's tail goes missing).
  for (const char* element :
       {"!", "rtpopuspay", "!", "rtpstreampay", "!", "filesink", "buffer-mode=unbuffered"}) {
    argv.push_back(element);
  }
  argv.push_back("location=" + out_path);
  return runAudioPeer(argv) && ReadRtpStream(out_path, packets);
}

bool EncodeOpusWithGstreamer(const std::vector<int16_t>& pcm,
                             const std::vector<std::string>& options, const std::string& dir,
                             std::vector<std::vector<uint8_t>>* payloads) {
  std::vector<RtpAudioPacket> packets;
  if (!EncodeOpusRtpWithGstreamer(pcm, options, dir, &packets)) return false;
  payloads->clear();
  for (RtpAudioPacket& packet : packets) payloads->push_back(std::move(packet.payload));
  return true;
}

bool ReadRtpStream(const std::string& path, std::vector<RtpAudioPacket>* packets) {
  // RFC 4571 framing: a 16-bit length before every RTP packet.
  std::vector<uint8_t> stream;
  if (!ReadBytes(path, &stream)) return false;
  packets->clear();
  size_t offset = 0;
  while (offset + 2 <= stream.size()) {
    const size_t length = (stream[offset] << 8) | stream[offset + 1];
    offset += 2;
    if (offset + length > stream.size() || length < 12) {
      ADD_FAILURE() << "truncated RTP stream from GStreamer";
      return false;
    }
    const uint8_t* packet = &stream[offset];
    size_t header = 12 + 4 * (packet[0] & 0x0F);
    if ((packet[0] & 0x10) && header + 4 <= length) {
      header += 4 + 4 * ((packet[header + 2] << 8) | packet[header + 3]);
    }
    if (header > length) {
      ADD_FAILURE() << "bad RTP header from GStreamer";
      return false;
    }
    const uint32_t timestamp = (static_cast<uint32_t>(packet[4]) << 24) |
                               (static_cast<uint32_t>(packet[5]) << 16) |
                               (static_cast<uint32_t>(packet[6]) << 8) | packet[7];
    packets->push_back(
        {packet[1] & 0x7F, timestamp, std::vector<uint8_t>(packet + header, packet + length)});
    offset += length;
  }
  return offset == stream.size();
}

bool SplitAdts(const std::vector<uint8_t>& stream, std::vector<std::vector<uint8_t>>* frames) {
  frames->clear();
  size_t offset = 0;
  while (offset + 7 <= stream.size()) {
    const uint8_t* header = &stream[offset];
    if (header[0] != 0xFF || (header[1] & 0xF0) != 0xF0) return false;
    const size_t length = ((header[3] & 3) << 11) | (header[4] << 3) | (header[5] >> 5);
    if (length < 7 || offset + length > stream.size()) return false;
    frames->emplace_back(header, header + length);
    offset += length;
  }
  return offset == stream.size();
}

}  // namespace testing
}  // namespace qovix
