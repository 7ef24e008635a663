#ifndef MEDIA_ENGINE2_WEBRTC_CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/call/rtp_demuxer.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

// Held by a receive stream while it wants packets of its SSRC.
class RtpStreamReceiverInterface {
 public:
  virtual ~RtpStreamReceiverInterface() = default;
};

// Routes the call's received RTP packets of one media kind to the receive
// streams by SSRC.
// Thread: the configuration thread registers, the network threads deliver; both
// are serialised by one recursive lock, which the FlexFEC stream's recovered
// packets re-enter on the delivering thread; a sink is never called after its
// receiver is gone. The lock is the controller's own, or one its owner shares
// with the rest of its delivery path: a packet routed under the owner's lock
// then re-enters it without another atomic operation.
class RtpStreamReceiverController {
 public:
  RtpStreamReceiverController();
  // `delivery_mutex` outlives the controller.
  explicit RtpStreamReceiverController(rtc::Mutex* delivery_mutex);
  virtual ~RtpStreamReceiverController();
  RtpStreamReceiverController(const RtpStreamReceiverController&) = delete;
  RtpStreamReceiverController& operator=(const RtpStreamReceiverController&) = delete;

  // The receiver unbinds the sink when destroyed. Returned also when the SSRC
  // already has a sink (an error line; the first sink keeps receiving).
  virtual std::unique_ptr<RtpStreamReceiverInterface> OpenReceiver(uint32_t ssrc,
                                                                   RtpPacketSinkInterface* sink);
  virtual bool BindSsrc(uint32_t ssrc, RtpPacketSinkInterface* sink);
  virtual bool UnbindSink(const RtpPacketSinkInterface* sink);

  // Whether a sink took the packet; the sink runs under the lock.
  bool RoutePacket(const RtpPacketReceived& packet);
  // The same, by an owner that holds the delivery mutex it gave.
  bool RoutePacketHeld(const RtpPacketReceived& packet) { return demuxer_.OnRtpPacket(packet); }
  // The same, keeping the SSRC's sink in `route` (see RtpDemuxer::SsrcRoute),
  // which is guarded by the same mutex.
  bool RoutePacketHeld(const RtpPacketReceived& packet, RtpDemuxer::SsrcRoute* route) {
    return demuxer_.OnRtpPacket(packet, route);
  }

 private:
  class Receiver;

  rtc::Mutex own_mutex_;
  rtc::Mutex* const mutex_;
  RtpDemuxer demuxer_;  // guarded by *mutex_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_
