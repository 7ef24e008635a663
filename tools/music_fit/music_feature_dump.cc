// Writes the music detector's features of a 16 kHz mono 16-bit raw file:
// per 20 ms frame one record of little-endian floats, the activity
// probability and the features, exactly as the detector computes them. The
// parameter fitting script under this folder reads them.
//
//   qovix_music_feature_dump input.raw features.f32

#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/music/tonality_analysis.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " input.raw features.f32\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ofstream out(argv[2], std::ios::binary);
  if (!in || !out) {
    std::cerr << "cannot open " << (in ? argv[2] : argv[1]) << "\n";
    return 1;
  }
  constexpr size_t kFrame = webrtc::TonalityAnalysis::kFrameSize;
  webrtc::TonalityAnalysis analysis;
  std::vector<int16_t> pcm(kFrame);
  while (in.read(reinterpret_cast<char*>(pcm.data()), kFrame * sizeof(int16_t))) {
    analysis.analyze(pcm.data(), kFrame);
    const float activity = analysis.info().activityProbability;
    const webrtc::TonalityAnalysis::Features& features = analysis.features();
    out.write(reinterpret_cast<const char*>(&activity), sizeof(activity));
    out.write(reinterpret_cast<const char*>(features.data()),
              static_cast<std::streamsize>(features.size() * sizeof(float)));
  }
  out.close();
  return out ? 0 : 1;
}
