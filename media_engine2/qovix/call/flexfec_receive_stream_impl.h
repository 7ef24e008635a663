#ifndef MEDIA_ENGINE2_QOVIX_CALL_FLEXFEC_RECEIVE_STREAM_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_CALL_FLEXFEC_RECEIVE_STREAM_IMPL_H_

// A call's FlexFEC receive stream: it takes the packets of one FlexFEC
// stream, lets the FlexFEC receiver rebuild lost packets of the one media
// stream it protects and hands them back to the call, and sends receiver
// reports for the FEC stream from its own RTP/RTCP module.
//
//   auto stream = std::make_unique<FlexfecReceiveStreamImpl>(
//       &video_receiver_controller, config, call, rtt_stats, process_thread);
//
// Thread: made and destroyed on the call's configuration thread, under the
// call's receive lock; packets arrive on the delivering network thread
// inside the stream receiver controller's lock (a rebuilt packet re-enters
// that controller on the same thread, which its recursive lock allows); the
// module's RTCP runs on the process thread.

#include <memory>

#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/webrtc/call/rtp_demuxer.h"

namespace webrtc {

class FlexfecReceiver;
class ModuleRtpRtcpImpl;
class ProcessThread;
class ReceiveStatistics;
class RtcpRttStats;
class RtpStreamReceiverController;
class RtpStreamReceiverInterface;

class FlexfecReceiveStreamImpl : public CallFlexfecReceiveStream, public RtpPacketSinkInterface {
 public:
  // Nothing is kept of the stream's numbers yet.
  struct Stats {};

  // `recovered_packet_receiver`, `rtt_stats` and `process_thread` may be
  // null and outlive the stream, as does `receiver_controller`.
  FlexfecReceiveStreamImpl(RtpStreamReceiverController* receiver_controller,
                           const FlexfecReceiveConfig& config,
                           RecoveredPacketReceiver* recovered_packet_receiver,
                           RtcpRttStats* rtt_stats, ProcessThread* process_thread);
  ~FlexfecReceiveStreamImpl() override;
  FlexfecReceiveStreamImpl(const FlexfecReceiveStreamImpl&) = delete;
  FlexfecReceiveStreamImpl& operator=(const FlexfecReceiveStreamImpl&) = delete;

  void OnRtpPacket(const RtpPacketReceived& packet) override;
  Stats GetStats() const { return Stats(); }
  const FlexfecReceiveConfig& config() const override { return config_; }
  RtpPacketSinkInterface* MediaPacketSink() override {
    return receiver_ != nullptr ? this : nullptr;
  }

  // Whether the configuration was good enough to rebuild packets.
  bool has_receiver() const { return receiver_ != nullptr; }
  // The FEC stream's receive statistics (what its reports carry).
  const ReceiveStatistics* receive_statistics() const { return rtp_receive_statistics_.get(); }

 private:
  const FlexfecReceiveConfig config_;
  const std::unique_ptr<FlexfecReceiver> receiver_;
  const std::unique_ptr<ReceiveStatistics> rtp_receive_statistics_;
  const std::unique_ptr<ModuleRtpRtcpImpl> rtp_rtcp_;
  ProcessThread* const process_thread_;
  std::unique_ptr<RtpStreamReceiverInterface> rtp_stream_receiver_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_CALL_FLEXFEC_RECEIVE_STREAM_IMPL_H_
