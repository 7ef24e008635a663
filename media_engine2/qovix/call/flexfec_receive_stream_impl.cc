#include "media_engine2/qovix/call/flexfec_receive_stream_impl.h"

#include <string>

#include "media_engine2/webrtc/call/rtp_stream_receiver_controller.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_receiver.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

constexpr char kUseless[] = "This FlexfecReceiveStream will therefore be useless.";

// Null, with the reason logged, when the configuration cannot protect a
// stream: the stream then swallows its packets.
std::unique_ptr<FlexfecReceiver> MaybeCreateReceiver(const FlexfecReceiveConfig& config,
                                                     RecoveredPacketReceiver* recovered) {
  if (config.payload_type < 0) {
    RTC_LOG(LS_WARNING) << "Invalid FlexFEC payload type given. " << kUseless;
    return nullptr;
  }
  if (config.remote_ssrc == 0) {
    RTC_LOG(LS_WARNING) << "Invalid FlexFEC SSRC given. " << kUseless;
    return nullptr;
  }
  if (config.protected_media_ssrcs.empty()) {
    RTC_LOG(LS_WARNING) << "No protected media SSRC supplied. " << kUseless;
    return nullptr;
  }
  if (config.protected_media_ssrcs.size() > 1) {
    RTC_LOG(LS_WARNING)
        << "The supplied FlexfecConfig contained multiple protected media streams, but our "
           "implementation currently only supports protecting a single media stream. To avoid "
           "confusion, disabling FlexFEC completely.";
    return nullptr;
  }
  // Rebuilt packets need somewhere to go.
  if (recovered == nullptr) {
    RTC_LOG(LS_WARNING) << "No recovered-packet receiver given. " << kUseless;
    return nullptr;
  }
  return std::make_unique<FlexfecReceiver>(config.remote_ssrc, config.protected_media_ssrcs[0],
                                           recovered);
}

ModuleRtpRtcpImpl::Configuration ModuleConfigOf(const FlexfecReceiveConfig& config,
                                                ReceiveStatistics* statistics,
                                                RtcpRttStats* rtt_stats) {
  ModuleRtpRtcpImpl::Configuration module;
  module.is_audio = false;
  module.receive_only = true;
  module.clock = RealTimeClock();
  module.receive_statistics = statistics;
  module.send_transport = config.rtcp_send_transport;
  module.rtt_observer = rtt_stats;
  return module;
}

}  // namespace

std::string FlexfecReceiveConfig::ToString() const {
  std::string text = "{payload_type: " + std::to_string(payload_type);
  text += ", remote_ssrc: " + std::to_string(remote_ssrc);
  text += ", local_ssrc: " + std::to_string(local_ssrc);
  text += ", protected_media_ssrcs: [";
  for (size_t i = 0; i < protected_media_ssrcs.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(protected_media_ssrcs[i]);
  }
  text += "], transport_cc: ";
  text += transport_cc ? "on" : "off";
  text += ", rtp_header_extensions: [";
  for (size_t i = 0; i < extensions.size(); ++i) {
    if (i > 0) text += ", ";
    text += extensions[i].ToString();
  }
  text += "]}";
  return text;
}

FlexfecReceiveStreamImpl::FlexfecReceiveStreamImpl(
    RtpStreamReceiverController* receiver_controller, const FlexfecReceiveConfig& config,
    RecoveredPacketReceiver* recovered_packet_receiver, RtcpRttStats* rtt_stats,
    ProcessThread* process_thread)
    : config_(config),
      receiver_(MaybeCreateReceiver(config_, recovered_packet_receiver)),
      rtp_receive_statistics_(ReceiveStatistics::Create(RealTimeClock())),
      rtp_rtcp_(ModuleRtpRtcpImpl::Create(
          ModuleConfigOf(config_, rtp_receive_statistics_.get(), rtt_stats))),
      process_thread_(process_thread) {
  RTC_LOG(LS_INFO) << "FlexfecReceiveStreamImpl: " << config_.ToString();
  rtp_rtcp_->SetRtcpMode(config_.rtcp_mode);
  rtp_rtcp_->SetSsrc(config_.local_ssrc);
  if (process_thread_ != nullptr) process_thread_->AddModule(rtp_rtcp_.get(), RTC_FROM_HERE);
  if (receiver_controller != nullptr) {
    rtp_stream_receiver_ = receiver_controller->OpenReceiver(config_.remote_ssrc, this);
  }
}

FlexfecReceiveStreamImpl::~FlexfecReceiveStreamImpl() {
  RTC_LOG(LS_INFO) << "~FlexfecReceiveStreamImpl: " << config_.ToString();
  if (process_thread_ != nullptr) process_thread_->RemoveModule(rtp_rtcp_.get());
  // No packet arrives once the receiver object is closed.
  rtp_stream_receiver_.reset();
}

void FlexfecReceiveStreamImpl::OnRtpPacket(const RtpPacketReceived& packet) {
  if (receiver_ == nullptr) return;
  receiver_->OnRtpPacket(packet);
  // Media packets routed here are the receiver's business, not the FEC
  // stream's numbers.
  if (packet.Ssrc() != config_.remote_ssrc) return;
  RTPHeader header;
  packet.GetHeader(&header);
  rtp_receive_statistics_->IncomingPacket(header, packet.size(), false);
}

}  // namespace webrtc
