// Drives the gain control's voice activity detector and level analysis with
// arbitrary sample values, chunk lengths and rates. Refused chunks must be
// errors that leave no results; every result must be finite and within its
// range: probabilities in [0, 1], RMS values non-negative, clipped ratios in
// [0, 1], the level error bounded by the histogram's range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_processing/agc/agc_level_analysis.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/voice_activity_detector.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

constexpr int kRates[] = {16000, 8000, 32000, 48000, 44100, 24000, 96000, 22050, 0, -16000, 16001};

bool probability(double p) { return std::isfinite(p) && p >= 0.0 && p <= 1.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader in(data, size);
  webrtc::VoiceActivityDetector vad;
  webrtc::AgcLevelAnalysis analysis;
  std::vector<int16_t> chunk;
  chunk.reserve(1000);
  for (int round = 0; round < 64 && in.more(); ++round) {
    const uint8_t control = static_cast<uint8_t>(in.read(1));
    const int rate = kRates[(control & 0x0f) % (sizeof(kRates) / sizeof(kRates[0]))];
    // Mostly 10 ms; sometimes a length off by a little or a lot.
    size_t length = rate > 0 ? static_cast<size_t>(rate / 100) : 160;
    if (control & 0x10) length = static_cast<size_t>(in.read(2)) % 1000;
    const int pattern = (control >> 5) & 0x3;
    chunk.assign(length, 0);
    for (size_t n = 0; n < length; ++n) {
      if (pattern == 0) {
        chunk[n] = static_cast<int16_t>(in.read(2));
      } else if (pattern == 1) {
        chunk[n] = static_cast<int16_t>(n % 2 ? 32767 : -32768);
      } else if (pattern == 2) {
        chunk[n] = static_cast<int16_t>(8000 * std::sin(0.05 * n * (1 + (control & 7))));
      }
    }
    const double content = static_cast<double>(in.read(1));
    const float last = vad.last_voice_probability();
    const int result = vad.AnalyzeChunk(chunk.data(), length, rate, content);
    require(result == 0 || result == -1);
    const auto& p = vad.chunkwise_voice_probabilities();
    const auto& rms = vad.chunkwise_rms();
    require(p.size() == rms.size());
    require(p.size() == 0 || p.size() == 3);
    if (result != 0) {
      require(p.empty());
      require(vad.last_voice_probability() == last);
    }
    for (size_t i = 0; i < p.size(); ++i) {
      require(probability(p[i]));
      require(std::isfinite(rms[i]) && rms[i] >= 0.0);
    }
    require(probability(vad.last_voice_probability()));

    const int analysis_result = analysis.Process(chunk.data(), length, rate);
    require(analysis_result == result);
    const float clipped = analysis.ClippedRatio(chunk.data(), length);
    require(std::isfinite(clipped) && clipped >= 0.0f && clipped <= 1.0f);
    require(probability(analysis.VoiceProbability()));
    const double audio_content = analysis.histogram().AudioContent();
    require(audio_content >= 0.0 && audio_content <= 100.0);
    const double current = analysis.histogram().CurrentRms();
    require(std::isfinite(current) && current > 0.0 && current <= 35664.7189489147 * (1 + 1e-9));
    if (control & 0x80) analysis.SetTargetLevelDbfs(-static_cast<int>(in.read(1)));
    int error = 0;
    if (analysis.LevelErrorDb(&error)) require(error >= -250 && error <= 250);
  }
  return 0;
}
