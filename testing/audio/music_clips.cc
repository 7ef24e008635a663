#include "testing/audio/music_clips.h"

#include <algorithm>
#include <cmath>

#include "testing/audio/audio_peers.h"

namespace qovix {
namespace testing {
namespace {

// Scales `samples` to `db` dBFS RMS.
void toLevel(std::vector<int16_t>* samples, double db) {
  double sum = 0;
  for (int16_t s : *samples) sum += static_cast<double>(s) * s;
  if (samples->empty() || sum <= 0) return;
  const double rms = std::sqrt(sum / static_cast<double>(samples->size()));
  const double gain = 32768.0 * std::pow(10.0, db / 20) / rms;
  for (int16_t& s : *samples) {
    s = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, s * gain))));
  }
}

bool sox(const std::string& path, int rate, const std::vector<std::string>& effects,
         std::vector<int16_t>* out) {
  std::vector<std::string> argv = {"sox", "-R", "-n"};
  for (const std::string& option : rawPcmFormat(rate, 1)) argv.push_back(option);
  argv.push_back(path);
  argv.insert(argv.end(), effects.begin(), effects.end());
  if (!runAudioPeer(argv) || !readRawPcm(path, out)) return false;
  toLevel(out, -20.0);
  return true;
}

}  // namespace

bool makeChordProgression(const std::string& dir, int rate, int seconds,
                          std::vector<int16_t>* out) {
  // Each chord: three plucked notes and the bass an octave below the root.
  const char* chords[][4] = {{"C4", "E4", "G4", "C3"},
                             {"A3", "C4", "E4", "A2"},
                             {"F3", "A3", "C4", "F2"},
                             {"G3", "B3", "D4", "G2"}};
  std::vector<std::string> effects;
  for (int s = 0; s < seconds; ++s) {
    const auto& c = chords[s % 4];
    if (s > 0) effects.push_back(":");
    effects.insert(effects.end(), {"synth", "1", "pluck", c[0], "pluck", c[1], "pluck", c[2],
                                   "triangle", c[3], "remix", "1v0.3,2v0.3,3v0.3,4v0.4"});
  }
  return sox(dir + "/chords.raw", rate, effects, out);
}

bool makeHarmonicMelody(const std::string& dir, int rate, int seconds, std::vector<int16_t>* out) {
  const double notes[] = {392.0, 440.0, 493.9, 523.3, 587.3, 523.3, 493.9, 440.0, 349.2, 329.6};
  std::vector<std::string> effects;
  const int count = seconds * 10 / 3;
  for (int n = 0; n < count; ++n) {
    const double f = notes[n % 10];
    if (n > 0) effects.push_back(":");
    effects.insert(effects.end(), {"synth", "0.3", "sine", std::to_string(f), "sine",
                                   std::to_string(2 * f), "sine", std::to_string(3 * f), "remix",
                                   "1v0.6,2v0.3,3v0.15", "fade", "q", "0.01", "0.3", "0.03"});
  }
  return sox(dir + "/melody.raw", rate, effects, out);
}

bool makeSpeech(const std::string& dir, int rate, std::vector<int16_t>* out) {
  const std::string wav = dir + "/speech.wav";
  const std::string text =
      "The weather report for tomorrow says rain in the morning. "
      "Please remember to close the windows before you leave the house, "
      "and call me when you arrive at the station.";
  if (!runAudioPeer({"espeak-ng", "-v", "en-us", "-w", wav, text})) {
    return false;
  }
  std::vector<std::string> argv = {"sox", "-R", wav};
  for (const std::string& option : rawPcmFormat(rate, 1)) argv.push_back(option);
  argv.push_back(dir + "/speech.raw");
  if (!runAudioPeer(argv) || !readRawPcm(dir + "/speech.raw", out)) return false;
  toLevel(out, -20.0);
  return true;
}

bool makeNoise(const std::string& dir, int rate, const std::string& kind, int seconds,
               std::vector<int16_t>* out) {
  return sox(dir + "/" + kind + ".raw", rate, {"synth", std::to_string(seconds), kind}, out);
}

}  // namespace testing
}  // namespace qovix
