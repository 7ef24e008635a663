#ifndef TESTING_AUDIO_SEGMENTAL_SNR_H_
#define TESTING_AUDIO_SEGMENTAL_SNR_H_

// Measures of played-out audio. The share of a tone in it:
//
//   EXPECT_GT(goertzelShare(samples.data(), samples.size(), 1000, 48000), 0.9);
//
// Segmental SNR of played-out audio against a clean reference, for output
// that may be delayed, stretched, shortened or concealed: each segment is
// scored against the reference at the delay that fits it best, searched near
// the delay of the last segment that fitted well.
//
//   const SegmentalSnr snr = alignedSegmentalSnr(clean, played, SegmentalSnrOptions());
//   EXPECT_GE(snr.mean_db, 12.0);

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qovix {
namespace testing {

struct SegmentalSnrOptions {
  size_t segment = 480;
  // How far the delay may lie from the last confidently placed segment's,
  // in samples.
  size_t max_delay_change = 4800;
  // The first scored segment may lie this far behind the reference.
  size_t max_initial_delay = 9600;
  // Segments whose reference is quieter than this (RMS) are not scored.
  double silence_rms = 100;
  // Each segment's score is clamped to [floor_db, ceiling_db].
  double floor_db = -10;
  double ceiling_db = 35;
  // Only a segment scoring this well moves the delay the next ones are
  // searched around: a damaged stretch cannot lead the search astray.
  double confident_db = 10;
};

struct SegmentalSnr {
  double mean_db = 0;
  std::vector<double> segment_db;  // per scored segment
  std::vector<long> delay;         // per scored segment, in samples
  // Segments that scored below `threshold_db`.
  size_t countBelow(double threshold_db) const;
};

// actual[n] is compared with reference[n - delay]; the delay may turn
// negative when the output runs ahead (it starts within 0 and
// max_initial_delay). Mono.
SegmentalSnr alignedSegmentalSnr(const std::vector<int16_t>& reference,
                                 const std::vector<int16_t>& actual,
                                 const SegmentalSnrOptions& options);

// Power at `hz` over the samples against their whole power: 1 for a pure
// tone of that frequency, near 0 for another.
double goertzelShare(const int16_t* samples, size_t count, double hz, uint32_t rate);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_SEGMENTAL_SNR_H_
