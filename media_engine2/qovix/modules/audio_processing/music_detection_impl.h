#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_IMPL_H_

// Music detection of the audio processing module: collects the low band of
// capture channel 0 into 20 ms blocks of 320 samples, asks a music detector
// core for each block's music and activity probabilities and smooths their
// product into the probability noise suppression and echo cancellation
// read. The core sits behind MusicDetectorCore; the built-in one runs our
// tonality analysis (music/tonality_analysis.h).
//
// Thread: any for setters and getters; Initialize and ProcessCaptureAudio
// run on the recording thread under the module's capture lock. The
// submodule's own lock_ guards its state in both cases.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioBuffer;

class MusicDetectorCore {
 public:
  virtual ~MusicDetectorCore() = default;
  // 0, or -1 for a rate other than 16000, 32000 or 48000.
  virtual int Init(int sample_rate_hz) = 0;
  // Analyses `count` 16-bit samples: 0 with both probabilities in [0, 1],
  // or -1.
  virtual int Process(const int16_t* samples, size_t count, float* music_probability,
                      float* activity_probability) = 0;
};

// Null stands for a core that could not be made.
using MusicDetectorCoreFactory = std::function<std::unique_ptr<MusicDetectorCore>()>;

// The built-in core: the tonality analysis at 16 kHz. Blocks at 32 or
// 48 kHz are brought down to 16 kHz first (whole 10 ms pieces; a rest waits
// for the next block).
std::unique_ptr<MusicDetectorCore> createMusicDetectorCore();

class MusicDetectionImpl : public MusicDetection {
 public:
  static constexpr size_t kBlockSize = 320;
  static constexpr size_t kBufferSize = 960;

  MusicDetectionImpl();
  explicit MusicDetectionImpl(MusicDetectorCoreFactory factory);
  ~MusicDetectionImpl() override;
  MusicDetectionImpl(const MusicDetectionImpl&) = delete;
  MusicDetectionImpl& operator=(const MusicDetectionImpl&) = delete;

  // MusicDetection
  int Enable(bool enable) override;
  bool is_enabled() const override;
  float MusicProbability() const override;

  // While enabled, replaces the core with a fresh one initialised at
  // 16000 Hz; kUnspecifiedError when none could be made (the submodule then
  // runs without a core). Buffered samples and the probability stay.
  virtual int Initialize(int sample_rate_hz);
  // 0, or kUnspecifiedError when a due block found no core or the core
  // failed; the buffer then keeps its newest kBufferSize samples.
  virtual int ProcessCaptureAudio(AudioBuffer* capture);

  size_t bufferedSamples() const;
  void SetMusicProbabilityForTest(float probability);

 private:
  int InitializeLocked(int sample_rate_hz);
  void Append(const int16_t* samples, size_t count);

  const MusicDetectorCoreFactory factory_;
  mutable rtc::Mutex lock_;
  // GUARDED_BY(lock_) for every member below.
  bool enabled_ = false;
  float music_probability_ = 0.0f;
  int sample_rate_hz_ = 0;
  std::unique_ptr<MusicDetectorCore> core_;  // exists only while enabled
  std::array<int16_t, kBufferSize> buffer_{};
  size_t buffered_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_IMPL_H_
