#include "testing/audio/speech_match.h"

#include <algorithm>
#include <cmath>

namespace qovix {
namespace testing {
namespace {

constexpr double kFullScale = 32768.0;

// RMS of each whole 10 ms block.
std::vector<double> envelopeOf(const std::vector<int16_t>& pcm, size_t block) {
  std::vector<double> envelope(pcm.size() / block);
  for (size_t b = 0; b < envelope.size(); ++b) {
    double power = 0;
    for (size_t i = 0; i < block; ++i) {
      const double x = pcm[b * block + i];
      power += x * x;
    }
    envelope[b] = std::sqrt(power / static_cast<double>(block));
  }
  return envelope;
}

// Pearson correlation of `heard` against the said envelope from block
// `offset` on, wrapping around its end.
double correlationAt(const std::vector<double>& said, size_t offset, const double* heard,
                     size_t length) {
  double sum_x = 0;
  double sum_y = 0;
  double sum_xx = 0;
  double sum_yy = 0;
  double sum_xy = 0;
  for (size_t i = 0; i < length; ++i) {
    const double x = said[(offset + i) % said.size()];
    const double y = heard[i];
    sum_x += x;
    sum_y += y;
    sum_xx += x * x;
    sum_yy += y * y;
    sum_xy += x * y;
  }
  const double n = static_cast<double>(length);
  const double cov = sum_xy - sum_x * sum_y / n;
  const double var_x = sum_xx - sum_x * sum_x / n;
  const double var_y = sum_yy - sum_y * sum_y / n;
  if (var_x <= 0 || var_y <= 0) return 0;
  return cov / std::sqrt(var_x * var_y);
}

double powerDb(double power) {
  return power <= 0 ? -99 : 10.0 * std::log10(power / (kFullScale * kFullScale));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

double rmsDb(const int16_t* samples, size_t count) {
  if (samples == nullptr || count == 0) return -99;
  double power = 0;
  for (size_t i = 0; i < count; ++i) power += static_cast<double>(samples[i]) * samples[i];
  return powerDb(power / static_cast<double>(count));
}

SpeechMatch matchSpeech(const std::vector<int16_t>& said, const std::vector<int16_t>& heard,
                        int rate, const SpeechMatchOptions& options) {
  SpeechMatch match;
  const size_t block = static_cast<size_t>(std::max(rate / 100, 1));
  const std::vector<double> said_envelope = envelopeOf(said, block);
  const std::vector<double> heard_envelope = envelopeOf(heard, block);
  const size_t window = static_cast<size_t>(std::max(options.windowMs / 10, 1));
  const size_t drift = static_cast<size_t>(std::max(options.maxDriftMs / 10, 0));
  const size_t period = said_envelope.size();
  if (period < window) return match;
  const double silent = kFullScale * std::pow(10.0, options.silenceDb / 20.0);
  bool placed = false;
  size_t expected = 0;  // where the window would follow on from the last one
  for (size_t start = 0; start + window <= heard_envelope.size(); start += window) {
    const double* segment = &heard_envelope[start];
    // Anywhere in what was said, or near where the last good window leads.
    size_t best_offset = 0;
    double best = -2;
    const size_t candidates = placed ? std::min(2 * drift + 1, period) : period;
    for (size_t k = 0; k < candidates; ++k) {
      const size_t offset = placed ? (expected + period - drift + k) % period : k;
      const double c = correlationAt(said_envelope, offset, segment, window);
      if (c > best) {
        best = c;
        best_offset = offset;
      }
    }
    // The louder half of the said window decides the levels.
    std::vector<double> said_window(window);
    for (size_t i = 0; i < window; ++i) said_window[i] = said_envelope[(best_offset + i) % period];
    const double threshold = std::max(median(said_window), silent);
    double said_power = 0;
    double heard_power = 0;
    size_t loud = 0;
    for (size_t i = 0; i < window; ++i) {
      if (said_window[i] < threshold) continue;
      said_power += said_window[i] * said_window[i];
      heard_power += segment[i] * segment[i];
      ++loud;
    }
    if (loud == 0) continue;  // a pause in what was said
    SpeechWindow scored;
    scored.startS = static_cast<double>(start) / 100.0;
    scored.correlation = best;
    scored.saidDb = powerDb(said_power / static_cast<double>(loud));
    scored.heardDb = powerDb(heard_power / static_cast<double>(loud));
    scored.levelDb = heard_power <= 0 ? -99 : scored.heardDb - scored.saidDb;
    match.windows.push_back(scored);
    if (best >= options.confident) {
      placed = true;
      expected = (best_offset + window) % period;
    } else if (placed) {
      expected = (expected + window) % period;
    }
  }
  if (match.windows.empty()) return match;
  std::vector<double> correlations;
  std::vector<double> heard_levels;
  std::vector<double> said_levels;
  std::vector<double> differences;
  match.worstCorrelation = 2;
  for (const SpeechWindow& w : match.windows) {
    correlations.push_back(w.correlation);
    heard_levels.push_back(w.heardDb);
    said_levels.push_back(w.saidDb);
    differences.push_back(w.levelDb);
    if (w.correlation < match.worstCorrelation) {
      match.worstCorrelation = w.correlation;
      match.worstStartS = w.startS;
    }
  }
  match.correlation = median(correlations);
  match.heardDb = median(heard_levels);
  match.saidDb = median(said_levels);
  match.levelDb = median(differences);
  return match;
}

}  // namespace testing
}  // namespace qovix
