#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;

TEST(RtpHeaderExtensionMapTest, DefaultAndSpecListDifferInMixedForms) {
  RtpHeaderExtensionMap defaults;
  EXPECT_TRUE(defaults.ExtmapAllowMixed());
  for (int type = 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    EXPECT_FALSE(defaults.IsRegistered(static_cast<RtpExtensionType>(type)));
  }

  RtpHeaderExtensionMap from_specs({{TransportSequenceNumber::kUri, 3},
                                    {"urn:example:unknown", 4},
                                    {AbsoluteSendTime::kUri, 3},
                                    {VideoFlag::kUri, 14}});
  EXPECT_FALSE(from_specs.ExtmapAllowMixed());
  EXPECT_EQ(from_specs.GetId(kRtpExtensionTransportSequenceNumber), 3);
  // Id 3 was taken first; the unknown URI is only logged.
  EXPECT_FALSE(from_specs.IsRegistered(kRtpExtensionAbsoluteSendTime));
  EXPECT_EQ(from_specs.GetType(14), kRtpExtensionVideoFlag);
  EXPECT_EQ(from_specs.GetType(4), kRtpExtensionNone);
}

TEST(RtpHeaderExtensionMapTest, RegistrationRulesAndMessages) {
  RtcLogLines log;
  RtpHeaderExtensionMap map;
  EXPECT_TRUE(map.RegisterByUri(3, "urn:3gpp:video-orientation"));
  EXPECT_FALSE(map.RegisterByUri(3, "urn:ietf:params:rtp-hdrext:toffset"));
  EXPECT_TRUE(
      log.contains("Failed to register extension uri:'urn:ietf:params:rtp-hdrext:toffset'"
                   ", id:3. Id already in use by extension type 4",
                   rtc::LS_WARNING));
  EXPECT_TRUE(map.RegisterByUri(3, "urn:3gpp:video-orientation"));
  EXPECT_TRUE(log.contains("Reregistering extension uri:'urn:3gpp:video-orientation', id:3",
                           rtc::LS_VERBOSE));

  EXPECT_FALSE(map.RegisterByType(0, kRtpExtensionAudioLevel));
  EXPECT_FALSE(map.RegisterByType(256, kRtpExtensionAudioLevel));
  EXPECT_TRUE(
      log.contains("Failed to register extension uri:'urn:ietf:params:rtp-hdrext:"
                   "ssrc-audio-level' with invalid id:256.",
                   rtc::LS_WARNING));
  EXPECT_FALSE(map.RegisterByUri(5, "URN:3GPP:VIDEO-ORIENTATION"));
  EXPECT_TRUE(
      log.contains("Unknown extension uri:'URN:3GPP:VIDEO-ORIENTATION', id: 5.", rtc::LS_WARNING));
  EXPECT_FALSE(map.RegisterByType(1, kRtpExtensionNone));
  EXPECT_FALSE(map.RegisterByType(1, kRtpExtensionNumberOfExtensions));

  // A kind takes a new id; the old one becomes free.
  EXPECT_TRUE(map.Register<VideoOrientation>(255));
  EXPECT_EQ(map.GetId(kRtpExtensionVideoRotation), 255);
  EXPECT_EQ(map.GetType(3), kRtpExtensionNone);
  EXPECT_TRUE(map.Register<TransmissionTimeOffset>(3));
  EXPECT_EQ(map.Deregister(kRtpExtensionTransmissionTimeOffset), 0);
  EXPECT_FALSE(map.IsRegistered(kRtpExtensionTransmissionTimeOffset));
  EXPECT_TRUE(map.Register<GenericFrameDescriptor>(12));
}

TEST(RtpHeaderExtensionMapTest, EveryKindRegistersByItsUri) {
  RtpHeaderExtensionMap map;
  for (int type = 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    const auto kind = static_cast<RtpExtensionType>(type);
    ASSERT_NE(RtpExtensionUri(kind), nullptr);
    EXPECT_TRUE(map.RegisterByUri(type + 20, RtpExtensionUri(kind))) << type;
    EXPECT_EQ(map.GetType(type + 20), kind);
  }
  EXPECT_EQ(RtpExtensionUri(kRtpExtensionNone), nullptr);
}

TEST(RtpHeaderExtensionMapTest, SendSideUriLookupKnowsOnlyItsKinds) {
  struct Case {
    std::string uri;
    RtpExtensionType type;
  };
  const Case cases[] = {
      {TransmissionTimeOffset::kUri, kRtpExtensionTransmissionTimeOffset},
      {AudioLevelIndication::kUri, kRtpExtensionAudioLevel},
      {VideoTimingExtension::kUri, kRtpExtensionVideoTiming},
      {MediaId::kUri, kRtpExtensionMid},
      {"video-ref-frame-number", kRtpExtensionVideoRefFrameNumber},
      {"qovix-video-flag", kRtpExtensionVideoFlag},
      {"qovix-video-metadata-end-to-end-time", kRtpExtensionVideoMetadataEndToEndTime},
      {RtpStreamId::kUri, kRtpExtensionNone},
      {RepairedRtpStreamId::kUri, kRtpExtensionNone},
      {GenericFrameDescriptor::kUri, kRtpExtensionNone},
      {"Video-Ref-Frame-Number", kRtpExtensionNone},
      {"", kRtpExtensionNone},
  };
  for (const Case& c : cases) EXPECT_EQ(StringToRtpExtensionType(c.uri), c.type) << c.uri;
}

TEST(RtpHeaderExtensionMapTest, HeaderRoomOfRegisteredKinds) {
  const ExtensionSize table[] = {{kRtpExtensionAbsoluteSendTime, 3},
                                 {kRtpExtensionTransportSequenceNumber, 2}};
  RtpHeaderExtensionMap map;
  EXPECT_EQ(RtpHeaderExtensionSize(table, map), 0);
  map.Register<AbsoluteSendTime>(1);
  EXPECT_EQ(RtpHeaderExtensionSize(table, map), 8);  // 4 + (3 + 1) rounded to 4
  map.Register<TransportSequenceNumber>(2);
  EXPECT_EQ(RtpHeaderExtensionSize(table, map), 12);
  EXPECT_EQ(ExtensionBlockSize(table, map), 12);
  // An id past the one-byte range gives every element a two-byte header.
  map.Register<TransportSequenceNumber>(15);
  EXPECT_EQ(RtpHeaderExtensionSize(table, map), 4 + 12);

  const ExtensionSize metadata[] = {{kRtpExtensionVideoMetadataEndToEndTime, 24}};
  map.Register<VideoMetadataEndToEndTime>(3);
  EXPECT_EQ(RtpHeaderExtensionSize(metadata, map), 4 + 28);
  const ExtensionSize empty_values[] = {{kRtpExtensionAbsoluteSendTime, 0}};
  EXPECT_EQ(RtpHeaderExtensionSize(empty_values, map), 0);
}

}  // namespace
}  // namespace webrtc
