#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_

#include <cstdint>
#include <list>

#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

// Out-of-band DTMF events waiting to be sent as telephone-event packets.
// Thread: API threads add events while the audio send thread takes them;
// every operation takes the queue's lock.
class DtmfQueue {
 public:
  struct Event {
    uint16_t duration_ms = 0;
    uint8_t payload_type = 0;
    uint8_t key = 0;  // event code
    uint8_t level = 0;
  };

  static constexpr size_t kMaxQueuedEvents = 20;

  DtmfQueue();
  ~DtmfQueue();

  // False when the queue is full.
  bool AddDtmf(const Event& event);
  // The oldest event; false when there is none.
  bool NextDtmf(Event* event);
  bool PendingDtmf() const;

 private:
  mutable rtc::Mutex lock_;
  std::list<Event> queue_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_
