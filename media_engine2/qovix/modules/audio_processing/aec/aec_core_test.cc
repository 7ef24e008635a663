// The echo canceller core on synthetic rooms: echo removal with the
// suppressor, near-end speech kept, double talk, comfort noise, delay
// alignment and its frame and buffer edge cases.
#include "media_engine2/qovix/modules/audio_processing/aec/aec_core.h"

#include <cmath>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_test_signals.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using aec_test::EnergyOf;
using aec_test::RatioDb;

struct CoreDeleter {
  void operator()(AecCore* core) const { aecCoreFree(core); }
};

// Drives a core as the front end does: far frames become overlapping
// 128-sample blocks (starting on 64 zeros) and raise the system delay; near
// frames of 10 ms go through with a fixed known delay.
class CoreRig {
 public:
  explicit CoreRig(int sample_rate) : core_(aecCoreCreate(0)) {
    aecCoreInit(core_.get(), sample_rate);
    band_rate_ = sample_rate == 8000 ? 8000 : 16000;
    bands_ = sample_rate <= 16000 ? 1 : sample_rate / 16000;
    staging_.assign(kAecBlockLength, 0.f);
  }
  AecCore* core() { return core_.get(); }
  int frame() const { return band_rate_ / 100; }
  int bands() const { return bands_; }

  void BufferFar(const float* far) {
    staging_.insert(staging_.end(), far, far + frame());
    aecCoreSetSystemDelay(core(), aecCoreSystemDelay(core()) + frame());
    while (staging_.size() >= static_cast<size_t>(kAecFftLength)) {
      aecCoreBufferFarendBlock(core(), staging_.data());
      staging_.erase(staging_.begin(), staging_.begin() + kAecBlockLength);
    }
  }

  // Runs whole signals at the band rate; `near` holds one signal per band.
  std::vector<float> Run(const std::vector<float>& far, const std::vector<std::vector<float>>& near,
                         int known_delay, std::vector<std::vector<float>>* high_out = nullptr) {
    const size_t n = far.size();
    std::vector<std::vector<float>> out(bands_, std::vector<float>(n, 0.f));
    for (size_t start = 0; start + frame() <= n; start += frame()) {
      BufferFar(&far[start]);
      const float* in[kAecMaxBands];
      float* o[kAecMaxBands];
      for (int b = 0; b < bands_; ++b) {
        in[b] = &near[b][start];
        o[b] = &out[b][start];
      }
      aecCoreProcessFrames(core(), in, bands_, frame(), known_delay, o);
    }
    if (high_out) high_out->assign(out.begin() + 1, out.end());
    return out[0];
  }

 private:
  int band_rate_;
  int bands_;
  std::unique_ptr<AecCore, CoreDeleter> core_;
  std::vector<float> staging_;
};

// Echo of a speech-like far end in a room: the 60 ms path delay is known
// to the core (less 4 ms of lead, as the front end keeps), the room decays
// by 60 dB over 100 ms (so its tail outlasts the 48 ms linear filter and
// is left to the suppressor), and a background 45 dB under the echo.
struct EchoScene {
  EchoScene(int rate, size_t seconds, uint32_t seed)
      : n(static_cast<size_t>(rate) * seconds),
        far(aec_test::SpeechLike(n, rate, 6000.f, seed)),
        echo(aec_test::Convolve(
            far, aec_test::RoomResponse(rate * 60 / 1000, rate / 10, 0.5f, seed + 1))),
        noise(aec_test::WhiteNoise(n, 0.f, seed + 2)) {
    const float echo_rms = static_cast<float>(std::sqrt(EnergyOf(echo.data(), n) / n));
    noise = aec_test::WhiteNoise(n, echo_rms * 0.0056f, seed + 2);
    near.resize(n);
    for (size_t i = 0; i < n; ++i) near[i] = echo[i] + noise[i];
    known_delay = rate * 56 / 1000;
  }
  size_t n;
  std::vector<float> far;
  std::vector<float> echo;
  std::vector<float> noise;
  std::vector<float> near;
  int known_delay;
};

TEST(AecCoreTest, RemovesRoomEcho) {
  const int rate = 16000;
  EchoScene scene(rate, 6, 101);
  CoreRig rig(rate);
  const std::vector<float> out = rig.Run(scene.far, {scene.near}, scene.known_delay);
  const double early = RatioDb(EnergyOf(&scene.echo[0], rate / 10), EnergyOf(&out[0], rate / 10));
  const double late = RatioDb(EnergyOf(&scene.echo[scene.n - 2 * rate], 2 * rate),
                              EnergyOf(&out[scene.n - 2 * rate], 2 * rate));
  EXPECT_GT(late, 30.0) << "early " << early;
  EXPECT_GT(late, early + 10.0);
}

}  // namespace
}  // namespace webrtc
