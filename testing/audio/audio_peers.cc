#include "testing/audio/audio_peers.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "gtest/gtest.h"
#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {

std::vector<std::string> rawPcmFormat(int rate, int channels) {
  return {"-t", "raw", "-r", std::to_string(rate), "-c", std::to_string(channels),
          "-b", "16",  "-e", "signed-integer"};
}

bool runAudioPeer(const std::vector<std::string>& argv) {
  if (argv.empty() || findPeerProgram(argv[0]).empty()) {
    ADD_FAILURE() << (argv.empty() ? std::string("no program") : argv[0])
                  << " is not installed (scripts/install-deps.sh)";
    return false;
  }
  const PeerRun run = runPeer(argv, std::chrono::seconds(30));
  if (run.exit_code != 0) {
    ADD_FAILURE() << argv[0] << " exited with " << run.exit_code << ": " << run.error_output;
    return false;
  }
  return true;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

bool readRawPcm(const std::string& path, std::vector<int16_t>* samples) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return false;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  samples->resize(bytes.size() / 2);
  for (size_t i = 0; i < samples->size(); ++i) {
    (*samples)[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return true;
}

bool writeRawPcm(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  for (int16_t sample : samples) {
    const uint16_t bits = static_cast<uint16_t>(sample);
    out.put(static_cast<char>(bits & 0xFF));
    out.put(static_cast<char>(bits >> 8));
  }
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return static_cast<bool>(out);
}

double bestCorrelation(const std::vector<int16_t>& reference, const std::vector<int16_t>& actual,
                       size_t max_delay) {
  double best = 0.0;
  for (size_t delay = 0; delay <= max_delay && delay < actual.size(); ++delay) {
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (size_t i = 0; i + delay < actual.size() && i < reference.size(); ++i) {
      ab += static_cast<double>(reference[i]) * actual[i + delay];
      aa += static_cast<double>(reference[i]) * reference[i];
      bb += static_cast<double>(actual[i + delay]) * actual[i + delay];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

double snrDb(const int16_t* reference, const int16_t* actual, size_t count, size_t stride) {
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < count; ++i) {
    const double r = reference[i * stride];
    const double d = actual[i * stride] - r;
    signal += r * r;
    noise += d * d;
  }
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(signal / noise);
}

namespace {

template <typename T>
double fitTone(const T* samples, size_t count, double frequency, int rate, double* amplitude) {
  constexpr double kPi = 3.14159265358979323846;
  const double step = 2 * kPi * frequency / rate;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = 0; i < count; ++i) {
    const double s = std::sin(step * static_cast<double>(i));
    const double c = std::cos(step * static_cast<double>(i));
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += samples[i] * s;
    yc += samples[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  if (amplitude != nullptr) *amplitude = std::hypot(a, b);
  double signal = 0;
  double residual = 0;
  for (size_t i = 0; i < count; ++i) {
    const double fit =
        a * std::sin(step * static_cast<double>(i)) + b * std::cos(step * static_cast<double>(i));
    signal += fit * fit;
    residual += (samples[i] - fit) * (samples[i] - fit);
  }
  if (residual == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(signal / residual);
}

}  // namespace

double toneSnrDb(const int16_t* samples, size_t count, double frequency, int rate,
                 double* amplitude) {
  return fitTone(samples, count, frequency, rate, amplitude);
}

double toneSnrDb(const float* samples, size_t count, double frequency, int rate,
                 double* amplitude) {
  return fitTone(samples, count, frequency, rate, amplitude);
}

}  // namespace testing
}  // namespace qovix
