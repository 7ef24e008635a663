#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_PCM_INPUT_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_PCM_INPUT_H_

// Takes a local track's PCM for sending: a node that the audio stream
// manager hands a published track may offer it (the connection's send node
// does). Frames of any length; 16-bit interleaved, 1 or 2 channels.
// Called on the thread that pushes the track's PCM.

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace rtc {

class IAudioPcmInput {
 public:
  // 0 taken; -1 when nothing sends now; -2 for a frame it cannot take.
  virtual int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
                      uint32_t sample_rate) = 0;

 protected:
  virtual ~IAudioPcmInput() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_PCM_INPUT_H_
