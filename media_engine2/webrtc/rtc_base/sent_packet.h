#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SENT_PACKET_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SENT_PACKET_H_

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/socket_address.h"

namespace rtc {

// Facts about a sent packet for the transport's feedback; all zero unless
// the sending code fills them.
struct SentPacketInfo {
  size_t packet_size_bytes = 0;
  bool included_in_feedback = false;
  bool included_in_allocation = false;
};

// What the packet-sending code records when a packet leaves.
struct SentPacketRecord {
  // `send_time_ms` -1: the caller has no send time.
  SentPacketRecord(int64_t packet_id, int64_t send_time_ms)
      : packet_id(packet_id), send_time_ms(send_time_ms) {}

  int64_t packet_id;
  int64_t send_time_ms;
  SentPacketInfo info;
  HostSocketAddress local_address;
  HostSocketAddress remote_address;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SENT_PACKET_H_
