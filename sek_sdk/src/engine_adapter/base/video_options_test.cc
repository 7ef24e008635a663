#include "sek_sdk/src/engine_adapter/base/video_options.h"

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

TEST(VideoOptionsLayersTest, DefaultsAfterConstruction) {
  VideoOptionsLayers layers;
  const VideoOptions options = layers.effective();
  EXPECT_EQ(options.codec_type, 3);
  EXPECT_EQ(options.frame_width, 640);
  EXPECT_EQ(options.frame_height, 360);
  EXPECT_EQ(options.frame_rate, 15);
  EXPECT_EQ(options.key_frame_interval, 9000);
  EXPECT_EQ(options.enable_hw_encoder, true);
  EXPECT_EQ(options.enable_hw_decoder, false);
  EXPECT_EQ(options.background_detection_on, true);
  ASSERT_TRUE(options.num_of_encoder_cores.has_value());
  EXPECT_GE(*options.num_of_encoder_cores, 1);
  EXPECT_FALSE(options.sps_data.has_value());
  EXPECT_FALSE(options.vdm_not_override_lua_smallvideo_not_use_hwenc_policy.has_value());
}

TEST(VideoOptionsLayersTest, PriorityRefusalAndEmptyLayers) {
  VideoOptionsLayers layers;
  VideoOptions defaults;
  defaults.frame_width = 1280;
  VideoOptions remote;
  remote.frame_width = 320;
  remote.sps_data = std::string("\x67\x42\x00", 3);
  EXPECT_TRUE(layers.setLayer(6, defaults));
  EXPECT_TRUE(layers.setLayer(2, remote));
  EXPECT_EQ(layers.effective().frame_width, 320);
  defaults.frame_width = 1920;
  EXPECT_TRUE(layers.setLayer(6, defaults));
  EXPECT_EQ(layers.effective().frame_width, 320);
  EXPECT_EQ(layers.effective().sps_data, remote.sps_data);

  VideoOptions before[9];
  for (int i = 0; i < 9; ++i) before[i] = layers.layer(i);
  VideoOptions refused;
  refused.frame_rate = 60;
  EXPECT_FALSE(layers.setLayer(7, refused));
  EXPECT_TRUE(layers.setLayer(3, VideoOptions()));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(layers.layer(i), before[i]) << i;
}

TEST(VideoOptionsRecordTest, Changes) {
  VideoOptions a = defaultVideoOptions();
  EXPECT_EQ(videoOptionsChanges(a, a), VideoOptions());
  EXPECT_EQ(videoOptionsChanges(VideoOptions(), a), a);
  VideoOptions b = a;
  b.av_enc_video_output_frame_rate = (uint64_t{1} << 40) + 1;
  a.av_enc_video_output_frame_rate = uint64_t{1};  // equal low 32 bits
  b.pps_data = std::string("ab");
  a.pps_data = std::string("ac");
  const VideoOptions changes = videoOptionsChanges(a, b);
  EXPECT_EQ(changes.av_enc_video_output_frame_rate, (uint64_t{1} << 40) + 1);
  EXPECT_EQ(changes.pps_data, std::string("ab"));
  EXPECT_FALSE(changes.codec_type.has_value());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
