#ifndef MEDIA_ENGINE2_QOVIX_CALL_SYNC_GROUP_REPORT_SYNTHESIZER_H_
#define MEDIA_ENGINE2_QOVIX_CALL_SYNC_GROUP_REPORT_SYNTHESIZER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/call/packet_receiver.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

class RtpPacketReceived;

// Gives the receive streams of a sync group RTCP sender reports made from the
// 16-bit millisecond clock that the relay attaches to their media packets, so
// that audio/video sync works for media that never brings real reports. At
// most one report per SSRC a second, starting more than 4 s after the
// group's first check; a real sender report for any SSRC of the group stops
// the group's reports for good.
//
// Thread: the configuration thread (streams) and the network threads
// (packets) at once, so the tables are behind a lock of their own. A report
// is built under the lock and handed to the receiver after it is released:
// the receiver routes it back into the call on the same thread.
class SyncGroupReportSynthesizer {
 public:
  // `receiver` gets the synthesized reports; it outlives this object.
  explicit SyncGroupReportSynthesizer(PacketReceiver* receiver);
  ~SyncGroupReportSynthesizer();
  SyncGroupReportSynthesizer(const SyncGroupReportSynthesizer&) = delete;
  SyncGroupReportSynthesizer& operator=(const SyncGroupReportSynthesizer&) = delete;

  void AddStream(const std::string& sync_group, uint32_t remote_ssrc);
  void RemoveStream(const std::string& sync_group, uint32_t remote_ssrc);
  void InspectRtp(const RtpPacketReceived& packet, const PacketSideInfo& side_info);
  // Marks the groups of real sender reports in a (compound) RTCP packet.
  void InspectRtcp(const uint8_t* packet, size_t length);

  // The next value of an unwrapper whose last value is `last` (none before
  // the first value) on the 16-bit clock value `value`.
  static int64_t Unwrap(absl::optional<int64_t> last, uint16_t value);
  // The NTP time of an unwrapped clock value in milliseconds.
  static NtpTime NtpFromClockMs(int64_t unwrapped_ms);

 private:
  struct GroupState {
    int32_t stream_count = 0;
    std::unordered_map<uint32_t, int64_t> last_report_ms;
    int64_t start_ms = -1;
    bool real_report_seen = false;
    absl::optional<int64_t> last_clock;
  };

  // The group the SSRC is registered under, or null (lock held).
  GroupState* GroupOfSsrc(uint32_t ssrc);
  bool IsReportSuppressed(uint32_t ssrc);
  bool HasStartDelayPassed(uint32_t ssrc, int64_t now_ms);

  PacketReceiver* const receiver_;
  rtc::Mutex mutex_;
  std::unordered_map<std::string, GroupState> groups_;     // guarded by mutex_
  std::unordered_map<uint32_t, std::string> ssrc_groups_;  // guarded by mutex_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_CALL_SYNC_GROUP_REPORT_SYNTHESIZER_H_
