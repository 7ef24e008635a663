#ifndef TESTING_AUDIO_MUSIC_CLIPS_H_
#define TESTING_AUDIO_MUSIC_CLIPS_H_

// Clips for the music detector's tests, made by sox and espeak-ng as mono
// 16-bit PCM at `rate` (about -20 dBFS): music the detector was not fitted
// on (its fitting, tools/music_fit/, draws other notes and never the
// American voice), speech and noise.
//
//   std::vector<int16_t> music;
//   ASSERT_TRUE(makeChordProgression(dir.path(), 16000, 4, &music));
//
// A missing peer fails the test (scripts/install-deps.sh installs both).

#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

// Plucked chords C, A minor, F and G, a second each, over a triangle bass,
// repeated for `seconds`.
bool makeChordProgression(const std::string& dir, int rate, int seconds, std::vector<int16_t>* out);
// A melody of 0.3 s notes, each a sine with its second and third harmonics.
bool makeHarmonicMelody(const std::string& dir, int rate, int seconds, std::vector<int16_t>* out);
// espeak-ng's American English voice reading a few sentences (about 8 s).
bool makeSpeech(const std::string& dir, int rate, std::vector<int16_t>* out);
// sox noise ("whitenoise", "pinknoise" or "brownnoise").
bool makeNoise(const std::string& dir, int rate, const std::string& kind, int seconds,
               std::vector<int16_t>* out);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_MUSIC_CLIPS_H_
