#ifndef MEDIA_ENGINE2_WEBRTC_API_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_
#define MEDIA_ENGINE2_WEBRTC_API_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_

// What a send stream needs of the call's send-side transport controller:
// the pacer, the packet router and the congestion controller's faces, and
// the queue that runs the controller's and the audio streams' work.

#include <cstdint>

namespace rtc {
class TaskQueue;
}  // namespace rtc

namespace webrtc {

class PacketFeedbackObserver;
class PacketRouter;
class RtcpBandwidthObserver;
class RtpPacketSender;
class RtpVideoSender;
class TransportFeedbackObserver;
struct ControlledVideoSender;
struct VideoSenderRequest;

class RtpTransportControllerSendInterface {
 public:
  virtual ~RtpTransportControllerSendInterface() = default;
  // The task queue "rtp_send_controller".
  virtual rtc::TaskQueue* GetWorkerQueue() = 0;
  virtual PacketRouter* packet_router() = 0;
  virtual TransportFeedbackObserver* transport_feedback_observer() = 0;
  virtual RtpPacketSender* packet_sender() = 0;
  virtual void RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) = 0;
  virtual void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) = 0;
  virtual void EnablePeriodicAlrProbing(bool enable) = 0;
  virtual RtcpBandwidthObserver* GetBandwidthObserver() = 0;
  // A send rate allocated to streams that get no transport-wide feedback.
  virtual void SetAllocatedBitrateWithoutFeedback(uint32_t bitrate_bps) = 0;
  // The pacer's rate as a multiple of the target rate, and how long a packet
  // may wait in its queue. Any thread; a controller without a pacer ignores
  // them.
  virtual void SetPacingFactor(float pacing_factor) { (void)pacing_factor; }
  virtual void SetQueueTimeLimit(int64_t limit_ms) { (void)limit_ms; }
  // A video send stream's RTP sender made and kept by the controller (which
  // may watch the images it carries): true with `*out` filled, false (the
  // default) when the stream is to make its own. The sender lives until
  // given back with DestroyStreamVideoSender. The stream's worker queue.
  virtual bool CreateStreamVideoSender(const VideoSenderRequest& request,
                                       ControlledVideoSender* out) {
    (void)request;
    (void)out;
    return false;
  }
  virtual void DestroyStreamVideoSender(RtpVideoSender* sender) { (void)sender; }
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_RTP_TRANSPORT_CONTROLLER_SEND_INTERFACE_H_
