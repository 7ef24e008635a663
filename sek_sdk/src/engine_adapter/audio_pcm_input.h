#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_PCM_INPUT_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_PCM_INPUT_H_

// Takes a local track's PCM for sending: a node that the audio stream
// manager hands a published track may offer it (the connection's send node
// does, and the connection's input that queues a track's frames for a
// transmit mixer while another source is sent beside it). 16-bit
// interleaved, 1 or 2 channels; frames of any length unless the input says
// otherwise. Pushes come on the thread that pushes the track's PCM.

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace rtc {

class IAudioPcmInput {
 public:
  // What an input that queues frames for a mixer did with them; all 0 for
  // one that sends them as they come.
  struct QueueCounters {
    // 10 ms frames waiting now.
    uint32_t queued = 0;
    // Pulls of the mixer that found none to hand out.
    uint32_t missed = 0;
    // Frames let go unsent: the oldest beyond the limit, and those still
    // waiting when the queue ended.
    uint32_t dropped = 0;
  };

  // 0 taken; -1 when nothing sends now; -2 for a frame it cannot take.
  virtual int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
                      uint32_t sample_rate) = 0;
  // The most 10 ms frames a queueing input holds; 0 or less: its own
  // default. Any thread.
  virtual void setMaxQueuedFrames(int32_t frames) { (void)frames; }
  // Any thread.
  virtual QueueCounters queueCounters() const { return QueueCounters(); }

 protected:
  virtual ~IAudioPcmInput() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_PCM_INPUT_H_
