#include "sek_sdk/src/main/engine/video_options_json.h"

#include <cjson/cJSON.h>

#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

// A distinct value per option, of its kind; texts that need escaping.
struct Filler {
  int index = 0;
  void fill(std::optional<int32_t>* option) { *option = (index % 2 ? -1 : 1) * (1000 + index); }
  void fill(std::optional<uint8_t>* option) { *option = static_cast<uint8_t>(200 + index); }
  // Above the signed range: read back exactly, not saturated.
  void fill(std::optional<uint32_t>* option) { *option = 4000000000u + index; }
  void fill(std::optional<uint64_t>* option) { *option = static_cast<uint64_t>(-index); }
  void fill(std::optional<bool>* option) { *option = index % 2 == 0; }
  void fill(std::optional<std::string>* option) {
    *option = "v\"" + std::to_string(index) + "\\\n";
  }
};

VideoOptions everyOption() {
  VideoOptions options;
  Filler filler;
#define QOVIX_FILL(type, name) \
  ++filler.index;              \
  filler.fill(&options.name);
  QOVIX_VIDEO_OPTIONS_FIELDS(QOVIX_FILL)
#undef QOVIX_FILL
  return options;
}

TEST(VideoOptionsJsonTest, EveryOptionRoundTripsAndTheTextIsValidJson) {
  const VideoOptions options = everyOption();
  const std::string text = writeVideoOptionsJson(options);
  cJSON* parsed = cJSON_Parse(text.c_str());
  ASSERT_NE(parsed, nullptr) << "texts are escaped";
  EXPECT_EQ(cJSON_GetArraySize(parsed), 122);
  EXPECT_STREQ(parsed->child->string, "codec_type") << "table order";
  cJSON_Delete(parsed);

  VideoOptions read;
  EXPECT_EQ(readVideoOptionsJson(text.c_str(), &read), 122);
  EXPECT_EQ(writeVideoOptionsJson(read), text);
  EXPECT_EQ(read.av_enc_common_buffer_size, options.av_enc_common_buffer_size);
  EXPECT_EQ(read.av_enc_video_output_frame_rate, options.av_enc_video_output_frame_rate);
  EXPECT_EQ(read.background_detection_on, options.background_detection_on);
  EXPECT_EQ(read.sps_data, options.sps_data);
}

TEST(VideoOptionsJsonTest, WriterLayout) {
  EXPECT_EQ(writeVideoOptionsJson(VideoOptions()), "{\n}");
  VideoOptions options;
  options.codec_type = 2;
  EXPECT_EQ(writeVideoOptionsJson(options), "{\n\t\"codec_type\": 2\n}");
  options.enable_hw_encoder = false;
  options.number_of_temporal_layers = 3;
  options.background_detection_on = true;
  EXPECT_EQ(writeVideoOptionsJson(options),
            "{\n\t\"codec_type\": 2,\n\t\"number_of_temporal_layers\": 3,\n"
            "\t\"background_detection_on\": 1,\n\t\"enable_hw_encoder\": false\n}");
}

TEST(VideoOptionsJsonTest, ReaderTakesOnlyValuesOfTheRightKind) {
  const struct {
    const char* text;
    int count;
    std::string written;
  } kCases[] = {
      {nullptr, 0, "{\n}"},
      {"", 0, "{\n}"},
      {"not json", 0, "{\n}"},
      {"[{\"frame_width\": 640}]", 0, "{\n}"},
      {"{\"frame_width\": 640, \"no_such_option\": 1}", 1, "{\n\t\"frame_width\": 640\n}"},
      {"{\"enable_hw_encoder\": 1}", 0, "{\n}"},
      {"{\"enable_hw_encoder\": true}", 1, "{\n\t\"enable_hw_encoder\": true\n}"},
      {"{\"background_detection_on\": true}", 0, "{\n}"},
      {"{\"background_detection_on\": 7}", 1, "{\n\t\"background_detection_on\": 1\n}"},
      {"{\"number_of_temporal_layers\": 258}", 1, "{\n\t\"number_of_temporal_layers\": 2\n}"},
      {"{\"frame_rate\": \"15\"}", 0, "{\n}"},
      {"{\"sps_data\": 5}", 0, "{\n}"},
      {"{\"codec_type\": {\"value\": 2}}", 0, "{\n}"},
      {"{\"frame_width\": 1e12}", 1, "{\n\t\"frame_width\": 2147483647\n}"},
      {"{\"frame_width\": -12.7}", 1, "{\n\t\"frame_width\": -12\n}"},
      {"{\"av_enc_mpv_level\": -1}", 1, "{\n\t\"av_enc_mpv_level\": 4294967295\n}"},
      {"{\"av_enc_mpv_level\": 1e20}", 1, "{\n\t\"av_enc_mpv_level\": 4294967295\n}"},
      {"{\"av_enc_video_no_of_fields_to_skip\": -5}", 1,
       "{\n\t\"av_enc_video_no_of_fields_to_skip\": -5\n}"},
  };
  for (const auto& c : kCases) {
    VideoOptions options;
    EXPECT_EQ(readVideoOptionsJson(c.text, &options), c.count) << (c.text ? c.text : "(null)");
    EXPECT_EQ(writeVideoOptionsJson(options), c.written) << (c.text ? c.text : "(null)");
  }
}

TEST(VideoOptionsJsonTest, ReadingLeavesOptionsItDoesNotNameAlone) {
  VideoOptions options;
  options.frame_height = 360;
  options.frame_width = 320;
  EXPECT_EQ(readVideoOptionsJson("{\"frame_width\": 640}", &options), 1);
  EXPECT_EQ(options.frame_width, 640);
  EXPECT_EQ(options.frame_height, 360);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
