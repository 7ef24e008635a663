// The reading rules the event-stream schema must give every reader: closed
// enumerations, the one non-zero default, field numbers, unknown fields kept.
#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "logging/rtc_event_log/rtc_event_log.pb.h"

namespace webrtc {
namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Reads `input` into a fresh `Message`, checks it, and answers what it writes.
template <typename Message>
std::function<std::string()> Reread(const std::string& input,
                                    const std::function<void(const Message&)>& check) {
  return [input, check] {
    Message message;
    EXPECT_TRUE(message.ParseFromString(FromHex(input))) << input;
    check(message);
    return ToHex(message.SerializeAsString());
  };
}

TEST(RtcEventLogSchemaTest, ReadingRules) {
  const struct {
    const char* name;
    std::function<std::string()> run;
    const char* written;
  } cases[] = {
      {"default video receive config",
       Reread<rtclog::VideoReceiveConfig>(
           "",
           [](const auto& m) {
             EXPECT_FALSE(m.has_rtcp_mode());
             EXPECT_EQ(m.rtcp_mode(), rtclog::VideoReceiveConfig::RTCP_MODE_COMPOUND);
           }),
       ""},
      {"reduced-size rtcp mode",
       Reread<rtclog::VideoReceiveConfig>(
           "18 02",
           [](const auto& m) {
             EXPECT_EQ(m.rtcp_mode(), rtclog::VideoReceiveConfig::RTCP_MODE_REDUCED_SIZE);
           }),
       "18 02"},
      {"rtcp mode 0 is not a value",
       Reread<rtclog::VideoReceiveConfig>(
           "18 00 08 05",
           [](const auto& m) {
             EXPECT_FALSE(m.has_rtcp_mode());
             EXPECT_EQ(m.rtcp_mode(), rtclog::VideoReceiveConfig::RTCP_MODE_COMPOUND);
           }),
       "08 05 18 00"},
      {"detector state 3 kept unknown",
       Reread<rtclog::DelayBasedBweUpdate>(
           "10 03", [](const auto& m) { EXPECT_FALSE(m.has_detector_state()); }),
       "10 03"},
      {"event kind 12 kept unknown",
       Reread<rtclog::Event>("08 01 10 0C",
                             [](const auto& m) { EXPECT_FALSE(m.has_event_kind()); }),
       "08 01 10 0C"},
      {"later payload replaces the earlier",
       Reread<rtclog::Event>(
           "1A 00 22 00", [](const auto& m) { EXPECT_EQ(m.payload_case(), rtclog::Event::kRtcp); }),
       "22 00"},
      {"playout ssrc is field 2",
       Reread<rtclog::AudioPlayoutEvent>("08 05 10 01",
                                         [](const auto& m) { EXPECT_EQ(m.ssrc(), 1u); }),
       "10 01 08 05"},
      {"packed ssrcs read, written unpacked",
       Reread<rtclog::VideoSendConfig>("0A 02 01 02",
                                       [](const auto& m) { EXPECT_EQ(m.ssrcs_size(), 2); }),
       "08 01 08 02"},
      {"negative probe id takes ten bytes",
       Reread<rtclog::RtpPacket>("28 FF FF FF FF FF FF FF FF FF 01",
                                 [](const auto& m) { EXPECT_EQ(m.probe_id(), -1); }),
       "28 FF FF FF FF FF FF FF FF FF 01"},
      {"two streams read as one",
       Reread<rtclog::EventStream>("0A 02 08 01 0A 02 08 02",
                                   [](const auto& m) {
                                     ASSERT_EQ(m.events_size(), 2);
                                     EXPECT_EQ(m.events(1).time_us(), 2);
                                   }),
       "0A 02 08 01 0A 02 08 02"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.written) << c.name;
}

}  // namespace
}  // namespace webrtc
