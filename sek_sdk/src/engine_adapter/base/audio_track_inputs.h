#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_TRACK_INPUTS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_TRACK_INPUTS_H_

// What a connection's audio engine offers a published local track that
// brings its audio already encoded or packetised: an input for encoded
// frames (numbered, stamped and sent past the encoder) and one for finished
// media packets (sent as they are). Each published track gets inputs of its
// own, so its numbering is its own. Called on the thread that pushes. And
// the decoder through which a track that mixes encoded frames locally turns
// them into PCM.

#include <cstddef>
#include <cstdint>

#include "sek_sdk/src/engine_adapter/base/audio_pcm_input.h"

namespace qovix {
namespace rtc {

// What the application says about one encoded frame.
struct EncodedAudioFrameDescription {
  int codec = 0;
  int sampleRateHz = 0;
  int samplesPerChannel = 0;
  int numberOfChannels = 0;
};

class IAudioEncodedFrameInput {
 public:
  // 0 taken; -1 when nothing sends now; -2 for a frame it cannot take (no
  // bytes, or a codec, rate and channel count without a payload type).
  virtual int pushEncodedFrame(const uint8_t* data, size_t length,
                               const EncodedAudioFrameDescription& info) = 0;

 protected:
  virtual ~IAudioEncodedFrameInput() = default;
};

class IAudioMediaPacketInput {
 public:
  // 0 taken; -1 when nothing sends now; -2 for a null packet with a length.
  // `level` 0..127, 127 for none.
  virtual int pushMediaPacket(const uint8_t* data, size_t length, uint32_t timestamp,
                              uint8_t level) = 0;

 protected:
  virtual ~IAudioMediaPacketInput() = default;
};

// Decodes the encoded frames of a track that mixes them locally and hands
// the PCM on, 10 ms at a time, to each of its outputs. Frames on the
// pushing thread; a removal waits for a push into that output to return.
class IAudioFrameDecoder {
 public:
  virtual ~IAudioFrameDecoder() = default;
  virtual void decodeFrame(const uint8_t* data, size_t length,
                           const EncodedAudioFrameDescription& info) = 0;
  // Null is ignored.
  virtual void addOutput(IAudioPcmInput* output) = 0;
  virtual void removeOutput(IAudioPcmInput* output) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_TRACK_INPUTS_H_
