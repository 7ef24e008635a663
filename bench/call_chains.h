#ifndef BENCH_CALL_CHAINS_H_
#define BENCH_CALL_CHAINS_H_

// The GStreamer chains that do a call's media work in the benchmarks that
// set a call against them: the pattern through OpenH264 with the settings
// the call's encoder runs with (High profile, CAVLC, low complexity, bitrate
// rate control at the link's rate, four slices on one thread, no adaptive
// quantisation, one IDR at the start), RTP at 1200 bytes and libavcodec's
// H.264 decoder on one thread, as the receiver decodes; the tone through
// Opus at the call's settings (20 ms frames, voice mode, full band, variable
// rate, complexity 10, no FEC or DTX), RTP and Opus decoding.
//
//   GstChain video((callVideoEncoding() + " !" + kCallVideoDecoding).c_str(), callVideoCaps());

#include <string>

#include "testing/gst_chain/gst_chain.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"

namespace qovix {
namespace bench {

// What the call's encoders run with, as read back from them: the video's IDR
// period (the default key-frame interval of 600 s at 15 fps) and the rate the
// audio's share of the link gives Opus.
constexpr int kCallVideoIdrPeriod = 600 * testing::kVideoFps;
constexpr int kCallOpusBps = 52800;

// The encoder up to its H.264 caps.
inline std::string callVideoEncoding() {
  return "openh264enc rate-control=bitrate bitrate=" + std::to_string(testing::kVideoLinkBps) +
         " complexity=low slice-mode=n-slices num-slices=4 multi-thread=1"
         " adaptive-quantization=false background-detection=true scene-change-detection=true"
         " enable-denoise=false deblocking=on qp-min=18 qp-max=45 enable-frame-skip=false"
         " gop-size=" +
         std::to_string(kCallVideoIdrPeriod) + " ! video/x-h264,profile=high";
}
// One receiver's share after the encoder.
constexpr char kCallVideoDecoding[] =
    " rtph264pay mtu=1200 ! rtph264depay ! avdec_h264 max-threads=1";

inline std::string callAudioEncoding() {
  return "opusenc bitrate=" + std::to_string(kCallOpusBps) +
         " complexity=10 frame-size=20 audio-type=voice"
         " bandwidth=fullband bitrate-type=vbr inband-fec=false dtx=false";
}
constexpr char kCallAudioDecoding[] = " rtpopuspay ! rtpopusdepay ! opusdec";

// What is pushed into them (taken by GstChain).
inline GstCaps* callVideoCaps() {
  return i420Caps(testing::kVideoWidth, testing::kVideoHeight, testing::kVideoFps);
}
inline GstCaps* callAudioCaps() { return monoPcmCaps(static_cast<int>(testing::kToneRate)); }

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_CALL_CHAINS_H_
