#ifndef TESTING_AUDIO_AUDIO_PEERS_H_
#define TESTING_AUDIO_AUDIO_PEERS_H_

// Reference audio from Debian's sox and espeak-ng for the DSP tests, as raw
// 16-bit little-endian PCM:
//
//   ScopedTempDir dir;
//   std::vector<int16_t> tone;
//   ASSERT_TRUE(runAudioPeer({"sox", "-n", "-r", "16000", ..., dir.file("tone.raw"),
//                             "synth", "1", "sine", "1000"}));
//   ASSERT_TRUE(readRawPcm(dir.file("tone.raw"), &tone));
//
// A missing peer fails the test (scripts/install-deps.sh installs both).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

// The sox options that describe raw signed 16-bit PCM of `rate` and `channels`.
std::vector<std::string> rawPcmFormat(int rate, int channels);

// Runs a peer program to its end (at most 30 s); false, with a test failure
// naming its error output, when it cannot start or exits non-zero.
bool runAudioPeer(const std::vector<std::string>& argv);

bool readRawPcm(const std::string& path, std::vector<int16_t>* samples);
// The whole file, empty when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);
bool writeRawPcm(const std::string& path, const std::vector<int16_t>& samples);

// 10 log10 of the reference energy over the energy of the difference, over
// `count` samples taken every `stride` samples.
double snrDb(const int16_t* reference, const int16_t* actual, size_t count, size_t stride = 1);

// Fits a sine of `frequency` (any amplitude and phase, so any delay) to
// `count` samples by least squares: 10 log10 of the fit's energy over what is
// left over. `amplitude`, when given, receives the fitted amplitude.
double toneSnrDb(const int16_t* samples, size_t count, double frequency, int rate,
                 double* amplitude = nullptr);
double toneSnrDb(const float* samples, size_t count, double frequency, int rate,
                 double* amplitude = nullptr);

// The best normalised cross-correlation of `actual` against `reference`
// over delays of 0..max_delay samples (`actual` lagging): 1 for a delayed
// copy at any level.
double bestCorrelation(const std::vector<int16_t>& reference, const std::vector<int16_t>& actual,
                       size_t max_delay);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_AUDIO_PEERS_H_
