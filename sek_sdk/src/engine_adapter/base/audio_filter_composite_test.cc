#include "sek_sdk/src/engine_adapter/base/audio_filter_composite.h"

#include <atomic>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using ::rtc::scoped_refptr;

// Adds `step` to every sample; fails when `fail` is set.
class AddingFilter : public IAudioFilter {
 public:
  AddingFilter(const char* name, int step) : name_(name), step_(step) {}
  void AddRef() const override { count_.fetch_add(1); }
  int Release() const override {
    if (count_.fetch_sub(1) == 1) {
      delete this;
      return 0;
    }
    return 1;
  }
  bool hasOneRef() const override { return count_.load() == 1; }
  bool adaptAudioFrame(const AudioPcmFrame& input, AudioPcmFrame& output) override {
    if (fail) return false;
    const size_t count = input.numChannels * input.samplesPerChannel;
    for (size_t i = 0; i < count; ++i) output.data[i] = static_cast<int16_t>(input.data[i] + step_);
    return true;
  }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const override { return enabled_; }
  int setProperty(const char*, const void*, int) override { return 0; }
  int getProperty(const char*, void*, int) const override { return 0; }
  const char* getName() const override { return name_.c_str(); }

  std::atomic<bool> fail{false};

 private:
  ~AddingFilter() override = default;
  mutable std::atomic<int> count_{0};
  std::string name_;
  int step_;
  std::atomic<bool> enabled_{true};
};

scoped_refptr<AddingFilter> makeFilter(const char* name, int step) {
  return scoped_refptr<AddingFilter>(new AddingFilter(name, step));
}

AudioPcmFrame frameOf(uint32_t channels, uint32_t samples_per_channel, int16_t value) {
  AudioPcmFrame frame;
  frame.numChannels = channels;
  frame.samplesPerChannel = samples_per_channel;
  frame.sampleRateHz = 48000;
  frame.bytesPerSample = 2 * channels;
  frame.captureTimestamp = 77;
  for (uint32_t i = 0; i < channels * samples_per_channel; ++i) frame.data[i] = value;
  return frame;
}

class AudioFilterCompositeTest : public ::testing::Test {
 protected:
  scoped_refptr<AudioFilterComposite> composite_{new AudioFilterComposite()};
  AudioPcmFrame input_ = frameOf(2, 480, 100);
  AudioPcmFrame output_;
};

TEST_F(AudioFilterCompositeTest, ChainIsFrozenWhileEnabled) {
  testing::LogCapture capture(0xFFFF);
  auto first = makeFilter("gain", 1);
  EXPECT_FALSE(composite_->addAudioFilter(nullptr));
  EXPECT_TRUE(composite_->addAudioFilter(first));
  EXPECT_FALSE(composite_->addAudioFilter(makeFilter("gain", 5)));
  EXPECT_FALSE(composite_->isEnabled());  // disabled with filters
  EXPECT_FALSE(composite_->adaptAudioFrame(input_, output_));

  composite_->setEnabled(true);
  EXPECT_TRUE(composite_->isEnabled());
  EXPECT_FALSE(composite_->addAudioFilter(makeFilter("echo", 2)));
  EXPECT_FALSE(composite_->removeAudioFilter(first));
  composite_->removeAllAudioFilters();
  EXPECT_FALSE(composite_->isEnabled());  // enabled but empty
  EXPECT_FALSE(composite_->adaptAudioFrame(input_, output_));
  EXPECT_TRUE(first->hasOneRef());

  composite_->setEnabled(false);
  EXPECT_TRUE(composite_->addAudioFilter(first));
  // Removal goes by name: another object bearing the name removes it.
  EXPECT_TRUE(composite_->removeAudioFilter(makeFilter("gain", 9)));
  EXPECT_FALSE(composite_->removeAudioFilter(first));
  EXPECT_TRUE(first->hasOneRef());

  const std::string& text = capture.text();
  for (const char* line : {
           "[AFC]: to be added audio filter is nullptr.",
           "[AFC]: to be added audio filter already existed.",
           "[AFC]: cannot add audio filter when audio filter composite has been enabled.",
           "[AFC]: cannot remove audio filter when audio filter composite has been enabled.",
           "[AFC]: to be removed audio filter doesn't exist.",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  const std::string& api = capture.apiText();
  EXPECT_NE(api.find("AudioFilterComposite::addAudioFilter("), std::string::npos) << api;
  EXPECT_NE(api.find("filter: nullptr"), std::string::npos);
  EXPECT_NE(api.find("AudioFilterComposite::removeAllAudioFilters("), std::string::npos);
}

TEST_F(AudioFilterCompositeTest, FiltersInOrderSkippingDisabledAndStoppingAtAFailure) {
  auto first = makeFilter("a", 1);
  auto middle = makeFilter("b", 10);
  auto last = makeFilter("c", 100);
  for (auto& filter : {first, middle, last}) ASSERT_TRUE(composite_->addAudioFilter(filter));
  EXPECT_FALSE(composite_->adaptAudioFrame(input_, output_));  // disabled
  composite_->setEnabled(true);
  middle->setEnabled(false);
  ASSERT_TRUE(composite_->adaptAudioFrame(input_, output_));
  EXPECT_EQ(output_.data[0], 201);
  EXPECT_EQ(output_.data[959], 201);
  EXPECT_EQ(output_.captureTimestamp, 77u);
  EXPECT_EQ(output_.numChannels, 2u);

  middle->setEnabled(true);
  middle->fail = true;
  EXPECT_FALSE(composite_->adaptAudioFrame(input_, output_));
  EXPECT_EQ(output_.data[0], 101);  // the result of the filters before it
}

TEST_F(AudioFilterCompositeTest, SampleLimit) {
  testing::LogCapture capture;
  ASSERT_TRUE(composite_->addAudioFilter(makeFilter("a", 1)));
  composite_->setEnabled(true);
  AudioPcmFrame full = frameOf(2, 1920, 5);
  EXPECT_TRUE(composite_->adaptAudioFrame(full, output_));
  EXPECT_EQ(output_.data[3839], 6);
  full.samplesPerChannel = 1921;
  EXPECT_FALSE(composite_->adaptAudioFrame(full, output_));
  EXPECT_NE(capture.text().find(
                "[AFC]: length in inAudioFrame > AudioPcmFrame::kMaxDataSizeSamples (3840)."),
            std::string::npos);
}

TEST_F(AudioFilterCompositeTest, GetAudioFilter) {
  testing::LogCapture capture;
  auto filter = makeFilter("denoise", 1);
  ASSERT_TRUE(composite_->addAudioFilter(filter));
  EXPECT_EQ(composite_->getAudioFilter("denoise").get(), filter.get());
  EXPECT_FALSE(composite_->getAudioFilter("DENOISE"));
  EXPECT_FALSE(composite_->getAudioFilter(""));
  EXPECT_FALSE(composite_->getAudioFilter(nullptr));
  const std::string& text = capture.text();
  EXPECT_NE(text.find("[AFC]: failed to find the audio filter by name."), std::string::npos);
  EXPECT_NE(text.find("[AFC]: input name is empty string when trying to get audio filter."),
            std::string::npos);
  EXPECT_NE(text.find("[AFC]: input name is nullptr when trying to get audio filter."),
            std::string::npos);
  EXPECT_STREQ(composite_->getName(), "composite");
  EXPECT_EQ(composite_->setProperty("x", nullptr, 0), -1);
}

// Filtering on one thread while another changes the chain between enables
// and looks filters up: every filtered chunk is whole (each sample raised
// by the same step).
TEST_F(AudioFilterCompositeTest, FilteringRacingChainChanges) {
  std::atomic<bool> done{false};
  std::atomic<int> filtered{0};
  std::thread pusher([&] {
    AudioPcmFrame output;
    while (!done.load()) {
      if (composite_->adaptAudioFrame(input_, output)) {
        EXPECT_EQ(output.data[0], output.data[959]);
        filtered.fetch_add(1);
      }
      composite_->isEnabled();
    }
  });
  for (int i = 0; i < 200 || filtered.load() == 0; ++i) {
    composite_->setEnabled(false);
    composite_->addAudioFilter(makeFilter("step", 1 + i % 3));
    composite_->getAudioFilter("step");
    composite_->setEnabled(true);
    std::this_thread::yield();
    composite_->removeAllAudioFilters();
    composite_->setEnabled(false);
    composite_->addAudioFilter(makeFilter("step", 1));
    composite_->setEnabled(true);
  }
  done = true;
  pusher.join();
  EXPECT_GT(filtered.load(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
