#include "media_engine2/qovix/modules/audio_processing/agc/agc2_level_analysis.h"

#include <cmath>

namespace webrtc {
namespace {

constexpr int kSpeechMsBetweenErrors = 700;

}  // namespace

Agc2LevelAnalysis::Agc2LevelAnalysis(ApmDataDumper* dumper)
    : speech_level_(dumper), samples_(480) {}

Agc2LevelAnalysis::~Agc2LevelAnalysis() = default;

int Agc2LevelAnalysis::Process(const int16_t* audio, size_t length, int /*sample_rate_hz*/) {
  if (audio == nullptr || (length != 80 && length != 160 && length != 320 && length != 480)) {
    return -1;
  }
  for (size_t i = 0; i < length; ++i) samples_[i] = audio[i];
  float* channel = samples_.data();
  FloatFrameView frame;
  frame.channels = &channel;
  frame.num_channels = 1;
  frame.samples_per_channel = length;
  const VoiceResult voice = voice_detector_.measure(frame);
  last_probability_ = voice.speech_probability;
  if (voice.speech_probability > kAgc2SpeechThreshold) speech_ms_since_error_ += 10;
  speech_level_.update(voice);
  return 0;
}

bool Agc2LevelAnalysis::LevelErrorDb(int* error) {
  if (speech_ms_since_error_ <= kSpeechMsBetweenErrors) return false;
  *error = static_cast<int>(
      std::floor(static_cast<float>(TargetLevelDbfs()) - speech_level_.level() + 0.5f));
  speech_ms_since_error_ = 0;
  return true;
}

void Agc2LevelAnalysis::Reset() { speech_level_.reset(); }

}  // namespace webrtc
