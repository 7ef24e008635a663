#include "media_engine2/webrtc/call/rtp_stream_receiver_controller.h"

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

class RtpStreamReceiverController::Receiver : public RtpStreamReceiverInterface {
 public:
  Receiver(RtpStreamReceiverController* controller, uint32_t ssrc, RtpPacketSinkInterface* sink)
      : controller_(controller), sink_(sink) {
    if (!controller_->BindSsrc(ssrc, sink_)) {
      RTC_LOG(LS_ERROR) << "RtpStreamReceiverController::Receiver::Receiver: Sink "
                        << "could not be added for SSRC=" << ssrc << ".";
    }
  }
  ~Receiver() override { controller_->UnbindSink(sink_); }

 private:
  RtpStreamReceiverController* const controller_;
  RtpPacketSinkInterface* const sink_;
};

RtpStreamReceiverController::RtpStreamReceiverController() : RtpStreamReceiverController(nullptr) {}

RtpStreamReceiverController::RtpStreamReceiverController(rtc::Mutex* delivery_mutex)
    : mutex_(delivery_mutex != nullptr ? delivery_mutex : &own_mutex_) {
  demuxer_.set_use_mid(false);
}

RtpStreamReceiverController::~RtpStreamReceiverController() = default;

std::unique_ptr<RtpStreamReceiverInterface> RtpStreamReceiverController::OpenReceiver(
    uint32_t ssrc, RtpPacketSinkInterface* sink) {
  return std::make_unique<Receiver>(this, ssrc, sink);
}

bool RtpStreamReceiverController::BindSsrc(uint32_t ssrc, RtpPacketSinkInterface* sink) {
  rtc::ScopedMutexLock lock(mutex_);
  RtpDemuxerCriteria criteria;
  criteria.ssrcs.insert(ssrc);
  return demuxer_.AddSink(criteria, sink);
}

bool RtpStreamReceiverController::UnbindSink(const RtpPacketSinkInterface* sink) {
  rtc::ScopedMutexLock lock(mutex_);
  return demuxer_.RemoveSink(sink);
}

bool RtpStreamReceiverController::RoutePacket(const RtpPacketReceived& packet) {
  rtc::ScopedMutexLock lock(mutex_);
  return demuxer_.OnRtpPacket(packet);
}

}  // namespace webrtc
