#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_TEST_AUDIO_CODEC_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_TEST_AUDIO_CODEC_TEST_SUPPORT_H_

// Helpers of the audio codec tests: tones, raw files, and the ffmpeg and
// GStreamer peers (a missing peer fails the test; scripts/install-deps.sh
// installs them). Every peer run is bounded in time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

// Interleaved sine of `frequency` Hz at `amplitude`, the same on every
// channel.
std::vector<int16_t> Tone(int rate, size_t channels, size_t samples_per_channel, double frequency,
                          double amplitude);

bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs ffmpeg (quiet, no input from the terminal, overwriting) with `args`;
// false, with a test failure naming its error output, when it fails.
bool RunFfmpeg(const std::vector<std::string>& args);
// ffprobe's "codec_name,profile" of the first audio stream of `path`.
std::string ProbeAudioCodec(const std::string& path);

// One RTP packet of a stream sent to a peer.
struct RtpAudioPacket {
  int payload_type;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
};

// Sends `packets` (sequence numbers from 1000) over loopback to an ffmpeg
// reading an SDP file whose audio line ends with `media` (payload types,
// CRLF, rtpmap lines), which decodes `seconds` at `rate` Hz with `channels`
// channels into `pcm`. `dir` holds the files.
bool DecodeRtpWithFfmpeg(const std::vector<RtpAudioPacket>& packets, const std::string& media,
                         int rate, size_t channels, double seconds, const std::string& dir,
                         std::vector<int16_t>* pcm);

// Sends Opus RTP payloads (20 ms apart in RTP time, payload type 111) over
// loopback to an ffmpeg reading an SDP file, which decodes `seconds` of
// 48 kHz audio with `channels` channels into `pcm`. `dir` holds the files.
bool DecodeOpusRtpWithFfmpeg(const std::vector<std::vector<uint8_t>>& payloads, size_t channels,
                             double seconds, const std::string& dir, std::vector<int16_t>* pcm);

// The RTP payloads GStreamer's opusenc ! rtpopuspay makes of raw 48 kHz mono
// s16le `pcm`, with the opusenc `options` ("name=value").
bool EncodeOpusWithGstreamer(const std::vector<int16_t>& pcm,
                             const std::vector<std::string>& options, const std::string& dir,
                             std::vector<std::vector<uint8_t>>* payloads);

// The same with each packet's RTP payload type and timestamp.
bool EncodeOpusRtpWithGstreamer(const std::vector<int16_t>& pcm,
                                const std::vector<std::string>& options, const std::string& dir,
                                std::vector<RtpAudioPacket>* packets);

// Reads a file of RFC 4571 framed RTP packets (GStreamer's rtpstreampay).
bool ReadRtpStream(const std::string& path, std::vector<RtpAudioPacket>* packets);

// Splits a stream of ADTS frames at their 13-bit lengths; false when the
// stream does not parse to its end.
bool SplitAdts(const std::vector<uint8_t>& stream, std::vector<std::vector<uint8_t>>* frames);

}  // namespace testing
}  // namespace qovix

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_TEST_AUDIO_CODEC_TEST_SUPPORT_H_
