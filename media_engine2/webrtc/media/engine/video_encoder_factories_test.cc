// The internal, software and engine video encoder factories.

#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/media/engine/simulcast_encoder_adapter.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

SdpVideoFormat H264(const char* profile_level_id) {
  return SdpVideoFormat("H264",
                        {{"profile-level-id", profile_level_id}, {"packetization-mode", "1"}});
}

TEST(SoftwareVideoEncoderFactoryTest, RoutesOnlyListedFormats) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  SoftwareVideoEncoderFactory factory;
  const std::vector<SdpVideoFormat> formats = factory.GetSupportedCodecs();
  ASSERT_GE(formats.size(), 3u);
  EXPECT_EQ(formats.front().name, "VP8");
  EXPECT_EQ(formats.back().name, "H265");
  EXPECT_EQ(formats, InternalEncoderFactory().GetSupportedCodecs());

  const struct {
    SdpVideoFormat format;
    bool made;
  } kCases[] = {
      {SdpVideoFormat("AV1"), false},  // not listed: nothing, no log
      {SdpVideoFormat("VP9"), false},  // not listed in this build
      {H264("640c1f"), false},         // listed name, other profile
      {H264("42e01f"), true},          // constrained baseline
      {SdpVideoFormat("H264"), true},  // no profile: constrained baseline
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(factory.CreateEncoder(c.format) != nullptr, c.made) << c.format.name;
    const VideoEncoderFactory::CodecInfo info = factory.QueryEncoderSupport(c.format);
    EXPECT_FALSE(info.is_hardware_accelerated);
    EXPECT_FALSE(info.has_internal_source);
  }
  EXPECT_EQ(log.size(), 0u);
  for (const char* name : {"vp8", "VP8"}) {
    std::unique_ptr<VideoEncoder> proxy = factory.CreateEncoder(SdpVideoFormat(name));
    EXPECT_NE(dynamic_cast<EncoderSimulcastProxy*>(proxy.get()), nullptr) << name;
  }
}

TEST(InternalEncoderFactoryTest, BuildsOnlyH264) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  InternalEncoderFactory factory;
  EXPECT_NE(factory.CreateEncoder(H264("42e01f")), nullptr);
  EXPECT_EQ(factory.CreateEncoder(SdpVideoFormat("vp9")), nullptr);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(factory.CreateEncoder(SdpVideoFormat("H265")), nullptr);
  EXPECT_EQ(factory.CreateEncoder(SdpVideoFormat("VP8")), nullptr);
  EXPECT_EQ(log.count("Trying to created encoder of unsupported format H265"), 1);
  EXPECT_EQ(log.count("Trying to created encoder of unsupported format VP8"), 1);
}

TEST(QovixVideoEncoderFactoryTest, HardwareOnlyWhenAskedExactly) {
  auto factory = QovixVideoEncoderFactory::create(nullptr);
  const struct {
    const char* value;  // null: no parameter
    bool hardware;
  } kCases[] = {{nullptr, false}, {"true", true}, {"TRUE", false}, {"1", false}, {"false", false}};
  for (const auto& c : kCases) {
    SdpVideoFormat format("H264");
    if (c.value != nullptr) format.parameters["enable_hw_encoder"] = c.value;
    EXPECT_EQ(factory->QueryEncoderSupport(format).is_hardware_accelerated, c.hardware)
        << (c.value ? c.value : "-");
    EXPECT_FALSE(factory->QueryEncoderSupport(format).has_internal_source);
  }
  const struct {
    const char* name;
    int32_t type;
    std::vector<int32_t> hardware;
  } kTypes[] = {{"H264", 3, {7}},   {"VP8", 1, {}},  {"VP9", 2, {}}, {"H265", 6, {}},
                {"Generic", 0, {}}, {"h264", 7, {}}, {"AV1", 7, {}}};
  for (const auto& t : kTypes) {
    EXPECT_EQ(EncoderCodecTypeFromName(t.name), t.type) << t.name;
    EXPECT_EQ(factory->GetHardwareEncoderIds(EncoderCodecTypeFromName(t.name)), t.hardware)
        << t.name;
    EXPECT_EQ(factory->GetSoftwareEncoderIds(EncoderCodecTypeFromName(t.name)),
              std::vector<int32_t>{11});
  }
  EXPECT_EQ(factory->GetSupportedCodecs(), SoftwareVideoEncoderFactory().GetSupportedCodecs());
}

// A hardware factory that counts what it is asked for and makes nothing.
class CountingFactory : public VideoEncoderFactory {
 public:
  explicit CountingFactory(int* creates) : creates_(creates) {}
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override { return {}; }
  CodecInfo QueryEncoderSupport(const SdpVideoFormat&) const override { return CodecInfo(); }
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat&) override {
    ++*creates_;
    return nullptr;
  }

 private:
  int* const creates_;
};

TEST(QovixVideoEncoderFactoryTest, CandidatesByIdAndSharedOwnership) {
  int makes = 0;
  int creates = 0;
  auto factory = QovixVideoEncoderFactory::create([&]() -> std::unique_ptr<VideoEncoderFactory> {
    ++makes;
    return std::make_unique<CountingFactory>(&creates);
  });
  SdpVideoFormat hw_h264 = H264("42e01f");
  hw_h264.parameters["enable_hw_encoder"] = "true";
  EXPECT_EQ(factory->CreateEncoderById(7, hw_h264), nullptr);
  EXPECT_EQ(factory->CreateEncoderById(7, hw_h264), nullptr);
  EXPECT_EQ(makes, 1);  // made once, then reused
  EXPECT_EQ(creates, 2);
  EXPECT_NE(factory->CreateEncoderById(11, hw_h264), nullptr);
  EXPECT_EQ(factory->CreateEncoderById(11, SdpVideoFormat("H265")), nullptr);
  EXPECT_EQ(factory->CreateEncoderById(3, hw_h264), nullptr);

  // The wrapper tries hardware (id 7) first, then software.
  std::unique_ptr<VideoEncoder> encoder = factory->CreateEncoder(hw_h264);
  ASSERT_NE(encoder, nullptr);
  VideoCodec settings;
  settings.codecType = kVideoCodecH264;
  settings.width = 320;
  settings.height = 240;
  settings.startBitrate = 300;
  settings.maxBitrate = 600;
  settings.maxFramerate = 30;
  EXPECT_EQ(encoder->InitEncode(&settings, 1, 1200), 0);
  EXPECT_EQ(creates, 3);
  encoder->Release();

  // Without a shared owner there is no encoder, and no abort.
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  QovixVideoEncoderFactory unshared(nullptr);
  EXPECT_EQ(unshared.CreateEncoder(hw_h264), nullptr);
  EXPECT_TRUE(log.contains("without a shared owner"));

  // A wrapper that outlives its factory gets no new inner encoders.
  std::unique_ptr<VideoEncoder> orphan = factory->CreateEncoder(H264("42e01f"));
  factory.reset();
  EXPECT_EQ(orphan->InitEncode(&settings, 1, 1200), -7);
}

}  // namespace
}  // namespace webrtc
