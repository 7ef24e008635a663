#ifndef TESTING_AUDIO_SPEECH_MATCH_H_
#define TESTING_AUDIO_SPEECH_MATCH_H_

// How closely heard speech follows what was said, for audio that went
// through processing, a codec and a jitter buffer (delayed, stretched,
// attenuated in places). Both are cut into 10 ms blocks whose RMS is their
// envelope. Each window of the heard stream is placed where its envelope
// correlates best with the envelope of what was said, which repeats (a
// microphone file plays in a loop), and is searched near the last window's
// place once one fitted well. A window scores that correlation and its level
// against what was said over the louder half of the said window.
//
//   const SpeechMatch match = matchSpeech(said, heard, 16000);
//   EXPECT_GT(match.correlation, 0.8);
//   EXPECT_NEAR(match.levelDb, 0.0, 3.0);

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qovix {
namespace testing {

struct SpeechMatchOptions {
  int windowMs = 2000;
  // Once a window fitted at least `confident`, the next is searched this far
  // around where it follows on.
  int maxDriftMs = 500;
  double confident = 0.8;
  // Windows of what was said quieter than this (dBFS) are not scored.
  double silenceDb = -50;
};

struct SpeechWindow {
  // Where the window starts in the heard stream.
  double startS = 0;
  double correlation = 0;
  // The levels over the louder half of the said window (dBFS), and heard
  // minus said (dB).
  double heardDb = -99;
  double saidDb = -99;
  double levelDb = -99;
};

struct SpeechMatch {
  std::vector<SpeechWindow> windows;
  // Medians over the scored windows; 0 and -99 when none was scored.
  double correlation = 0;
  double heardDb = -99;
  double saidDb = -99;
  double levelDb = -99;
  // The worst window's correlation and its start.
  double worstCorrelation = 0;
  double worstStartS = 0;
};

// Mono 16-bit PCM at `rate`, both at the same rate.
SpeechMatch matchSpeech(const std::vector<int16_t>& said, const std::vector<int16_t>& heard,
                        int rate, const SpeechMatchOptions& options = SpeechMatchOptions());

// The RMS level of the samples in dBFS; -99 for none or silence.
double rmsDb(const int16_t* samples, size_t count);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_SPEECH_MATCH_H_
