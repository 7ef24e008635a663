// Writes the voice detector's features of a 48 kHz mono 16-bit raw file:
// per 10 ms frame one record of 43 little-endian floats, the silence flag
// (1 or 0) and the 42 features, exactly as the detector computes them.
// The parameter fitting script under this folder reads them.
//
//   qovix_vad_feature_dump input.raw features.f32

#include <cstdint>
#include <cstdio>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/agc2/voice_detector.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.raw features.f32\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fclose(in);
    std::fprintf(stderr, "cannot open %s\n", argv[2]);
    return 1;
  }
  constexpr size_t kFrame48k = 480;
  webrtc::PushResampler<float> resampler;
  webrtc::VadFeatureExtractor extractor;
  webrtc::VadFeatureVector features{};
  std::vector<int16_t> pcm(kFrame48k);
  std::vector<float> frame(kFrame48k);
  std::vector<float> frame_24k(webrtc::kVadFrame24k);
  int rc = resampler.InitializeIfNeeded(48000, 24000, 1);
  while (rc == 0 && std::fread(pcm.data(), sizeof(int16_t), kFrame48k, in) == kFrame48k) {
    for (size_t i = 0; i < kFrame48k; ++i) frame[i] = pcm[i];
    if (resampler.Resample(frame.data(), kFrame48k, frame_24k.data(), frame_24k.size()) !=
        webrtc::kVadFrame24k) {
      rc = 1;
      break;
    }
    const float silent = extractor.extract(frame_24k.data(), &features) ? 1.0f : 0.0f;
    if (std::fwrite(&silent, sizeof(float), 1, out) != 1 ||
        std::fwrite(features.data(), sizeof(float), features.size(), out) != features.size()) {
      rc = 1;
    }
  }
  std::fclose(in);
  if (std::fclose(out) != 0) rc = 1;
  return rc == 0 ? 0 : 1;
}
