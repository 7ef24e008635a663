#include "media_engine2/webrtc/common_audio/resampler/audio_converter.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/channel_buffer.h"
#include "media_engine2/webrtc/common_audio/resampler/push_sinc_resampler.h"

namespace webrtc {
namespace {

// A block whose channel `ch`, frame `i` holds a distinct tone.
void FillTones(ChannelBuffer<float>* buffer, size_t block) {
  for (size_t ch = 0; ch < buffer->num_channels(); ++ch) {
    for (size_t i = 0; i < buffer->num_frames(); ++i) {
      const double t = static_cast<double>(block * buffer->num_frames() + i);
      buffer->channels()[ch][i] =
          static_cast<float>(8000.0 * std::sin(0.05 * static_cast<double>(ch + 1) * t));
    }
  }
}

void Convert(AudioConverter* converter, ChannelBuffer<float>* src, ChannelBuffer<float>* dst) {
  converter->Convert(src->channels(), src->size(), dst->channels(), dst->size());
}

TEST(AudioConverterTest, DownmixAveragesChannels) {
  auto converter = AudioConverter::Create(2, 480, 1, 480);
  ChannelBuffer<float> src(480, 2);
  ChannelBuffer<float> dst(480, 1);
  for (size_t i = 0; i < 480; ++i) {
    src.channels()[0][i] = 1.0f;
    src.channels()[1][i] = 3.0f + static_cast<float>(i);
  }
  Convert(converter.get(), &src, &dst);
  for (size_t i = 0; i < 480; ++i) {
    ASSERT_FLOAT_EQ(dst.channels()[0][i], 2.0f + static_cast<float>(i) / 2) << i;
  }
}

TEST(AudioConverterTest, UpmixAndCopy) {
  ChannelBuffer<float> mono(160, 1);
  FillTones(&mono, 0);
  ChannelBuffer<float> stereo(160, 2);
  auto upmix = AudioConverter::Create(1, 160, 2, 160);
  Convert(upmix.get(), &mono, &stereo);
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_EQ(stereo.channels()[0][i], mono.channels()[0][i]);
    ASSERT_EQ(stereo.channels()[1][i], mono.channels()[0][i]);
  }

  auto copy = AudioConverter::Create(2, 480, 2, 480);
  EXPECT_EQ(copy->src_channels(), 2u);
  EXPECT_EQ(copy->dst_frames(), 480u);
  ChannelBuffer<float> src(480, 2);
  ChannelBuffer<float> dst(480, 2);
  FillTones(&src, 0);
  Convert(copy.get(), &src, &dst);
  for (size_t ch = 0; ch < 2; ++ch) {
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(dst.channels()[ch][i], src.channels()[ch][i]);
  }
  // In place: the block is left as it is.
  Convert(copy.get(), &src, &src);
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(dst.channels()[1][i], src.channels()[1][i]);
}

// Each resampling layout matches the steps done by hand with the sinc
// resampler, block after block (so the filter history carries over).
TEST(AudioConverterTest, ResamplingLayoutsMatchTheirSteps) {
  struct Layout {
    size_t src_channels, src_frames, dst_channels, dst_frames;
  };
  for (const Layout& l : {Layout{1, 160, 2, 480}, Layout{2, 480, 1, 160}, Layout{2, 160, 2, 480},
                          Layout{1, 441, 1, 480}}) {
    SCOPED_TRACE(std::to_string(l.src_channels) + "x" + std::to_string(l.src_frames) + " -> " +
                 std::to_string(l.dst_channels) + "x" + std::to_string(l.dst_frames));
    auto converter =
        AudioConverter::Create(l.src_channels, l.src_frames, l.dst_channels, l.dst_frames);
    const size_t resampled_channels = std::min(l.src_channels, l.dst_channels);
    std::vector<std::unique_ptr<PushSincResampler>> reference;
    for (size_t ch = 0; ch < resampled_channels; ++ch) {
      reference.push_back(std::make_unique<PushSincResampler>(l.src_frames, l.dst_frames));
    }
    ChannelBuffer<float> src(l.src_frames, l.src_channels);
    ChannelBuffer<float> dst(l.dst_frames, l.dst_channels);
    ChannelBuffer<float> mixed(l.src_frames, resampled_channels);
    std::vector<float> expected(l.dst_frames);
    for (size_t block = 0; block < 4; ++block) {
      FillTones(&src, block);
      Convert(converter.get(), &src, &dst);
      for (size_t ch = 0; ch < resampled_channels; ++ch) {
        const float* input = src.channels()[ch];
        if (l.src_channels > l.dst_channels) {  // downmix first
          for (size_t i = 0; i < l.src_frames; ++i) {
            mixed.channels()[0][i] = (src.channels()[0][i] + src.channels()[1][i]) / 2;
          }
          input = mixed.channels()[0];
        }
        ASSERT_EQ(reference[ch]->Resample(input, l.src_frames, expected.data(), l.dst_frames),
                  static_cast<int>(l.dst_frames));
        for (size_t out = ch; out < l.dst_channels; out += resampled_channels) {
          for (size_t i = 0; i < l.dst_frames; ++i) {
            ASSERT_EQ(dst.channels()[out][i], expected[i]) << "block " << block << " ch " << out;
          }
        }
      }
    }
  }
}

TEST(AudioConverterTest, ContractViolationsAreFatal) {
  EXPECT_DEATH(AudioConverter::Create(2, 160, 3, 160),
               "dst_channels == src_channels \\|\\| dst_channels == 1 \\|\\| src_channels == 1");
  auto converter = AudioConverter::Create(2, 160, 1, 160);
  ChannelBuffer<float> src(160, 2);
  ChannelBuffer<float> dst(160, 1);
  EXPECT_DEATH(converter->Convert(src.channels(), 100, dst.channels(), dst.size()),
               "src_size == src_channels\\(\\) \\* src_frames\\(\\)");
  EXPECT_DEATH(converter->Convert(src.channels(), src.size(), dst.channels(), 10),
               "dst_capacity >= dst_channels\\(\\) \\* dst_frames\\(\\)");
}

}  // namespace
}  // namespace webrtc
