// Voice detection: the submodule's switches and its decisions against the
// reference module's voice detection on noisy speech.
#include "media_engine2/qovix/modules/audio_processing/voice_detection_impl.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/apm_quality_test_support.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

namespace webrtc {
namespace {

using apm_test::Mix;
using qovix::testing::ScopedTempDir;

// One 16 kHz mono frame in an audio buffer.
struct Frame16k {
  explicit Frame16k(const int16_t* samples) : buffer(160, 1, 160, 1, 160) {
    std::vector<float> in(160);
    for (size_t i = 0; i < 160; ++i) in[i] = samples[i] / 32768.0f;
    const float* planes[] = {in.data()};
    buffer.CopyFrom(planes, StreamConfig(16000, 1));
  }
  AudioBuffer buffer;
};

// Noisy speech at 16 kHz, shared by the tests of this file.
class VoiceDetectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScopedTempDir dir("qovix_vad_impl");
    std::vector<int16_t> speech;
    std::vector<int16_t> noise;
    if (!apm_test::MakeSpeech(dir, 16000, &speech) ||
        !apm_test::MakePinkNoise(dir, 16000, speech.size(), &noise)) {
      return;
    }
    noisy_ = new std::vector<int16_t>(Mix(speech, noise, 15, 160));
  }
  static void TearDownTestSuite() {
    delete noisy_;
    noisy_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(noisy_, nullptr) << "no speech from espeak-ng and sox"; }

  // The submodule's decision for each frame of the noisy speech.
  static std::vector<bool> Decide(VoiceDetectionImpl* vad) {
    std::vector<bool> decisions;
    for (size_t f = 0; f < noisy_->size() / 160; ++f) {
      Frame16k frame(noisy_->data() + f * 160);
      EXPECT_EQ(vad->ProcessCaptureAudio(&frame.buffer), 0);
      decisions.push_back(vad->stream_has_voice());
      EXPECT_EQ(frame.buffer.Activity(),
                decisions.back() ? AudioFrame::kVadActive : AudioFrame::kVadPassive);
    }
    return decisions;
  }

  static std::vector<int16_t>* noisy_;
};

std::vector<int16_t>* VoiceDetectionTest::noisy_ = nullptr;

TEST_F(VoiceDetectionTest, LikelihoodPicksAggressiveness) {
  std::vector<std::vector<bool>> runs;
  for (const int likelihood : {0, 1, 3, 7}) {
    VoiceDetectionImpl vad;
    vad.Initialize(16000);
    ASSERT_EQ(vad.Enable(true), 0);
    ASSERT_EQ(vad.set_likelihood(likelihood), 0);
    EXPECT_EQ(vad.likelihood(), likelihood);
    runs.push_back(Decide(&vad));
  }
  auto voiced = [](const std::vector<bool>& d) { return std::count(d.begin(), d.end(), true); };
  // Very low likelihood (the most aggressive detector) finds the least
  // voice, high likelihood the most; an unknown value acts as low.
  EXPECT_LT(voiced(runs[0]), voiced(runs[2]));
  EXPECT_LE(voiced(runs[0]), voiced(runs[1]));
  EXPECT_LE(voiced(runs[1]), voiced(runs[2]));
  EXPECT_EQ(runs[3], runs[1]);
  EXPECT_GT(voiced(runs[1]), 0);
}

TEST_F(VoiceDetectionTest, ExternalDecisionStandsForOneFrame) {
  VoiceDetectionImpl vad;
  vad.Initialize(16000);
  ASSERT_EQ(vad.Enable(true), 0);
  const std::vector<int16_t> silence(160, 0);
  Frame16k first(silence.data());
  ASSERT_EQ(vad.ProcessCaptureAudio(&first.buffer), 0);
  EXPECT_FALSE(vad.stream_has_voice());

  ASSERT_EQ(vad.set_stream_has_voice(true), 0);
  Frame16k overridden(silence.data());
  overridden.buffer.SetActivity(AudioFrame::kVadUnknown);
  ASSERT_EQ(vad.ProcessCaptureAudio(&overridden.buffer), 0);
  EXPECT_TRUE(vad.stream_has_voice());
  EXPECT_EQ(overridden.buffer.Activity(), AudioFrame::kVadUnknown);  // left as it was

  Frame16k next(silence.data());
  ASSERT_EQ(vad.ProcessCaptureAudio(&next.buffer), 0);
  EXPECT_FALSE(vad.stream_has_voice());
  EXPECT_EQ(next.buffer.Activity(), AudioFrame::kVadPassive);
}

TEST_F(VoiceDetectionTest, OnlyTenMillisecondFramesAndOnlyWhileEnabled) {
  VoiceDetectionImpl vad;
  vad.Initialize(16000);
  for (const int size : {20, 30, 0, -10}) {
    EXPECT_EQ(vad.set_frame_size_ms(size), AudioProcessing::kBadParameterError) << size;
    EXPECT_EQ(vad.frame_size_ms(), 10);
  }
  EXPECT_EQ(vad.set_frame_size_ms(10), 0);

  // Disabled: frames are neither analysed nor marked.
  Frame16k frame(noisy_->data() + 160 * 100);
  frame.buffer.SetActivity(AudioFrame::kVadUnknown);
  ASSERT_EQ(vad.ProcessCaptureAudio(&frame.buffer), 0);
  EXPECT_EQ(frame.buffer.Activity(), AudioFrame::kVadUnknown);
  EXPECT_FALSE(vad.stream_has_voice());

  // A detector set up for another rate leaves a 16 kHz frame alone instead
  // of reading beyond its band.
  ASSERT_EQ(vad.Enable(true), 0);
  vad.Initialize(48000);
  ASSERT_EQ(vad.ProcessCaptureAudio(&frame.buffer), 0);
  EXPECT_EQ(frame.buffer.Activity(), AudioFrame::kVadUnknown);
}

// Frame by frame, our module's decisions agree with the reference module's at
// every likelihood, at a rate processed in one band and one split in three.
TEST_F(VoiceDetectionTest, AgreesWithReference) {
  for (const int rate : {16000, 48000}) {
    ScopedTempDir dir("qovix_vad_ref");
    std::vector<int16_t> speech;
    std::vector<int16_t> noise;
    ASSERT_TRUE(apm_test::MakeSpeech(dir, rate, &speech));
    ASSERT_TRUE(apm_test::MakePinkNoise(dir, rate, speech.size(), &noise));
    const size_t frame = static_cast<size_t>(rate) / 100;
    const std::vector<int16_t> input = Mix(speech, noise, 15, frame);
    for (int likelihood = 0; likelihood <= 3; ++likelihood) {
      SCOPED_TRACE("rate " + std::to_string(rate) + " likelihood " + std::to_string(likelihood));
      apm_test::Ours ours;
      apm_test::Reference reference(rate, 1);
      ASSERT_NE(ours.get(), nullptr);
      ASSERT_NE(reference.get(), nullptr);
      ASSERT_EQ(ours->voice_detection()->set_likelihood(likelihood), 0);
      ASSERT_EQ(ours->voice_detection()->Enable(true), 0);
      ASSERT_EQ(apmPeerSetVoiceDetection(reference.get(), likelihood), 0);
      const StreamConfig config(rate, 1);
      std::vector<bool> mine;
      std::vector<bool> theirs;
      apm_test::RunMono(
          input, rate,
          [&](const float* const* src, float* const* dst) {
            return ours->ProcessStream(src, config, config, dst);
          },
          [&](size_t) { mine.push_back(ours->voice_detection()->stream_has_voice()); });
      apm_test::RunMono(
          input, rate,
          [&](const float* const* src, float* const* dst) {
            return apmPeerProcessCapture(reference.get(), src, dst);
          },
          [&](size_t) { theirs.push_back(apmPeerStreamHasVoice(reference.get()) == 1); });
      ASSERT_EQ(mine.size(), theirs.size());
      size_t agree = 0;
      size_t voiced = 0;
      for (size_t f = 0; f < mine.size(); ++f) {
        agree += mine[f] == theirs[f];
        voiced += theirs[f];
      }
      EXPECT_GT(voiced, mine.size() / 10);  // the reference found speech
      EXPECT_GE(static_cast<double>(agree) / mine.size(), 0.95)
          << agree << " of " << mine.size() << " frames";
    }
  }
}

}  // namespace
}  // namespace webrtc
