#include "testing/audio/segmental_snr.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace qovix {
namespace testing {
namespace {

// Signal and error energy of one placement of a segment.
struct Fit {
  double signal = 0;
  double error = 0;
};

Fit fitAt(const int16_t* reference, const int16_t* actual, size_t length, size_t stride) {
  Fit fit;
  for (size_t i = 0; i < length; i += stride) {
    const double r = reference[i];
    const double d = static_cast<double>(actual[i]) - r;
    fit.signal += r * r;
    fit.error += d * d;
  }
  return fit;
}

double energyOf(const int16_t* samples, size_t length) {
  double energy = 0;
  for (size_t i = 0; i < length; ++i) energy += static_cast<double>(samples[i]) * samples[i];
  return energy;
}

}  // namespace

size_t SegmentalSnr::countBelow(double threshold_db) const {
  return static_cast<size_t>(
      std::count_if(segment_db.begin(), segment_db.end(),
                    [threshold_db](double db) { return db < threshold_db; }));
}

SegmentalSnr alignedSegmentalSnr(const std::vector<int16_t>& reference,
                                 const std::vector<int16_t>& actual,
                                 const SegmentalSnrOptions& options) {
  SegmentalSnr result;
  const long length = static_cast<long>(options.segment);
  const long reference_size = static_cast<long>(reference.size());
  const long change = static_cast<long>(options.max_delay_change);
  if (length == 0 || reference_size < length) return result;
  const double silent_energy = options.silence_rms * options.silence_rms * options.segment;
  constexpr long kStride = 8;  // coarse search: every 8th sample, every 4th delay
  bool tracking = false;
  long previous = 0;
  double sum_db = 0;

  for (long start = 0; start + length <= static_cast<long>(actual.size()); start += length) {
    const int16_t* segment = &actual[static_cast<size_t>(start)];
    // Where the reference window of `delay` starts; the delay is negative
    // when the output runs ahead of the reference (a faster sender's clock).
    auto within = [&](long delay) {
      return start - delay >= 0 && start - delay + length <= reference_size;
    };
    auto window = [&](long delay) { return &reference[static_cast<size_t>(start - delay)]; };
    // Quiet before anything was scored (the wait for the first audio), or
    // quiet on both sides (a pause): not scored, and the delay stays.
    if (energyOf(segment, options.segment) < silent_energy &&
        (!tracking ||
         (within(previous) && energyOf(window(previous), options.segment) < silent_energy))) {
      continue;
    }
    // Delays whose reference window lies within the reference.
    long low = tracking ? previous - change : 0;
    long high = tracking ? previous + change : static_cast<long>(options.max_initial_delay);
    low = std::max(low, start + length - reference_size);
    high = std::min(high, start);
    if (low > high) continue;

    // Signal over error of one placement; negative over quiet reference.
    auto ratio_at = [&](long delay, long stride) {
      const Fit fit = fitAt(window(delay), segment, options.segment, static_cast<size_t>(stride));
      if (fit.signal * static_cast<double>(stride) < silent_energy) return -1.0;
      return fit.error > 0 ? fit.signal / fit.error : 1e12;
    };
    // Coarse: the few best placements (a periodic signal fits well one
    // period off too); each is then refined sample by sample, and the last
    // confident delay is tried as it is.
    constexpr size_t kCandidates = 4;
    std::pair<double, long> candidates[kCandidates];
    for (auto& candidate : candidates) candidate = {-1.0, 0};
    for (long delay = low; delay <= high; delay += kStride / 2) {
      const double ratio = ratio_at(delay, kStride);
      if (ratio <= candidates[kCandidates - 1].first) continue;
      candidates[kCandidates - 1] = {ratio, delay};
      std::sort(std::begin(candidates), std::end(candidates),
                [](const auto& x, const auto& y) { return x.first > y.first; });
    }
    double best_ratio = -1;
    long best = 0;
    auto consider = [&](long delay) {
      if (delay < low || delay > high) return;
      const double ratio = ratio_at(delay, 1);
      if (ratio > best_ratio) {
        best_ratio = ratio;
        best = delay;
      }
    };
    if (tracking) consider(previous);
    for (const auto& candidate : candidates) {
      if (candidate.first < 0) break;
      for (long delay = candidate.second - kStride / 2; delay <= candidate.second + kStride / 2;
           ++delay) {
        consider(delay);
      }
    }
    if (best_ratio < 0) continue;
    const double db =
        std::min(options.ceiling_db, std::max(options.floor_db, 10.0 * std::log10(best_ratio)));
    result.segment_db.push_back(db);
    result.delay.push_back(best);
    sum_db += db;
    if (db >= options.confident_db || !tracking) {
      previous = best;
      tracking = true;
    }
  }
  if (!result.segment_db.empty()) {
    result.mean_db = sum_db / static_cast<double>(result.segment_db.size());
  }
  return result;
}

double goertzelShare(const int16_t* samples, size_t count, double hz, uint32_t rate) {
  const double w = 2.0 * M_PI * hz / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  double energy = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double x = samples[i];
    energy += x * x;
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (energy <= 0.0) return 0.0;
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // A pure tone of N samples gives power N^2 A^2 / 4 and energy N A^2 / 2.
  return power / (energy * static_cast<double>(count) / 2.0);
}

}  // namespace testing
}  // namespace qovix
