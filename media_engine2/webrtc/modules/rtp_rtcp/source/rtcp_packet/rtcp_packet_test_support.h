#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_TEST_SUPPORT_H_

// Shared by the RTCP format tests: packets from hex text, parse tables and
// a log capture that the per-call-site rate limit of the parsers' warnings
// cannot thin out.

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "testing/hex/hex_bytes.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace rtcp {
namespace test {

using Bytes = std::vector<uint8_t>;
using qovix::testing::hexBytes;

inline Bytes Serialize(const RtcpPacket& packet) {
  const rtc::Buffer buffer = packet.Build();
  return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Parses `bytes` as one RTCP packet of class T.
template <typename T>
bool ParseSingle(const Bytes& bytes, T* packet) {
  CommonHeader header;
  return header.Parse(bytes.data(), bytes.size()) && packet->Parse(header);
}

inline std::string HexText(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "%x", value);
  return text;
}

// "sender>media" SSRCs of a feedback message, in hex.
inline std::string Ssrcs(const CommonFeedback& packet) {
  return HexText(packet.sender_ssrc()) + ">" + HexText(packet.media_ssrc());
}

// Warning and error lines of the media engine. Each Clear() (and the start)
// moves a fake clock past every earlier rate-limit window, including those
// of earlier captures, so the next line of any statement gets through.
class WarningLog {
 public:
  WarningLog() { Clear(); }
  void Clear() {
    // Far beyond any reading of the monotonic clock, and later each time.
    static int64_t next_ms = int64_t{1000000000000};
    next_ms += 2000;
    clock_.AdvanceMs(next_ms - now_ms_);
    now_ms_ = next_ms;
    lines_.clear();
  }
  bool contains(const std::string& text) const { return lines_.contains(text); }
  size_t size() const { return lines_.size(); }
  std::vector<std::string> lines() const { return lines_.lines(); }

 private:
  rtc::ScopedFakeClock clock_;
  int64_t now_ms_ = 3600 * 1000;  // where the fake clock starts
  qovix::testing::RtcLogLines lines_{rtc::LS_WARNING};
};

// One row of a parse table: a whole packet as hex, and either the
// description of the accepted packet or "!" and the text of the line it is
// refused with. An accepted packet may expect a warning too.
struct ParseCase {
  const char* name;
  const char* hex;
  std::string expected;
  const char* warning = "";
};

// Runs `cases` against T. With `seed_hex`, each parse starts from the
// packet it describes and a refusal must leave that packet unchanged.
template <typename T, typename Describe>
void ExpectParseTable(const std::vector<ParseCase>& cases, Describe describe,
                      const char* seed_hex = nullptr) {
  WarningLog log;
  for (const ParseCase& row : cases) {
    SCOPED_TRACE(row.name);
    T packet;
    if (seed_hex != nullptr) {
      ASSERT_TRUE(ParseSingle(hexBytes(seed_hex), &packet));
    }
    const std::string before = describe(packet);
    log.Clear();
    const bool accepted = ParseSingle(hexBytes(row.hex), &packet);
    if (!row.expected.empty() && row.expected[0] == '!') {
      EXPECT_FALSE(accepted);
      EXPECT_TRUE(log.contains(row.expected.substr(1))) << "missing: " << row.expected.substr(1);
      if (seed_hex != nullptr) {
        EXPECT_EQ(describe(packet), before);
      }
    } else {
      EXPECT_TRUE(accepted);
      EXPECT_EQ(describe(packet), row.expected);
      if (row.warning[0] != '\0') {
        EXPECT_TRUE(log.contains(row.warning)) << "missing: " << row.warning;
      }
    }
  }
}

}  // namespace test
}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RTCP_PACKET_TEST_SUPPORT_H_
