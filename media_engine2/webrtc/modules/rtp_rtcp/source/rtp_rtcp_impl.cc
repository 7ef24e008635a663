#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

constexpr int64_t kRtpRtcpMaxIdleTimeProcessMs = ModuleRtpRtcpImpl::kProcessIntervalMs;
constexpr int64_t kRtpRtcpRttProcessTimeMs = 1000;
constexpr int64_t kRtpRtcpBitrateProcessTimeMs = ModuleRtpRtcpImpl::kBitrateProcessIntervalMs;
constexpr int64_t kDefaultExpectedRetransmissionTimeMs = 125;

Clock* ClockOrDefault(Clock* clock) { return clock != nullptr ? clock : RealTimeClock(); }

}  // namespace

std::unique_ptr<ModuleRtpRtcpImpl> ModuleRtpRtcpImpl::Create(const Configuration& configuration) {
  return std::make_unique<ModuleRtpRtcpImpl>(configuration);
}

ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const Configuration& configuration)
    : clock_(ClockOrDefault(configuration.clock)),
      audio_(configuration.is_audio),
      rtcp_sender_(configuration.is_audio, clock_, configuration.receive_statistics,
                   configuration.rtcp_packet_counter_observer, configuration.event_log,
                   configuration.send_transport, configuration.rtcp_video_interval_ms,
                   configuration.rtcp_audio_interval_ms),
      rtcp_receiver_(clock_, configuration.receive_only, configuration.rtcp_packet_counter_observer,
                     configuration.bandwidth_observer, configuration.key_frame_request_observer,
                     configuration.transport_feedback_observer,
                     configuration.bitrate_allocation_observer, this),
      keepalive_interval_ms_(configuration.keepalive_interval_ms),
      keepalive_payload_type_(configuration.keepalive_payload_type),
      last_bitrate_process_time_(clock_->TimeInMilliseconds()),
      last_rtt_process_time_(clock_->TimeInMilliseconds()),
      next_process_time_(clock_->TimeInMilliseconds() + kRtpRtcpMaxIdleTimeProcessMs),
      remote_bitrate_estimate_(configuration.remote_bitrate_estimate),
      rtt_stats_(configuration.rtt_observer) {
  if (!configuration.receive_only) {
    RTPSender::Configuration sender_config;
    sender_config.audio = configuration.is_audio;
    sender_config.clock = clock_;
    sender_config.outgoing_transport = configuration.send_transport;
    sender_config.paced_sender = configuration.use_pacer ? configuration.pacer : nullptr;
    sender_config.flexfec_sender = configuration.flexfec_sender;
    sender_config.transport_sequence_number_allocator = configuration.transport_sequence_allocator;
    sender_config.transport_feedback_observer = configuration.transport_feedback_observer;
    sender_config.send_bitrate_observer = configuration.send_bitrate_observer;
    sender_config.frame_count_observer = configuration.frame_count_observer;
    sender_config.send_side_delay_observer = configuration.send_delay_observer;
    sender_config.event_log = configuration.event_log;
    sender_config.send_packet_observer = configuration.send_packet_observer;
    sender_config.retransmission_rate_limiter = configuration.retransmission_limiter;
    sender_config.overhead_observer = configuration.overhead_observer;
    sender_config.network2_timing = configuration.network2_timing;
    sender_config.video_sender_factory = configuration.video_sender_factory;
    if (!sender_config.video_sender_factory && !configuration.is_audio) {
      Clock* clock = clock_;
      auto rsfec_factory = configuration.rsfec_generator_factory;
      sender_config.video_sender_factory = [clock, rsfec_factory](RTPSender* sender,
                                                                  FlexfecSender* flexfec) {
        return std::make_unique<RTPSenderVideo>(clock, sender, flexfec,
                                                rsfec_factory ? rsfec_factory() : nullptr);
      };
    }
    rtp_sender_ = std::make_unique<RTPSender>(sender_config);
    rtp_sender_->SetSendEndToEndTime(configuration.send_end_to_end_time);
    // Sender reports state RTP times on the sender's random timeline.
    rtcp_sender_.SetTimestampOffset(rtp_sender_->TimestampOffset());
    if (keepalive_interval_ms_ != -1) {
      next_keepalive_time_ = clock_->TimeInMilliseconds() + keepalive_interval_ms_;
    }
  }
  SetMaxRtpPacketSize(kDefaultMaxPacketSize);
  // A report brought forward must not wait for the module's next call.
  rtcp_sender_.SetReportTimeObserver([this] { WakeProcessThread(); });
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() = default;

int64_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  const int64_t now = clock_->TimeInMilliseconds();
  int64_t next = next_process_time_;
  // The report time may have moved since the last Process.
  const absl::optional<int64_t> report = rtcp_sender_.NextReportTimeMs(now);
  if (report) next = std::min(next, *report);
  return std::max<int64_t>(0, next - now);
}

void ModuleRtpRtcpImpl::ProcessThreadAttached(ProcessThread* process_thread) {
  rtc::ScopedMutexLock lock(&process_thread_lock_);
  process_thread_ = process_thread;
}

void ModuleRtpRtcpImpl::WakeProcessThread() {
  ProcessThread* thread;
  {
    rtc::ScopedMutexLock lock(&process_thread_lock_);
    thread = process_thread_;
  }
  // Callers may hold locks of their own (the packet router's, for REMB);
  // WakeModule never waits for the thread. The owner removes the module
  // before it destroys the thread.
  if (thread != nullptr) thread->WakeModule(this);
}

void ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  // The RTT update below bounds the wait; the other work brings it forward.
  next_process_time_ = now + kRtpRtcpRttProcessTimeMs;

  if (rtp_sender_) {
    if (now >= last_bitrate_process_time_ + kRtpRtcpBitrateProcessTimeMs) {
      rtp_sender_->ProcessBitrate();
      last_bitrate_process_time_ = now;
    }
    next_process_time_ =
        std::min(next_process_time_, last_bitrate_process_time_ + kRtpRtcpBitrateProcessTimeMs);
    if (keepalive_interval_ms_ > 0 && now >= next_keepalive_time_) {
      const int64_t last_send_time_ms = rtp_sender_->LastTimestampTimeMs();
      if (now >= last_send_time_ms + keepalive_interval_ms_) {
        rtp_sender_->SendKeepAlive(keepalive_payload_type_);
        next_keepalive_time_ = now + keepalive_interval_ms_;
      } else {
        next_keepalive_time_ = last_send_time_ms + keepalive_interval_ms_;
      }
    }
    if (keepalive_interval_ms_ > 0) {
      next_process_time_ = std::min(next_process_time_, next_keepalive_time_);
    }
  }

  const bool process_rtt = now >= last_rtt_process_time_ + kRtpRtcpRttProcessTimeMs;
  if (rtcp_sender_.Sending()) {
    if (rtcp_receiver_.LastReceivedReportBlockMs() > last_rtt_process_time_ && process_rtt) {
      std::vector<RtcpReportBlock> receive_blocks;
      rtcp_receiver_.StatisticsReceived(&receive_blocks);
      int64_t max_rtt = 0;
      for (const RtcpReportBlock& block : receive_blocks) {
        int64_t rtt = 0;
        rtcp_receiver_.Rtt(block.sender_ssrc, &rtt, nullptr, nullptr, nullptr);
        max_rtt = std::max(rtt, max_rtt);
      }
      if (rtt_stats_ != nullptr && max_rtt != 0) rtt_stats_->OnRttUpdate(max_rtt);
    }

    const int64_t interval =
        audio_ ? rtcp_sender_.RtcpAudioReportInterval() : rtcp_sender_.RtcpVideoReportInterval();
    if (rtcp_receiver_.RtcpRrTimeout(interval)) {
      RTC_LOG(LS_WARNING) << "Process"
                          << ": "
                          << "Timeout: No RTCP RR received.";
    } else if (rtcp_receiver_.RtcpRrSequenceNumberTimeout(interval)) {
      RTC_LOG(LS_WARNING) << "Process"
                          << ": "
                          << "Timeout: No increase in RTCP RR extended highest sequence number.";
    }

    if (remote_bitrate_estimate_ && rtcp_sender_.Tmmbr()) {
      std::vector<uint32_t> ssrcs;
      uint32_t target_bitrate = 0;
      if (remote_bitrate_estimate_(&ssrcs, &target_bitrate)) {
        if (!ssrcs.empty()) target_bitrate /= static_cast<uint32_t>(ssrcs.size());
        rtcp_sender_.SetTargetBitrate(target_bitrate);
      }
    }
  } else if (process_rtt && rtt_stats_ != nullptr) {
    // A module that only receives measures RTT through XR.
    int64_t rtt_ms = 0;
    if (rtcp_receiver_.GetAndResetXrRrRtt(&rtt_ms)) rtt_stats_->OnRttUpdate(rtt_ms);
  }

  if (process_rtt) last_rtt_process_time_ = now;
  next_process_time_ =
      std::min(next_process_time_, last_rtt_process_time_ + kRtpRtcpRttProcessTimeMs);
  if (process_rtt) {
    if (rtt_stats_ != nullptr) {
      const int64_t last_rtt = rtt_stats_->LastProcessedRtt();
      if (last_rtt >= 0) set_rtt_ms(last_rtt);
    }
  }

  if (rtcp_sender_.TimeToSendRtcpReport(false)) {
    rtcp_sender_.SendRtcp(GetFeedbackState(), kRtcpReport);
  }

  if (rtcp_sender_.Tmmbr()) {
    if (rtcp_receiver_.UpdateTmmbrTimers()) rtcp_receiver_.NotifyTmmbrUpdated();
    // TMMBR's timers and target keep the 5 ms check.
    next_process_time_ = std::min(next_process_time_, now + kRtpRtcpMaxIdleTimeProcessMs);
  }
  // The next report (possibly sent just now) is added by TimeUntilNextProcess.
}

FeedbackState ModuleRtpRtcpImpl::GetFeedbackState() {
  FeedbackState state;
  if (rtp_sender_) {
    StreamDataCounters rtp_stats;
    StreamDataCounters rtx_stats;
    rtp_sender_->GetDataCounters(&rtp_stats, &rtx_stats);
    state.packets_sent = rtp_stats.transmitted.packets + rtx_stats.transmitted.packets;
    state.media_bytes_sent =
        rtp_stats.transmitted.payload_bytes + rtx_stats.transmitted.payload_bytes;
    state.send_bitrate = rtp_sender_->ActualSendBitrate();
  }
  state.module = this;

  uint32_t received_ntp_secs = 0;
  uint32_t received_ntp_frac = 0;
  if (rtcp_receiver_.Ntp(&received_ntp_secs, &received_ntp_frac, &state.last_rr_ntp_secs,
                         &state.last_rr_ntp_frac, nullptr)) {
    state.remote_sr =
        ((received_ntp_secs & 0x0000ffff) << 16) + ((received_ntp_frac & 0xffff0000) >> 16);
  }
  state.last_xr_rtis = rtcp_receiver_.ConsumeReceivedXrReferenceTimeInfo();
  return state;
}

void ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* rtcp_packet, size_t length) {
  rtcp_receiver_.IncomingPacket(rtcp_packet, length);
}

void ModuleRtpRtcpImpl::SetRemoteSsrc(uint32_t ssrc) {
  rtcp_sender_.SetRemoteSsrc(ssrc);
  rtcp_receiver_.SetRemoteSsrc(ssrc);
}

void ModuleRtpRtcpImpl::SetMaxRtpPacketSize(size_t size) {
  if (rtcp_sender_.SetMaxRtpPacketSize(size) != 0) return;
  if (rtp_sender_) rtp_sender_->SetMaxRtpPacketSize(size);
}

size_t ModuleRtpRtcpImpl::MaxRtpPacketSize() const {
  return rtp_sender_ ? rtp_sender_->MaxRtpPacketSize() : 0;
}

int32_t ModuleRtpRtcpImpl::RegisterAudioSendPayload(const char* name, int8_t payload_type,
                                                    uint32_t frequency, size_t channels,
                                                    int32_t rate) {
  if (!rtp_sender_) return -1;
  return rtp_sender_->RegisterPayload(name, payload_type, frequency, channels,
                                      static_cast<uint32_t>(std::max(rate, 0)));
}

int32_t ModuleRtpRtcpImpl::RegisterVideoSendPayload(int payload_type, const char* payload_name) {
  // Payload types can come from the application, so a refusal is reported,
  // not fatal.
  if (!rtp_sender_ || payload_type < 0 || payload_type > 127 ||
      rtp_sender_->RegisterPayload(payload_name, static_cast<int8_t>(payload_type), 90000, 0, 0) !=
          0) {
    RTC_LOG(LS_ERROR) << "Video payload type " << payload_type << " ("
                      << (payload_name != nullptr ? payload_name : "(null)") << ") refused.";
    return -1;
  }
  return 0;
}

int32_t ModuleRtpRtcpImpl::DeregisterSendPayload(int8_t payload_type) {
  return rtp_sender_ ? rtp_sender_->DeregisterPayload(payload_type) : -1;
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RtpExtensionType type, uint8_t id) {
  if (!rtp_sender_) return -1;
  return rtp_sender_->RegisterRtpHeaderExtension(type, id) == 0 ? 0 : -1;
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RtpExtensionType type) {
  if (rtp_sender_) rtp_sender_->DeregisterRtpHeaderExtension(type);
  return 0;
}

bool ModuleRtpRtcpImpl::HasBweExtensions() const {
  if (!rtp_sender_) return false;
  return rtp_sender_->IsRtpHeaderExtensionRegistered(kRtpExtensionTransportSequenceNumber) ||
         rtp_sender_->IsRtpHeaderExtensionRegistered(kRtpExtensionAbsoluteSendTime) ||
         rtp_sender_->IsRtpHeaderExtensionRegistered(kRtpExtensionTransmissionTimeOffset);
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const {
  return rtp_sender_ ? rtp_sender_->TimestampOffset() : 0;
}

void ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) {
  rtcp_sender_.SetTimestampOffset(timestamp);
  if (rtp_sender_) rtp_sender_->SetTimestampOffset(timestamp);
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const {
  return rtp_sender_ ? rtp_sender_->SequenceNumber() : 0;
}

void ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t sequence_number) {
  if (rtp_sender_) rtp_sender_->SetSequenceNumber(sequence_number);
}

void ModuleRtpRtcpImpl::SetRtpState(const RtpState& rtp_state) {
  if (rtp_sender_) rtp_sender_->SetRtpState(rtp_state);
  rtcp_sender_.SetTimestampOffset(rtp_state.start_timestamp);
}

void ModuleRtpRtcpImpl::SetRtxState(const RtpState& rtp_state) {
  if (rtp_sender_) rtp_sender_->SetRtxState(rtp_state);
}

RtpState ModuleRtpRtcpImpl::GetRtpState() const {
  return rtp_sender_ ? rtp_sender_->GetRtpState() : RtpState();
}

RtpState ModuleRtpRtcpImpl::GetRtxState() const {
  return rtp_sender_ ? rtp_sender_->GetRtxState() : RtpState();
}

uint32_t ModuleRtpRtcpImpl::SSRC() const { return rtcp_sender_.Ssrc(); }

void ModuleRtpRtcpImpl::SetSsrc(uint32_t ssrc) {
  if (rtp_sender_) rtp_sender_->SetSsrc(ssrc);
  rtcp_sender_.SetSsrc(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
}

void ModuleRtpRtcpImpl::SetRtcpReceiverSsrcs(uint32_t main_ssrc) {
  std::set<uint32_t> ssrcs;
  ssrcs.insert(main_ssrc);
  if (rtp_sender_) {
    if (rtp_sender_->RtxStatus() != kRtxOff) ssrcs.insert(rtp_sender_->RtxSsrc());
    absl::optional<uint32_t> flexfec_ssrc = rtp_sender_->FlexfecSsrc();
    if (flexfec_ssrc) ssrcs.insert(*flexfec_ssrc);
  }
  rtcp_receiver_.SetSsrcs(main_ssrc, ssrcs);
}

void ModuleRtpRtcpImpl::SetMid(const std::string& mid) {
  if (rtp_sender_) rtp_sender_->SetMid(mid);
}

void ModuleRtpRtcpImpl::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  rtcp_sender_.SetCsrcs(csrcs);
  if (rtp_sender_) rtp_sender_->SetCsrcs(csrcs);
}

void ModuleRtpRtcpImpl::SetRtxSendStatus(int mode) {
  if (rtp_sender_) rtp_sender_->SetRtxStatus(mode);
}

int ModuleRtpRtcpImpl::RtxSendStatus() const { return rtp_sender_ ? rtp_sender_->RtxStatus() : 0; }

void ModuleRtpRtcpImpl::SetRtxSsrc(uint32_t ssrc) {
  if (rtp_sender_) rtp_sender_->SetRtxSsrc(ssrc);
}

void ModuleRtpRtcpImpl::SetRtxPayloadType(int payload_type, int associated_payload_type) {
  if (rtp_sender_) rtp_sender_->SetRtxPayloadType(payload_type, associated_payload_type);
}

absl::optional<uint32_t> ModuleRtpRtcpImpl::FlexfecSsrc() const {
  return rtp_sender_ ? rtp_sender_->FlexfecSsrc() : absl::nullopt;
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  if (rtcp_sender_.Sending() == sending) return 0;
  // Leaving the sending state sends a BYE.
  if (rtcp_sender_.SetSendingStatus(GetFeedbackState(), sending) != 0) {
    RTC_LOG(LS_WARNING) << "Failed to send RTCP BYE";
  }
  if (sending && rtp_sender_) SetRtcpReceiverSsrcs(rtp_sender_->Ssrc());
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const { return rtcp_sender_.Sending(); }

void ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  if (rtp_sender_) rtp_sender_->SetSendingMediaStatus(sending);
}

bool ModuleRtpRtcpImpl::SendingMedia() const {
  return rtp_sender_ ? rtp_sender_->SendingMedia() : false;
}

void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                    uint32_t* nack_rate) const {
  if (!rtp_sender_) return;
  *total_rate = rtp_sender_->ActualSendBitrate();
  *video_rate = rtp_sender_->VideoBitrateSent();
  *fec_rate = rtp_sender_->FecOverheadRate();
  *nack_rate = rtp_sender_->NackOverheadRate();
}

bool ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t payload_type,
                                         uint32_t time_stamp, int64_t capture_time_ms,
                                         const uint8_t* payload_data, size_t payload_size,
                                         const RtpFragmentationHeader* fragmentation,
                                         const VideoPacketHeader* rtp_video_header,
                                         uint32_t* transport_frame_id_out) {
  if (!rtp_sender_) return false;
  rtcp_sender_.SetLastRtpTime(time_stamp, capture_time_ms);
  // A report that is due goes before the frame's packets, not behind them.
  if (rtcp_sender_.TimeToSendRtcpReport(frame_type == kVideoFrameKey)) {
    rtcp_sender_.SendRtcp(GetFeedbackState(), kRtcpReport);
  }
  int64_t expected_retransmission_time_ms = rtt_ms();
  if (expected_retransmission_time_ms == 0) {
    int64_t avg_rtt = 0;
    expected_retransmission_time_ms =
        rtcp_receiver_.Rtt(rtcp_receiver_.RemoteSsrc(), nullptr, &avg_rtt, nullptr, nullptr) == 0
            ? avg_rtt
            : kDefaultExpectedRetransmissionTimeMs;
  }
  return rtp_sender_->SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms,
                                       payload_data, payload_size, fragmentation, rtp_video_header,
                                       transport_frame_id_out, expected_retransmission_time_ms);
}

bool ModuleRtpRtcpImpl::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                         int64_t capture_time_ms, bool retransmission,
                                         const PacedPacketInfo& pacing_info) {
  if (!rtp_sender_) return true;
  return rtp_sender_->TimeToSendPacket(ssrc, sequence_number, capture_time_ms, retransmission,
                                       pacing_info);
}

size_t ModuleRtpRtcpImpl::TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) {
  return rtp_sender_ ? rtp_sender_->TimeToSendPadding(bytes, pacing_info) : 0;
}

void ModuleRtpRtcpImpl::RegisterSendStatisticsCallback(StreamDataCountersCallback* callback) {
  if (rtp_sender_) rtp_sender_->RegisterRtpStatisticsCallback(callback);
}

StreamDataCountersCallback* ModuleRtpRtcpImpl::SendStatisticsCallback() const {
  return rtp_sender_ ? rtp_sender_->GetRtpStatisticsCallback() : nullptr;
}

webrtc::RtcpMode ModuleRtpRtcpImpl::RtcpMode() const { return rtcp_sender_.RtcpMode(); }

void ModuleRtpRtcpImpl::SetRtcpMode(webrtc::RtcpMode method) { rtcp_sender_.SetRtcpMode(method); }

int32_t ModuleRtpRtcpImpl::SetCname(const char* cname) { return rtcp_sender_.SetCname(cname); }

int32_t ModuleRtpRtcpImpl::RemoteCname(uint32_t remote_ssrc, char cname[256]) const {
  return rtcp_receiver_.Cname(remote_ssrc, cname);
}

int32_t ModuleRtpRtcpImpl::RemoteNtp(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                                     uint32_t* rtcp_arrival_time_secs,
                                     uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
  return rtcp_receiver_.Ntp(received_ntp_secs, received_ntp_frac, rtcp_arrival_time_secs,
                            rtcp_arrival_time_frac, rtcp_timestamp)
             ? 0
             : -1;
}

int32_t ModuleRtpRtcpImpl::AddMixedCname(uint32_t ssrc, const char* cname) {
  return rtcp_sender_.AddMixedCname(ssrc, cname);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCname(uint32_t ssrc) {
  return rtcp_sender_.RemoveMixedCname(ssrc);
}

int32_t ModuleRtpRtcpImpl::Rtt(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt,
                               int64_t* min_rtt, int64_t* max_rtt) const {
  const int32_t ret = rtcp_receiver_.Rtt(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
  if (rtt != nullptr && *rtt == 0) *rtt = rtt_ms();  // the processed RTT, e.g. from XR
  return ret;
}

int32_t ModuleRtpRtcpImpl::SendRtcp(uint32_t rtcp_packet_type) {
  return rtcp_sender_.SendRtcp(GetFeedbackState(), rtcp_packet_type);
}

int32_t ModuleRtpRtcpImpl::SendCompoundRtcp(const std::vector<uint32_t>& rtcp_packet_types) {
  return rtcp_sender_.SendCompoundRtcp(GetFeedbackState(), rtcp_packet_types);
}

int32_t ModuleRtpRtcpImpl::DataCountersRtp(size_t* bytes_sent, uint32_t* packets_sent) const {
  StreamDataCounters rtp_stats;
  StreamDataCounters rtx_stats;
  if (rtp_sender_) rtp_sender_->GetDataCounters(&rtp_stats, &rtx_stats);
  if (bytes_sent != nullptr) {
    *bytes_sent = rtp_stats.transmitted.TotalBytes() + rtx_stats.transmitted.TotalBytes();
  }
  if (packets_sent != nullptr) {
    *packets_sent = rtp_stats.transmitted.packets + rtx_stats.transmitted.packets;
  }
  return 0;
}

void ModuleRtpRtcpImpl::GetSendStreamDataCounters(StreamDataCounters* rtp_counters,
                                                  StreamDataCounters* rtx_counters) const {
  if (rtp_sender_) rtp_sender_->GetDataCounters(rtp_counters, rtx_counters);
}

void ModuleRtpRtcpImpl::GetRtpPacketLossStats(bool outgoing, uint32_t ssrc,
                                              RtpPacketLossStats* loss_stats) const {
  if (loss_stats == nullptr) return;
  if (outgoing && ssrc == SSRC()) {
    // The RTCP receiver counts the NACKed numbers as it parses them.
    const RtcpReceiver::LossCounts counts = rtcp_receiver_.SendLossCounts();
    loss_stats->single_packet_loss_count = counts.single;
    loss_stats->multiple_packet_loss_event_count = counts.multiple_events;
    loss_stats->multiple_packet_loss_packet_count = counts.multiple_packets;
    return;
  }
  if (outgoing || ssrc != rtcp_receiver_.RemoteSsrc()) return;
  rtc::ScopedMutexLock lock(&loss_stats_lock_);
  loss_stats->single_packet_loss_count = receive_loss_stats_.GetSingleLossCount();
  loss_stats->multiple_packet_loss_event_count = receive_loss_stats_.GetMultipleLossEventCount();
  loss_stats->multiple_packet_loss_packet_count = receive_loss_stats_.GetMultipleLossPacketCount();
}

int32_t ModuleRtpRtcpImpl::RemoteRtcpStat(std::vector<RtcpReportBlock>* receive_blocks) const {
  return rtcp_receiver_.StatisticsReceived(receive_blocks);
}

int32_t ModuleRtpRtcpImpl::SetRtcpApplicationData(uint8_t sub_type, uint32_t name,
                                                  const uint8_t* data, uint16_t length) {
  return rtcp_sender_.SetApplicationSpecificData(sub_type, name, data, length);
}

int32_t ModuleRtpRtcpImpl::SetRtcpVoipMetrics(const RTCPVoIPMetric* voip_metric) {
  return rtcp_sender_.SetRtcpVoipMetrics(voip_metric);
}

void ModuleRtpRtcpImpl::SetRtcpXrRrtrStatus(bool enable) {
  rtcp_receiver_.SetRtcpXrRrtrStatus(enable);
  rtcp_sender_.SetRtcpXrRrtrStatus(enable);
}

bool ModuleRtpRtcpImpl::RtcpXrRrtrStatus() const { return rtcp_sender_.RtcpXrRrtrStatus(); }

void ModuleRtpRtcpImpl::SetRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs) {
  rtcp_sender_.SetRemb(bitrate_bps, ssrcs);
}

void ModuleRtpRtcpImpl::UnsetRemb() { rtcp_sender_.UnsetRemb(); }

bool ModuleRtpRtcpImpl::Tmmbr() const { return rtcp_sender_.Tmmbr(); }

void ModuleRtpRtcpImpl::SetTmmbrStatus(bool enable) {
  rtcp_sender_.SetTmmbrStatus(enable);
  if (enable) WakeProcessThread();  // back to the 5 ms check
}

int ModuleRtpRtcpImpl::SelectiveRetransmissions() const {
  return rtp_sender_ ? rtp_sender_->SelectiveRetransmissions() : -1;
}

int ModuleRtpRtcpImpl::SetSelectiveRetransmissions(uint8_t settings) {
  return rtp_sender_ ? rtp_sender_->SetSelectiveRetransmissions(settings) : -1;
}

int64_t ModuleRtpRtcpImpl::ExpectedRttMs() const {
  int64_t rtt = rtt_ms();
  if (rtt == 0) {
    rtcp_receiver_.Rtt(rtcp_receiver_.RemoteSsrc(), nullptr, &rtt, nullptr, nullptr);
  }
  return rtt;
}

bool ModuleRtpRtcpImpl::TimeToSendFullNackList(int64_t now) const {
  const int64_t rtt = ExpectedRttMs();
  // Resends need a round trip to arrive; until then only new losses go.
  int64_t wait_time = 5 + ((rtt * 3) >> 1);
  if (rtt == 0) wait_time = 100;
  const int64_t time_since_last_sent =
      rtt_stats_ != nullptr ? now - nack_last_time_sent_full_
                            : now - static_cast<int64_t>(nack_last_time_sent_full_prev_);
  return time_since_last_sent > wait_time;
}

int32_t ModuleRtpRtcpImpl::SendNackList(const uint16_t* nack_list, uint16_t size) {
  if (nack_list == nullptr || size == 0) return -1;
  {
    rtc::ScopedMutexLock lock(&loss_stats_lock_);
    for (uint16_t i = 0; i < size; ++i) receive_loss_stats_.AddLostPacket(nack_list[i]);
  }
  const int64_t now = clock_->TimeInMilliseconds();
  uint16_t start_id = 0;
  uint16_t nack_length = size;
  if (TimeToSendFullNackList(now)) {
    nack_last_time_sent_full_ = now;
    nack_last_time_sent_full_prev_ = static_cast<uint32_t>(now);
  } else {
    if (nack_last_seq_number_sent_ == nack_list[size - 1]) return 0;  // nothing new
    for (uint16_t i = 0; i < size; ++i) {
      if (nack_last_seq_number_sent_ == nack_list[i]) {
        start_id = i + 1;
        break;
      }
    }
    nack_length = size - start_id;
  }
  if (nack_length > kMaxNackNumbersPerPacket) nack_length = kMaxNackNumbersPerPacket;
  nack_last_seq_number_sent_ = nack_list[start_id + nack_length - 1];
  return rtcp_sender_.SendRtcp(GetFeedbackState(), kRtcpNack, nack_length, &nack_list[start_id]);
}

void ModuleRtpRtcpImpl::SendNack(const std::vector<uint16_t>& sequence_numbers) {
  rtcp_sender_.SendRtcp(GetFeedbackState(), kRtcpNack,
                        static_cast<int32_t>(sequence_numbers.size()), sequence_numbers.data());
}

void ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  if (rtp_sender_) rtp_sender_->SetStorePacketsStatus(enable, number_to_store);
}

bool ModuleRtpRtcpImpl::StorePackets() const {
  return rtp_sender_ ? rtp_sender_->StorePackets() : false;
}

void ModuleRtpRtcpImpl::RegisterRtcpStatisticsCallback(webrtc::RtcpStatisticsCallback* callback) {
  rtcp_receiver_.RegisterRtcpStatisticsCallback(callback);
}

webrtc::RtcpStatisticsCallback* ModuleRtpRtcpImpl::RtcpStatisticsCallback() {
  return rtcp_receiver_.GetRtcpStatisticsCallback();
}

bool ModuleRtpRtcpImpl::SendFeedbackPacket(const rtcp::TransportFeedback& packet) {
  return rtcp_sender_.SendFeedbackPacket(packet);
}

void ModuleRtpRtcpImpl::SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate) {
  rtcp_sender_.SetVideoBitrateAllocation(bitrate);
}

int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) {
  if (!rtp_sender_ || !audio_) return -1;
  return rtp_sender_->SendTelephoneEvent(key, time_ms, level);
}

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_dbov) {
  return rtp_sender_ ? rtp_sender_->SetAudioLevel(level_dbov) : -1;
}

void ModuleRtpRtcpImpl::SetUlpfecConfig(int red_payload_type, int ulpfec_payload_type) {
  if (rtp_sender_) rtp_sender_->SetUlpfecConfig(red_payload_type, ulpfec_payload_type);
}

void ModuleRtpRtcpImpl::SetRsfecConfig(int payload_type, int minimum_level) {
  if (rtp_sender_) rtp_sender_->SetRsfecConfig(payload_type, minimum_level);
}

bool ModuleRtpRtcpImpl::SetFecParameters(const FecProtectionParams& delta_params,
                                         const FecProtectionParams& key_params) {
  if (!rtp_sender_ || audio_) return false;
  return rtp_sender_->SetFecParameters(delta_params, key_params);
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(int method) {
  key_frame_req_method_.store(method, std::memory_order_relaxed);
  return 0;
}

int32_t ModuleRtpRtcpImpl::RequestKeyFrame() {
  switch (key_frame_req_method_.load(std::memory_order_relaxed)) {
    case 0:
      return SendRtcp(kRtcpPli);
    case 1:
      return SendRtcp(kRtcpFir);
    default:
      return -1;
  }
}

bool ModuleRtpRtcpImpl::SetAudioPacketMark(uint8_t value) {
  return rtp_sender_ ? rtp_sender_->SetAudioPacketMark(value) : false;
}

void ModuleRtpRtcpImpl::SetSendEndToEndTime(bool enabled) {
  if (rtp_sender_) rtp_sender_->SetSendEndToEndTime(enabled);
}

int32_t ModuleRtpRtcpImpl::SendRemoteFeedback(uint16_t id, const std::vector<uint8_t>& payload) {
  rtcp_sender_.SendRemoteFeedback(id, payload);
  return 0;
}

bool ModuleRtpRtcpImpl::SendQovixFeedback(std::string data) {
  return rtcp_sender_.SendQovixFeedback(std::move(data));
}

void ModuleRtpRtcpImpl::SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) {
  rtcp_sender_.SetTmmbn(std::move(bounding_set));
}

void ModuleRtpRtcpImpl::OnRequestSendReport() { SendRtcp(kRtcpSr); }

void ModuleRtpRtcpImpl::OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) {
  if (!rtp_sender_ || !rtp_sender_->StorePackets() || nack_sequence_numbers.empty()) return;
  rtp_sender_->OnReceivedNack(nack_sequence_numbers, ExpectedRttMs());
}

void ModuleRtpRtcpImpl::OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) {
  if (rtp_sender_) rtp_sender_->OnReceivedRtcpReportBlocks(report_blocks);
}

std::vector<rtcp::TmmbItem> ModuleRtpRtcpImpl::BoundingSet(bool* tmmbr_owner) {
  return rtcp_receiver_.BoundingSet(tmmbr_owner);
}

int64_t ModuleRtpRtcpImpl::rtt_ms() const {
  rtc::ScopedMutexLock lock(&rtt_lock_);
  return rtt_ms_;
}

void ModuleRtpRtcpImpl::set_rtt_ms(int64_t rtt_ms) {
  {
    rtc::ScopedMutexLock lock(&rtt_lock_);
    rtt_ms_ = rtt_ms;
  }
  if (rtp_sender_) rtp_sender_->SetRtt(rtt_ms);
}

}  // namespace webrtc
