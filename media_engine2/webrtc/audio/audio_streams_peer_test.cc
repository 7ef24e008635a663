// The audio send and receive streams against GStreamer 1.22 (Opus) and
// ffmpeg (G.711), and against each other through the impairment proxy, on
// sox clips scored by segmental SNR.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "media_engine2/webrtc/audio/audio_receive_stream_impl.h"
#include "media_engine2/webrtc/audio/audio_send_stream_impl.h"
#include "media_engine2/webrtc/audio/audio_state_impl.h"
#include "media_engine2/webrtc/audio/audio_streams_test_support.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/g711.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "testing/audio/audio_peers.h"
#include "testing/audio/segmental_snr.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace {

using ::qovix::testing::alignedSegmentalSnr;
using ::qovix::testing::ImpairmentProxy;
using ::qovix::testing::PeerProcess;
using ::qovix::testing::RtpAudioPacket;
using ::qovix::testing::ScopedTempDir;
using ::qovix::testing::SegmentalSnr;
using ::qovix::testing::SegmentalSnrOptions;
using test::FecEncoderFactory;
using test::QueueOnlyTransportController;
using test::RecordingAllocator;
using test::SoxClip;

constexpr uint32_t kSsrc = 0x7E57;
constexpr int kOpusPayloadType = 111;
constexpr auto kPeerTimeout = std::chrono::seconds(30);

std::vector<uint8_t> RtpBytes(const RtpAudioPacket& packet, uint16_t sequence_number) {
  std::vector<uint8_t> bytes(12);
  bytes[0] = 0x80;
  bytes[1] = static_cast<uint8_t>(packet.payload_type & 0x7F);
  bytes[2] = static_cast<uint8_t>(sequence_number >> 8);
  bytes[3] = static_cast<uint8_t>(sequence_number);
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = static_cast<uint8_t>(packet.timestamp >> (24 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(kSsrc >> (24 - 8 * i));
  }
  bytes.insert(bytes.end(), packet.payload.begin(), packet.payload.end());
  return bytes;
}

// Keeps every RTP packet a send stream hands over.
class RecordingTransport : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& /*options*/) override {
    rtc::ScopedMutexLock lock(&lock_);
    const auto payload = packet.payload();
    packets_.push_back(RtpAudioPacket{packet.PayloadType(), packet.Timestamp(),
                                      std::vector<uint8_t>(payload.begin(), payload.end())});
    return true;
  }
  bool SendRtcp(const uint8_t* /*data*/, size_t /*length*/) override { return true; }
  std::vector<RtpAudioPacket> packets() {
    rtc::ScopedMutexLock lock(&lock_);
    return packets_;
  }

 private:
  rtc::Mutex lock_;
  std::vector<RtpAudioPacket> packets_;
};

class AudioStreamsPeerTest : public ::testing::Test {
 protected:
  AudioStreamsPeerTest() : dir_("audio_streams_peer") {
    AudioState::Config config;
    config.audio_mixer = AudioMixerImpl::Create();
    audio_state_ = AudioState::Create(config);
  }

  // Sends `clip` (mono at `rate`) through a send stream of `format`; the
  // packets it made.
  std::vector<RtpAudioPacket> SendClip(const std::vector<int16_t>& clip, int rate, int payload_type,
                                       const AudioCodecFormat& format,
                                       absl::optional<int> target_bitrate_bps = absl::nullopt) {
    RecordingTransport transport;
    AudioSendStream::Config config(&transport);
    config.rtp.ssrc = kSsrc;
    config.send_codec_spec = AudioSendStream::Config::SendCodecSpec(payload_type, format);
    config.send_codec_spec->target_bitrate_bps = target_bitrate_bps;
    config.encoder_factory =
        encoder_factory_ != nullptr ? encoder_factory_ : CreateBuiltinAudioEncoderFactory();
    config.use_pacer = false;
    internal::AudioSendStream send(config, audio_state_, nullptr, &controller_, &allocator_,
                                   nullptr, nullptr, absl::nullopt);
    send.Start();
    const size_t block = static_cast<size_t>(rate / 100);
    for (size_t offset = 0; offset + block <= clip.size(); offset += block) {
      auto frame = std::make_unique<AudioFrame>();
      frame->Fill(static_cast<uint32_t>(offset), clip.data() + offset, block, rate,
                  AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
      send.SendAudioData(std::move(frame));
      controller_.Flush();
    }
    send.Stop();
    return transport.packets();
  }

  // Plays `packets` (of `payload_type` and `format`) out of a receive
  // stream at `rate`, each handed over `lead_ms` before the playout reaches
  // its time; the first channel of what was played. The packets are
  // numbered in order unless `sequence_numbers` gives their numbers.
  std::vector<int16_t> PlayPackets(const std::vector<RtpAudioPacket>& packets, int payload_type,
                                   const AudioCodecFormat& format, int rate, int extra_ms,
                                   int lead_ms = 0,
                                   const std::vector<uint16_t>* sequence_numbers = nullptr) {
    AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = kSsrc;
    config.rtp.local_ssrc = kSsrc + 1;
    config.decoder_map = {{payload_type, format}};
    config.decoder_factory = CreateBuiltinAudioDecoderFactory();
    internal::AudioReceiveStream receive(nullptr, nullptr, config, audio_state_, nullptr);
    receive.Start();
    std::vector<int16_t> played;
    if (packets.empty()) return played;
    const int64_t clock_per_ms = format.clockrate_hz / 1000;
    const int64_t last_ms =
        static_cast<int64_t>(packets.back().timestamp - packets.front().timestamp) / clock_per_ms;
    size_t next = 0;
    for (int64_t now_ms = 0; now_ms <= last_ms + extra_ms; now_ms += 10) {
      while (next < packets.size() &&
             static_cast<int64_t>(packets[next].timestamp - packets.front().timestamp) /
                     clock_per_ms <=
                 now_ms + lead_ms) {
        const uint16_t sequence_number = sequence_numbers != nullptr
                                             ? (*sequence_numbers)[next]
                                             : static_cast<uint16_t>(1000 + next);
        const std::vector<uint8_t> bytes = RtpBytes(packets[next], sequence_number);
        RtpPacketReceived packet;
        EXPECT_TRUE(packet.Parse(bytes.data(), bytes.size()));
        receive.DeliverRtp(packet);
        ++next;
      }
      AudioFrame frame;
      EXPECT_NE(AudioMixer::Source::AudioFrameInfo::kError,
                receive.GetAudioFrameWithInfo(rate, &frame));
      const int16_t* samples = frame.ReadSamples();
      for (size_t i = 0; i < frame.samples_per_channel_; ++i) {
        played.push_back(samples[i * frame.num_channels_]);
      }
    }
    receive.Stop();
    return played;
  }

  ScopedTempDir dir_;
  rtc::scoped_refptr<AudioEncoderFactory> encoder_factory_;  // null: the built-in one
  QueueOnlyTransportController controller_;
  RecordingAllocator allocator_;
  rtc::scoped_refptr<AudioState> audio_state_;
};

TEST_F(AudioStreamsPeerTest, OpusFromGstreamerPlaysOutOfOurReceiveStream) {
  const std::vector<int16_t> clip = SoxClip(dir_.path(), 48000);
  ASSERT_EQ(clip.size(), 120000u);
  std::vector<RtpAudioPacket> packets;
  ASSERT_TRUE(::qovix::testing::EncodeOpusRtpWithGstreamer(
      clip, {"inband-fec=true", "dtx=true", "bitrate=64000"}, dir_.path(), &packets));
  ASSERT_GE(packets.size(), 120u);
  const std::vector<int16_t> played =
      PlayPackets(packets, packets.front().payload_type, {"opusfb", 48000, 2}, 48000, 200);
  const SegmentalSnr snr = alignedSegmentalSnr(clip, played, SegmentalSnrOptions());
  EXPECT_GE(snr.mean_db, 20.0);
  EXPECT_GE(snr.segment_db.size(), 200u);
}

// Reads the samples of a 16-bit PCM WAV file.
bool ReadWavSamples(const std::string& path, std::vector<int16_t>* samples) {
  std::vector<uint8_t> bytes;
  if (!::qovix::testing::ReadBytes(path, &bytes)) return false;
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    const uint32_t length = static_cast<uint32_t>(bytes[pos + 4] | bytes[pos + 5] << 8 |
                                                  bytes[pos + 6] << 16 | bytes[pos + 7] << 24);
    if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      const size_t end = std::min(bytes.size(), pos + 8 + static_cast<size_t>(length));
      for (size_t i = pos + 8; i + 1 < end; i += 2) {
        samples->push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
      }
      return true;
    }
    pos += 8 + length + (length & 1);
  }
  return false;
}

TEST_F(AudioStreamsPeerTest, OpusFromOurSendStreamDecodesInGstreamer) {
  const std::vector<int16_t> clip = SoxClip(dir_.path(), 48000);
  const std::vector<RtpAudioPacket> packets =
      SendClip(clip, 48000, kOpusPayloadType, {"opusfb", 48000, 2}, 64000);
  ASSERT_GE(packets.size(), 120u);
  // RFC 4571 framing, as GStreamer's rtpstreamdepay reads it.
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].payload_type, kOpusPayloadType);
    const std::vector<uint8_t> bytes = RtpBytes(packets[i], static_cast<uint16_t>(i));
    stream.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    stream.push_back(static_cast<uint8_t>(bytes.size()));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  const std::string in_path = dir_.path() + "/ours.rtp";
  const std::string out_path = dir_.path() + "/gst.wav";
  ASSERT_TRUE(::qovix::testing::WriteBytes(in_path, stream));
  ASSERT_TRUE(::qovix::testing::runAudioPeer(
      {"gst-launch-1.0",
       "-q",
       "filesrc",
       "location=" + in_path,
       "!",
       "application/x-rtp-stream,media=audio,clock-rate=48000,encoding-name=OPUS,payload=111",
       "!",
       "rtpstreamdepay",
       "!",
       "rtpopusdepay",
       "!",
       "opusdec",
       "!",
       "audioconvert",
       "!",
       "audio/x-raw,format=S16LE,channels=1,rate=48000",
       "!",
       "wavenc",
       "!",
       "filesink",
       "buffer-mode=unbuffered",
       "location=" + out_path}));
  std::vector<int16_t> decoded;
  ASSERT_TRUE(ReadWavSamples(out_path, &decoded));
  const SegmentalSnr snr = alignedSegmentalSnr(clip, decoded, SegmentalSnrOptions());
  EXPECT_GE(snr.mean_db, 20.0);
  EXPECT_GE(snr.segment_db.size(), 200u);
}

struct G711Law {
  const char* name;
  int payload_type;
  int16_t (*expand)(uint8_t);
  const char* ffmpeg_format;
  const char* ffmpeg_codec;
};

constexpr G711Law kLaws[] = {
    {"PCMU", 0, ULawToLinear, "mulaw", "pcm_mulaw"},
    {"PCMA", 8, ALawToLinear, "alaw", "pcm_alaw"},
};

TEST_F(AudioStreamsPeerTest, G711FromOurSendStreamDecodesInFfmpegBitExact) {
  const std::vector<int16_t> clip = SoxClip(dir_.path(), 8000);
  for (const G711Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    const std::vector<RtpAudioPacket> packets =
        SendClip(clip, 8000, law.payload_type, {law.name, 8000, 1});
    ASSERT_GE(packets.size(), 120u);
    std::vector<int16_t> expected;
    for (const RtpAudioPacket& packet : packets) {
      EXPECT_EQ(packet.payload_type, law.payload_type);
      EXPECT_EQ(packet.payload.size(), 160u);  // 20 ms
      for (uint8_t code : packet.payload) expected.push_back(law.expand(code));
    }
    std::string media = std::to_string(law.payload_type);
    media += "\r\na=rtpmap:";
    media += std::to_string(law.payload_type);
    media += ' ';
    media += law.name;
    media += "/8000\r\n";
    std::vector<int16_t> decoded;
    ASSERT_TRUE(::qovix::testing::DecodeRtpWithFfmpeg(packets, media, 8000, 1,
                                                      static_cast<double>(expected.size()) / 8000,
                                                      dir_.path(), &decoded));
    ASSERT_GE(decoded.size(), expected.size() * 9 / 10);
    decoded.resize(std::min(decoded.size(), expected.size()));
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), expected.begin()));
  }
}

// A UDP socket on a free loopback port.
int BindLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The RTP packets `peer` sends to `fd` until it exits.
std::vector<RtpAudioPacket> ReceiveUntilExit(int fd, PeerProcess* peer) {
  std::vector<RtpAudioPacket> packets;
  std::vector<uint8_t> buffer(65536);
  const auto give_up = std::chrono::steady_clock::now() + kPeerTimeout;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd poll_fd = {fd, POLLIN, 0};
    if (poll(&poll_fd, 1, 100) > 0) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      RtpPacketReceived packet;
      if (n > 0 && packet.Parse(buffer.data(), static_cast<size_t>(n))) {
        const auto payload = packet.payload();
        packets.push_back(RtpAudioPacket{packet.PayloadType(), packet.Timestamp(),
                                         std::vector<uint8_t>(payload.begin(), payload.end())});
      }
      continue;
    }
    if (peer->exited()) break;
  }
  return packets;
}

TEST_F(AudioStreamsPeerTest, G711FromFfmpegDecodesBitExactAndPlaysOut) {
  const std::vector<int16_t> clip = SoxClip(dir_.path(), 8000);
  const std::string clip_path = dir_.path() + "/clip8k.raw";
  ASSERT_TRUE(::qovix::testing::writeRawPcm(clip_path, clip));
  for (const G711Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    // ffmpeg's own decoding of its own encoding: the reference.
    const std::string coded_path = dir_.path() + "/clip." + law.ffmpeg_format;
    const std::string reference_path = dir_.path() + "/reference.raw";
    ASSERT_TRUE(::qovix::testing::RunFfmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i",
                                             clip_path, "-f", law.ffmpeg_format, coded_path}));
    ASSERT_TRUE(::qovix::testing::RunFfmpeg({"-f", law.ffmpeg_format, "-ar", "8000", "-ac", "1",
                                             "-i", coded_path, "-f", "s16le", reference_path}));
    std::vector<int16_t> reference;
    ASSERT_TRUE(::qovix::testing::readRawPcm(reference_path, &reference));

    uint16_t port = 0;
    const int fd = BindLoopback(&port);
    ASSERT_GE(fd, 0);
    PeerProcess ffmpeg;
    ASSERT_TRUE(
        ffmpeg.start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "s16le",
                      "-ar", "8000", "-ac", "1", "-i", clip_path, "-c:a", law.ffmpeg_codec, "-f",
                      "rtp", "rtp://127.0.0.1:" + std::to_string(port)}));
    const std::vector<RtpAudioPacket> packets = ReceiveUntilExit(fd, &ffmpeg);
    close(fd);
    ASSERT_EQ(ffmpeg.wait(kPeerTimeout), 0) << ffmpeg.errorOutput();
    ASSERT_FALSE(packets.empty());

    // Our decoder, as the jitter buffer runs it, gives ffmpeg's samples.
    auto decoder =
        CreateBuiltinAudioDecoderFactory()->MakeAudioDecoder({law.name, 8000, 1}, absl::nullopt);
    ASSERT_NE(decoder, nullptr);
    std::vector<int16_t> decoded;
    uint32_t next_timestamp = packets.front().timestamp;
    for (const RtpAudioPacket& packet : packets) {
      EXPECT_EQ(packet.payload_type, law.payload_type);
      EXPECT_EQ(packet.timestamp, next_timestamp);  // none lost, none reordered
      next_timestamp = packet.timestamp + static_cast<uint32_t>(packet.payload.size());
      for (AudioPayloadPart& part : decoder->ParsePayload(
               rtc::Buffer(packet.payload.data(), packet.payload.size()), packet.timestamp)) {
        std::vector<int16_t> frame(part.frame->Duration());
        const auto result = part.frame->Decode(frame);
        ASSERT_TRUE(result);
        decoded.insert(decoded.end(), frame.begin(), frame.begin() + result->num_decoded_samples);
      }
    }
    EXPECT_EQ(decoded, reference);

    // And the receive stream plays it out.
    const std::vector<int16_t> played =
        PlayPackets(packets, law.payload_type, {law.name, 8000, 1}, 8000, 200);
    SegmentalSnrOptions options;
    options.segment = 80;
    options.max_delay_change = 800;
    options.max_initial_delay = 1600;
    const SegmentalSnr snr = alignedSegmentalSnr(reference, played, options);
    EXPECT_GE(snr.mean_db, 25.0);
  }
}

// Hands each packet through `proxy` to `receive_fd`, one at a time, so that
// the proxy's seeded losses fall on the same packets every run; what came
// through, with the sequence numbers of those packets.
std::vector<RtpAudioPacket> ThroughProxy(ImpairmentProxy* proxy, int receive_fd,
                                         const std::vector<RtpAudioPacket>& packets,
                                         std::vector<uint16_t>* sequence_numbers) {
  std::vector<RtpAudioPacket> arrived;
  const int send_fd = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(send_fd, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(proxy->port());
  std::vector<uint8_t> buffer(65536);
  for (size_t i = 0; i < packets.size(); ++i) {
    const std::vector<uint8_t> bytes = RtpBytes(packets[i], static_cast<uint16_t>(i));
    const int dropped_before = proxy->dropped(ImpairmentProxy::kUp);
    const int received_before = proxy->received(ImpairmentProxy::kUp);
    sendto(send_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (!proxy->waitReceived(ImpairmentProxy::kUp, received_before + 1)) {
      ADD_FAILURE() << "packet " << i << " never reached the proxy";
      break;
    }
    if (proxy->dropped(ImpairmentProxy::kUp) != dropped_before) continue;
    pollfd poll_fd = {receive_fd, POLLIN, 0};
    if (poll(&poll_fd, 1, ::qovix::testing::kWaitLimitMs) <= 0) {
      ADD_FAILURE() << "packet " << i << " neither dropped nor passed on";
      break;
    }
    const ssize_t n = recv(receive_fd, buffer.data(), buffer.size(), 0);
    RtpPacketReceived packet;
    if (n <= 0 || !packet.Parse(buffer.data(), static_cast<size_t>(n))) {
      ADD_FAILURE() << "packet " << i << " did not arrive whole";
      continue;
    }
    const auto payload = packet.payload();
    arrived.push_back(RtpAudioPacket{packet.PayloadType(), packet.Timestamp(),
                                     std::vector<uint8_t>(payload.begin(), payload.end())});
    sequence_numbers->push_back(packet.SequenceNumber());
  }
  close(send_fd);
  return arrived;
}

TEST_F(AudioStreamsPeerTest, OpusInBandFecKeepsTheClipThroughTenPercentLoss) {
  const std::vector<int16_t> clip = SoxClip(dir_.path(), 48000);
  double snr_db[2] = {0, 0};
  for (const bool fec : {false, true}) {
    SCOPED_TRACE(fec ? "FEC on" : "FEC off");
    uint16_t port = 0;
    const int receive_fd = BindLoopback(&port);
    ASSERT_GE(receive_fd, 0);
    ImpairmentProxy proxy(port, 7);  // the same seed: the same losses both times
    ASSERT_TRUE(proxy.start());
    ImpairmentProxy::Impairment loss;
    loss.lossPercent = 10;
    proxy.setImpairment(ImpairmentProxy::kUp, loss);

    encoder_factory_ = new rtc::RefCountedObject<FecEncoderFactory>(fec, 0.1f);
    const std::vector<RtpAudioPacket> sent =
        SendClip(clip, 48000, kOpusPayloadType, {"opusfb", 48000, 1}, 32000);
    std::vector<uint16_t> sequence_numbers;
    const std::vector<RtpAudioPacket> arrived =
        ThroughProxy(&proxy, receive_fd, sent, &sequence_numbers);
    close(receive_fd);
    proxy.stop();
    ASSERT_GE(sent.size(), 120u);
    EXPECT_GT(arrived.size(), sent.size() * 8 / 10);
    EXPECT_LT(arrived.size(), sent.size() * 95 / 100);
    // Two packets' lead: a lost packet's successor is there to recover it.
    const std::vector<int16_t> played = PlayPackets(arrived, kOpusPayloadType, {"opusfb", 48000, 1},
                                                    48000, 200, 40, &sequence_numbers);
    snr_db[fec ? 1 : 0] = alignedSegmentalSnr(clip, played, SegmentalSnrOptions()).mean_db;
  }
  EXPECT_GE(snr_db[1], 15.0);
  EXPECT_GT(snr_db[1], snr_db[0]);
  printf("segmental SNR at 10 %% loss: %.1f dB without FEC, %.1f dB with\n", snr_db[0], snr_db[1]);
}

}  // namespace
}  // namespace webrtc
