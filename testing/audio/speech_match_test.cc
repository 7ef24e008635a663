// The speech match on espeak-ng speech, as the demo scores what one user
// heard of the other: a delayed, quieter copy matches whole at its level;
// a copy the jitter buffer stretched still matches; another sentence, or
// speech that stopped arriving, does not.

#include "testing/audio/speech_match.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kRate = 16000;

std::vector<int16_t> speak(const ScopedTempDir& dir, const std::string& name,
                           const std::string& text) {
  const std::string wav = dir.file(name + ".wav");
  const std::string raw = dir.file(name + ".raw");
  std::vector<int16_t> pcm;
  if (!runAudioPeer({"espeak-ng", "-v", "en", "-w", wav, text})) return pcm;
  std::vector<std::string> convert = {"sox", wav};
  const std::vector<std::string> format = rawPcmFormat(kRate, 1);
  convert.insert(convert.end(), format.begin(), format.end());
  convert.push_back(raw);
  if (runAudioPeer(convert)) readRawPcm(raw, &pcm);
  return pcm;
}

std::vector<int16_t> scaled(const std::vector<int16_t>& pcm, double gain) {
  std::vector<int16_t> out(pcm.size());
  std::transform(pcm.begin(), pcm.end(), out.begin(),
                 [gain](int16_t x) { return static_cast<int16_t>(x * gain); });
  return out;
}

struct Case {
  const char* name;
  // What was heard, made from what was said (looped as a microphone file)
  // and from other speech.
  std::function<std::vector<int16_t>(const std::vector<int16_t>& said,
                                     const std::vector<int16_t>& other)>
      heard;
  double minCorrelation;
  double maxCorrelation;
  double minLevelDb;
  double maxLevelDb;
};

TEST(SpeechMatchTest, ScoresHeardSpeechAgainstWhatWasSaid) {
  ScopedTempDir dir("speech_match");
  const std::vector<int16_t> said =
      speak(dir, "said", "Hello from user one thousand and one. The audio goes through the call.");
  const std::vector<int16_t> other =
      speak(dir, "other", "A different sentence with other words in another order entirely.");
  ASSERT_GT(said.size(), static_cast<size_t>(3 * kRate));
  ASSERT_GT(other.size(), static_cast<size_t>(3 * kRate));
  auto looped = [](const std::vector<int16_t>& pcm, size_t times) {
    std::vector<int16_t> out;
    for (size_t k = 0; k < times; ++k) out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
  };
  const Case cases[] = {
      {"370 ms late at half the amplitude",
       [&](const std::vector<int16_t>& s, const std::vector<int16_t>&) {
         std::vector<int16_t> heard(kRate * 37 / 100, 0);
         const std::vector<int16_t> copy = scaled(looped(s, 2), 0.5);
         heard.insert(heard.end(), copy.begin(), copy.end());
         return heard;
       },
       0.97, 1.0, -6.5, -5.5},
      {"100 ms of silence inserted every 3 s",
       [&](const std::vector<int16_t>& s, const std::vector<int16_t>&) {
         const std::vector<int16_t> copy = looped(s, 2);
         std::vector<int16_t> heard;
         for (size_t at = 0; at < copy.size(); at += 3 * kRate) {
           const size_t end = std::min(copy.size(), at + 3 * kRate);
           heard.insert(heard.end(), copy.begin() + static_cast<long>(at),
                        copy.begin() + static_cast<long>(end));
           heard.insert(heard.end(), kRate / 10, 0);
         }
         return heard;
       },
       0.85, 1.0, -1.0, 1.0},
      {"another sentence",
       [&](const std::vector<int16_t>&, const std::vector<int16_t>& o) { return looped(o, 2); },
       -1.0, 0.6, -20.0, 20.0},
      {"speech that stops after a second",
       [&](const std::vector<int16_t>& s, const std::vector<int16_t>&) {
         std::vector<int16_t> heard(s.begin(), s.begin() + kRate);
         heard.resize(2 * s.size(), 0);
         return heard;
       },
       -1.0, 0.3, -100.0, -90.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpeechMatch match = matchSpeech(said, c.heard(said, other), kRate);
    std::printf("%s: correlation %.3f (worst %.3f at %.1f s), level %.1f dB over %zu windows\n",
                c.name, match.correlation, match.worstCorrelation, match.worstStartS, match.levelDb,
                match.windows.size());
    ASSERT_GE(match.windows.size(), 2u);
    EXPECT_GE(match.correlation, c.minCorrelation);
    EXPECT_LE(match.correlation, c.maxCorrelation);
    EXPECT_GE(match.levelDb, c.minLevelDb);
    EXPECT_LE(match.levelDb, c.maxLevelDb);
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
