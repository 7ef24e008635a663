#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_STANDALONE_VAD_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_STANDALONE_VAD_H_

// The fixed-point voice activity detector in its very aggressive mode, fed
// 10 ms blocks at 16 kHz and asked for up to 30 ms at a time:
//
//   std::unique_ptr<StandaloneVad> vad = StandaloneVad::Create();
//   vad->AddAudio(block, 160);  // three times
//   double p[3];
//   vad->GetActivity(p, 3);     // 0.5 each for speech, 0.01 for noise
//
// Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

struct VadInst;

class StandaloneVad {
 public:
  static constexpr size_t kBlockSize = 160;
  static constexpr size_t kMaxSamples = 480;
  static constexpr int kMode = 3;

  // Null when the core detector cannot be created or set up.
  static std::unique_ptr<StandaloneVad> Create();
  ~StandaloneVad();
  StandaloneVad(const StandaloneVad&) = delete;
  StandaloneVad& operator=(const StandaloneVad&) = delete;

  // -1 unless `length` is 160. A fourth block starts over (the buffered
  // audio is dropped).
  int AddAudio(const int16_t* data, size_t length);
  // Fills one probability per buffered block (0.5 speech, 0.01 noise) and
  // empties the buffer; returns the decision (1 or 0), or -1 when nothing is
  // buffered, `length` is too small or the core fails (buffer kept).
  int GetActivity(double* p, size_t length);

  size_t num_buffered() const { return num_buffered_; }

 private:
  explicit StandaloneVad(VadInst* vad);

  VadInst* vad_;
  int16_t buffer_[kMaxSamples] = {};
  size_t num_buffered_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_STANDALONE_VAD_H_
