// Writes the music detector's features of a 16 kHz mono 16-bit raw file:
// per 20 ms frame one record of little-endian floats, the activity
// probability and the features, exactly as the detector computes them. The
// parameter fitting script under this folder reads them.
//
//   qovix_music_feature_dump input.raw features.f32

#include <cstdint>
#include <cstdio>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/music/tonality_analysis.h"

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
  constexpr size_t kFrame = webrtc::TonalityAnalysis::kFrameSize;
  webrtc::TonalityAnalysis analysis;
  std::vector<int16_t> pcm(kFrame);
  int rc = 0;
  while (rc == 0 && std::fread(pcm.data(), sizeof(int16_t), kFrame, in) == kFrame) {
    analysis.analyze(pcm.data(), kFrame);
    const float activity = analysis.info().activityProbability;
    const webrtc::TonalityAnalysis::Features& features = analysis.features();
    if (std::fwrite(&activity, sizeof(float), 1, out) != 1 ||
        std::fwrite(features.data(), sizeof(float), features.size(), out) != features.size()) {
      rc = 1;
    }
  }
  std::fclose(in);
  if (std::fclose(out) != 0) rc = 1;
  return rc;
}
