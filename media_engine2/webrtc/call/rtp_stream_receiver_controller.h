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
// streams by SSRC. Registration (configuration thread) and delivery (network
// threads) are serialised by one recursive lock, which the FlexFEC stream's
// recovered packets re-enter on the delivering thread; a sink is never called
// after its receiver is gone.
class RtpStreamReceiverController {
 public:
  RtpStreamReceiverController();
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

 private:
  class Receiver;

  rtc::Mutex mutex_;
  RtpDemuxer demuxer_;  // guarded by mutex_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_RTP_STREAM_RECEIVER_CONTROLLER_H_
