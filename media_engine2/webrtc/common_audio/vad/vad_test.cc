// Voice activity detector: interface checks, model details, hangovers and
// espeak-ng speech in sox noise.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"
#include "media_engine2/webrtc/common_audio/vad/vad.h"
#include "media_engine2/webrtc/common_audio/vad/vad_core.h"
#include "media_engine2/webrtc/common_audio/vad/webrtc_vad.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using qovix::testing::rawPcmFormat;
using qovix::testing::readRawPcm;
using qovix::testing::runAudioPeer;
using qovix::testing::ScopedTempDir;

struct VadDeleter {
  void operator()(VadInst* vad) const { FreeMemory(vad); }
};
using VadPtr = std::unique_ptr<VadInst, VadDeleter>;

VadPtr NewVad(int mode) {
  VadPtr vad(vadCreate());
  EXPECT_NE(vad, nullptr);
  EXPECT_EQ(vadInit(vad.get()), 0);
  EXPECT_EQ(vadSetMode(vad.get(), mode), 0);
  return vad;
}

// Pseudo-random noise (a fixed linear congruential sequence) at `amplitude`.
std::vector<int16_t> Noise(size_t length, int amplitude, uint32_t seed) {
  std::vector<int16_t> noise(length);
  for (int16_t& v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<int16_t>(static_cast<int>((seed >> 16) % (2 * amplitude + 1)) - amplitude);
  }
  return noise;
}

TEST(VadApiTest, RefusesBadCallsWithoutChangingState) {
  VadInst* raw = vadCreate();
  ASSERT_NE(raw, nullptr);
  VadPtr vad(raw);
  std::vector<int16_t> frame(480, 1000);
  // Not initialised yet.
  EXPECT_EQ(vadSetMode(vad.get(), 1), -1);
  EXPECT_EQ(vadProcess(vad.get(), 16000, frame.data(), 160), -1);
  EXPECT_EQ(vadInit(nullptr), -1);
  EXPECT_EQ(vadSetMode(nullptr, 1), -1);
  ASSERT_EQ(vadInit(vad.get()), 0);
  EXPECT_EQ(vadSetMode(vad.get(), 4), -1);
  EXPECT_EQ(vadSetMode(vad.get(), -1), -1);
  EXPECT_EQ(vad->individual[0], 24);  // still mode 0
  EXPECT_EQ(vadSetMode(vad.get(), 3), 0);
  EXPECT_EQ(vad->total[2], 1100);

  struct Case {
    int rate;
    size_t length;
    int result;  // -1, or 0/1 for accepted
  };
  const Case cases[] = {
      {16000, 160, 0}, {16000, 320, 0},  {16000, 480, 0}, {16000, 161, -1}, {44100, 441, -1},
      {8000, 80, 0},   {8000, 240, 0},   {8000, 400, -1}, {32000, 960, 0},  {48000, 1440, 0},
      {48000, 960, 0}, {48000, 160, -1}, {0, 0, -1},
  };
  const VadInst before = *vad;
  std::vector<int16_t> silence(1440, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(vadValidRateAndFrameLength(c.rate, c.length), c.result == -1 ? -1 : 0)
        << c.rate << " " << c.length;
    if (c.result == -1) {
      EXPECT_EQ(vadProcess(vad.get(), c.rate, silence.data(), c.length), -1);
      EXPECT_EQ(std::memcmp(&before, vad.get(), sizeof(VadInst)), 0);
    }
  }
  EXPECT_EQ(vadProcess(vad.get(), 16000, nullptr, 160), -1);
  EXPECT_EQ(vadProcess(nullptr, 16000, silence.data(), 160), -1);
  FreeMemory(nullptr);
}

TEST(VadCoreTest, GaussianProbability) {
  int16_t delta = -1;
  // At the mean: exp(0) = 1024 (Q10) times 1 / std in Q10 (347 for std 378).
  EXPECT_EQ(vadGaussianProbability(800, 800 * 8, 378, &delta), 347 * 1024);
  EXPECT_EQ(delta, 0);
  // Far away the probability vanishes; delta keeps the sign of input - mean.
  EXPECT_EQ(vadGaussianProbability(100, 800 * 8, 378, &delta), 0);
  EXPECT_LT(delta, 0);
  // One standard deviation up: exp(-1/2) of the peak, roughly.
  const int32_t p = vadGaussianProbability((800 * 8 + 378) / 8, 800 * 8, 378, &delta);
  EXPECT_NEAR(p, 347 * 1024 * std::exp(-0.5), 347 * 1024 * 0.05);
  EXPECT_GT(delta, 0);
}

TEST(VadCoreTest, MinimumTrackingKeepsSixteenSortedValuesOfAHundredFrames) {
  VadPtr vad = NewVad(0);
  // First frame (counter 0): the median is 1600 and no smoothing applies.
  EXPECT_EQ(vadTrackMinimum(vad.get(), 500, 0), 1600);
  EXPECT_EQ(vad->low_value_vector[0], 500);
  EXPECT_EQ(vad->index_vector[0], 1);
  vad->frame_counter = 3;
  const int16_t values[] = {900, 300, 700, 300};
  for (int16_t v : values) vadTrackMinimum(vad.get(), v, 0);
  // Sorted, an equal value after the stored one.
  EXPECT_EQ(std::vector<int16_t>(vad->low_value_vector, vad->low_value_vector + 6),
            (std::vector<int16_t>{300, 300, 500, 700, 900, 10000}));
  // The third smallest is the median: below the smoothed mean it pulls with
  // factor 0.2, above it with 0.99.
  int16_t previous = vad->mean_value[0];
  ASSERT_GT(previous, 500);
  vadTrackMinimum(vad.get(), 800, 0);  // median stays 500
  EXPECT_EQ(vad->mean_value[0], ((6553 + 1) * previous + (32767 - 6553) * 500 + 16384) >> 15);
  vad->mean_value[0] = 100;
  previous = 100;
  vadTrackMinimum(vad.get(), 800, 0);
  EXPECT_EQ(vad->mean_value[0], ((32439 + 1) * previous + (32767 - 32439) * 500 + 16384) >> 15);
  // A value not below the largest stored one is not stored.
  VadPtr full = NewVad(0);
  full->frame_counter = 3;
  for (int i = 0; i < 16; ++i) vadTrackMinimum(full.get(), static_cast<int16_t>(100 + i), 1);
  vadTrackMinimum(full.get(), 5000, 1);
  EXPECT_EQ(full->low_value_vector[16 + 15], 115);
  // A value drops out on the 100th frame after it was stored; the free end
  // takes the next feature.
  for (int i = 0; i < 83; ++i) vadTrackMinimum(full.get(), 9000, 1);
  EXPECT_EQ(full->low_value_vector[16 + 0], 100);
  EXPECT_EQ(full->index_vector[16 + 0], 100);
  vadTrackMinimum(full.get(), 9000, 1);
  EXPECT_EQ(full->low_value_vector[16 + 0], 101);
  EXPECT_EQ(full->low_value_vector[16 + 14], 115);
  EXPECT_EQ(full->low_value_vector[16 + 15], 9000);
}

TEST(VadTest, SilenceNeverAdaptsAndTheFirstFrameUsesTheStartMedian) {
  VadPtr vad = NewVad(0);
  std::vector<int16_t> silence(160, 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(vadProcess(vad.get(), 16000, silence.data(), 160), 0);
  EXPECT_EQ(vad->frame_counter, 0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(vad->noise_means[i], NewVad(0)->noise_means[i]);
  }
  const std::vector<int16_t> noise = Noise(160, 3000, 1);
  vadProcess(vad.get(), 16000, noise.data(), 160);
  EXPECT_EQ(vad->frame_counter, 1);
  for (int ch = 0; ch < kVadNumChannels; ++ch) EXPECT_EQ(vad->mean_value[ch], 1600);
}

TEST(VadTest, FortyEightKilohertzFramesConvertChunkByChunk) {
  // A 30 ms frame at 48 kHz decides as its three 10 ms chunks converted to
  // 8 kHz one by one would.
  const std::vector<int16_t> audio = Noise(1440 * 20, 6000, 7);
  VadPtr wide = NewVad(1);
  VadPtr narrow = NewVad(1);
  Resample48To8State state = {};
  int32_t tmpmem[kResample48To8TmpmemSize];
  std::vector<int16_t> converted(240);
  for (size_t pos = 0; pos < audio.size(); pos += 1440) {
    for (int chunk = 0; chunk < 3; ++chunk) {
      Resample48To8(&audio[pos + 480 * chunk], &converted[80 * chunk], &state, tmpmem);
    }
    ASSERT_EQ(vadProcess(wide.get(), 48000, &audio[pos], 1440),
              vadProcess(narrow.get(), 8000, converted.data(), 240));
  }
  EXPECT_EQ(std::memcmp(wide->speech_means, narrow->speech_means, sizeof(wide->speech_means)), 0);
  EXPECT_EQ(std::memcmp(wide->noise_stds, narrow->noise_stds, sizeof(wide->noise_stds)), 0);
}

// Hangovers per mode and frame length: after a few speech frames the
// decision is held for "over hang max 1" frames, after more than six for
// "over hang max 2" (the detector's own value is then 2 + frames left).
TEST(VadTest, HangoversAsTabled) {
  const int16_t kMax1[4][3] = {{8, 4, 3}, {8, 4, 3}, {6, 3, 2}, {6, 3, 2}};
  const int16_t kMax2[4][3] = {{14, 7, 5}, {14, 7, 5}, {9, 5, 3}, {9, 5, 3}};
  for (int mode = 0; mode < 4; ++mode) {
    for (int column = 0; column < 3; ++column) {
      const size_t length = 80 * static_cast<size_t>(column + 1);
      for (int speech_frames : {3, 10}) {
        VadPtr vad = NewVad(mode);
        std::vector<int16_t> silence(length, 0);
        vadProcess(vad.get(), 8000, silence.data(), length);
        // Loud broadband frames read as speech to the untrained models (the
        // most aggressive mode may take a frame to agree).
        std::vector<int> decisions;
        for (int i = 0; i < speech_frames; ++i) {
          const std::vector<int16_t> burst = Noise(length, 20000, 100 + i);
          decisions.push_back(vadProcess(vad.get(), 8000, burst.data(), length));
        }
        const int needed = speech_frames > 6 ? 7 : 1;
        ASSERT_EQ(std::count(decisions.end() - needed, decisions.end(), 1), needed)
            << "mode " << mode << " length " << length;
        // The filters ring into the first silent frame, which may still read
        // as speech; the hangover follows.
        int held = 0;
        int last_hangover = 0;
        while (vadProcess(vad.get(), 8000, silence.data(), length) == 1) {
          if (vad->vad >= 2) {
            ++held;
            last_hangover = vad->vad;
          }
        }
        EXPECT_EQ(held, speech_frames > 6 ? kMax2[mode][column] : kMax1[mode][column])
            << "mode " << mode << " length " << length << " after " << speech_frames;
        EXPECT_EQ(last_hangover, 2 + 1);  // counts down to the last frame
        EXPECT_EQ(vad->vad, 0);
      }
    }
  }
}

TEST(VadObjectTest, ReportsActivityAndResets) {
  std::unique_ptr<Vad> vad = CreateVad(Vad::kVadAggressive);
  std::vector<int16_t> silence(320, 0);
  EXPECT_EQ(vad->VoiceActivity(silence.data(), 320, 16000), Vad::kPassive);
  EXPECT_EQ(vad->VoiceActivity(silence.data(), 321, 16000), Vad::kError);
  const std::vector<int16_t> burst = Noise(320, 20000, 3);
  EXPECT_EQ(vad->VoiceActivity(burst.data(), 320, 16000), Vad::kActive);
  // Reset drops the hangover along with everything else.
  vad->Reset();
  EXPECT_EQ(vad->VoiceActivity(silence.data(), 320, 16000), Vad::kPassive);
}

// espeak-ng speech with sox pink noise at 10 dB SNR, after half a second of
// digital silence and followed by the noise alone, at every rate and mode.
class VadSpeechTest : public ::testing::TestWithParam<int> {};

TEST_P(VadSpeechTest, FindsSpeechInNoise) {
  const int rate = GetParam();
  ScopedTempDir dir("qovix_vad");
  ASSERT_TRUE(dir.valid());
  // One text argument, split over two lines.
  const char* const kText =
      "The quick brown fox jumps over the lazy dog. Voice activity "
      "detection finds the speech in a noisy signal.";
  ASSERT_TRUE(
      runAudioPeer({"espeak-ng", "-v", "en", "-s", "150", "-w", dir.file("speech.wav"), kText}));
  std::vector<std::string> convert = {"sox", dir.file("speech.wav")};
  for (const std::string& o : rawPcmFormat(rate, 1)) convert.push_back(o);
  convert.push_back(dir.file("speech.raw"));
  ASSERT_TRUE(runAudioPeer(convert));
  // Repeatable mode: the same noise every run.
  std::vector<std::string> noise_args = {"sox", "-R", "-n"};
  for (const std::string& o : rawPcmFormat(rate, 1)) noise_args.push_back(o);
  noise_args.insert(noise_args.end(),
                    {dir.file("noise.raw"), "synth", "10", "pinknoise", "vol", "0.1"});
  ASSERT_TRUE(runAudioPeer(noise_args));
  std::vector<int16_t> speech;
  std::vector<int16_t> noise;
  ASSERT_TRUE(readRawPcm(dir.file("speech.raw"), &speech));
  ASSERT_TRUE(readRawPcm(dir.file("noise.raw"), &noise));
  ASSERT_GT(noise.size(), speech.size());

  // Speech frames: within 20 dB of the loudest 20 ms frames of the clean speech.
  const size_t frame = static_cast<size_t>(rate / 50);
  const size_t frames = speech.size() / frame;
  std::vector<double> power(frames);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (size_t i = 0; i < frame; ++i) sum += std::pow(speech[f * frame + i], 2.0);
    power[f] = sum / frame;
  }
  std::vector<double> sorted = power;
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted[sorted.size() * 95 / 100];
  double speech_power = 0;
  size_t speech_frames = 0;
  for (double p : power) {
    if (p >= loud / 100) {
      speech_power += p;
      ++speech_frames;
    }
  }
  speech_power /= speech_frames;
  double noise_power = 0;
  for (size_t i = 0; i < speech.size(); ++i) noise_power += std::pow(noise[i], 2.0);
  noise_power /= speech.size();
  // Speech at an RMS of 2000 (-24 dBFS) over its speech frames, the noise
  // 10 dB below.
  const double speech_gain = 2000 / std::sqrt(speech_power);
  const double noise_gain = speech_gain * std::sqrt(speech_power / noise_power / 10);

  const size_t lead = static_cast<size_t>(rate / 2);
  std::vector<int16_t> signal(lead, 0);
  for (size_t i = 0; i < frames * frame; ++i) {
    const double mixed = speech_gain * speech[i] + noise_gain * noise[i];
    signal.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, mixed))));
  }
  // Then the noise alone.
  for (size_t i = frames * frame; i < noise.size(); ++i) {
    signal.push_back(static_cast<int16_t>(noise_gain * noise[i]));
  }

  double previous_share = 1.0;
  for (int mode = 0; mode < 4; ++mode) {
    VadPtr vad = NewVad(mode);
    int leading_active = 0;
    for (size_t pos = 0; pos < lead; pos += frame) {
      leading_active += vadProcess(vad.get(), rate, &signal[pos], frame);
    }
    EXPECT_EQ(leading_active, 0) << "mode " << mode;
    size_t detected = 0;
    for (size_t f = 0; f < frames; ++f) {
      const int result = vadProcess(vad.get(), rate, &signal[lead + f * frame], frame);
      ASSERT_GE(result, 0);
      if (power[f] >= loud / 100 && result == 1) ++detected;
    }
    const double share = static_cast<double>(detected) / speech_frames;
    EXPECT_GE(share, 0.75) << "mode " << mode << " at " << rate << " Hz";
    // A more aggressive mode misses more speech, never less.
    EXPECT_LE(share, previous_share + 0.02) << "mode " << mode << " at " << rate << " Hz";
    previous_share = share;

    // Noise alone, one second after the speech, once the models followed it.
    size_t noise_active = 0;
    size_t noise_frames = 0;
    for (size_t pos = lead + frames * frame; pos + frame <= signal.size(); pos += frame) {
      const int result = vadProcess(vad.get(), rate, &signal[pos], frame);
      if (pos >= lead + (frames + 50) * frame) {
        noise_active += static_cast<size_t>(result);
        ++noise_frames;
      }
    }
    ASSERT_GT(noise_frames, 50u);
    EXPECT_LE(static_cast<double>(noise_active) / noise_frames, mode == 0 ? 0.5 : 0.1)
        << "mode " << mode << " at " << rate << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, VadSpeechTest, ::testing::Values(8000, 16000, 32000, 48000));

}  // namespace
}  // namespace webrtc
