#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FRAME_SPLITTER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FRAME_SPLITTER_H_

// Cuts a received audio packet of this system's format into the RTP packets
// the call takes, one per frame. The packet is a 3-byte header (level, magic,
// frame count in the high nibble and repeated frames in the low one), then
// one frame, or frames each behind a length byte.
//
// Thread: the major worker splits; the frame count is atomic so that it may
// be read from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"

namespace qovix {
namespace rtc {

// The payload type of raw media frames: their level and timestamp go in
// front of the frame.
constexpr uint8_t kRawAudioPayloadType = 127;

// The RTP packet of one frame: the fixed header (version 2, no CSRC,
// extension or marker), then the frame, the one copy of the payload on its
// way to the call.
::rtc::SharedByteBuffer buildAudioRtp(const IncomingAudioPacket& packet, uint32_t ssrc,
                                      uint16_t sequence, uint32_t timestamp, int level,
                                      const uint8_t* frame, size_t length);

class AudioFrameSplitter {
 public:
  static constexpr uint16_t kFirstFrameSequence = 100;
  // Sees each frame's bytes as its RTP packet is built.
  using FrameHook = std::function<void(const uint8_t* frame, size_t length)>;

  // The RTP packets a received packet holds, in order. A payload length
  // below 3 or beyond the bytes present gives none.
  std::vector<::rtc::SharedByteBuffer> split(const IncomingAudioPacket& packet, uint32_t ssrc,
                                             const FrameHook& hook = nullptr);

  // The number the next frame of a multi-frame packet without repeats gets.
  uint16_t frameSequence() const { return frame_sequence_.load(); }

 private:
  std::atomic<uint16_t> frame_sequence_{kFirstFrameSequence};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FRAME_SPLITTER_H_
