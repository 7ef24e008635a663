#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_sender.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbn.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_log_events.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/tmmbr_help.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr uint32_t kRtcpAnyXr = kRtcpAnyExtendedReports;
constexpr int64_t kSsrcChangeReportDelayMs = 100;
constexpr int64_t kKeyFrameHurryMs = 100;
constexpr uint8_t kRemoteFeedbackType = 8;

// Owns what is appended and sends each finished buffer through the
// transport, counting accepted bytes.
class PacketContainer : public rtcp::CompoundPacket {
 public:
  PacketContainer(Transport* transport, RtcEventLog* event_log)
      : transport_(transport), event_log_(event_log) {}
  ~PacketContainer() override {
    for (const rtcp::RtcpPacket* packet : appended_packets_) delete packet;
  }
  PacketContainer(const PacketContainer&) = delete;
  PacketContainer& operator=(const PacketContainer&) = delete;

  void AppendOwned(std::unique_ptr<rtcp::RtcpPacket> packet) { Append(packet.release()); }

  size_t SendPackets(size_t max_payload_length) {
    size_t bytes_sent = 0;
    Build(max_payload_length, [&](rtc::ArrayView<const uint8_t> packet) {
      if (transport_ != nullptr && transport_->SendRtcp(packet.data(), packet.size())) {
        bytes_sent += packet.size();
        if (event_log_ != nullptr) {
          event_log_->Log(std::make_unique<LogEventRtcpOut>(packet.data(), packet.size()));
        }
      }
    });
    return bytes_sent;
  }

 private:
  Transport* const transport_;
  RtcEventLog* const event_log_;
};

}  // namespace

class RtcpSender::RtcpContext {
 public:
  RtcpContext(const FeedbackState& feedback_state, int32_t nack_size, const uint16_t* nack_list,
              NtpTime now)
      : feedback_state_(feedback_state), nack_size_(nack_size), nack_list_(nack_list), now_(now) {}

  const FeedbackState& feedback_state_;
  const int32_t nack_size_;
  const uint16_t* nack_list_;
  const NtpTime now_;
};

RtcpSender::RtcpSender(bool audio, Clock* clock, ReceiveStatistics* receive_statistics,
                       RtcpPacketTypeCounterObserver* packet_type_counter_observer,
                       RtcEventLog* event_log, Transport* outgoing_transport,
                       int64_t video_report_interval_ms, int64_t audio_report_interval_ms)
    : audio_(audio),
      clock_(clock),
      event_log_(event_log),
      transport_(outgoing_transport),
      video_report_interval_ms_(video_report_interval_ms),
      audio_report_interval_ms_(audio_report_interval_ms),
      receive_statistics_(receive_statistics),
      packet_type_counter_observer_(packet_type_counter_observer),
      random_(static_cast<uint64_t>(clock->TimeInMicroseconds())) {
  builders_[kRtcpSr] = &RtcpSender::BuildSR;
  builders_[kRtcpRr] = &RtcpSender::BuildRR;
  builders_[kRtcpSdes] = &RtcpSender::BuildSDES;
  builders_[kRtcpPli] = &RtcpSender::BuildPLI;
  builders_[kRtcpFir] = &RtcpSender::BuildFIR;
  builders_[kRtcpRemb] = &RtcpSender::BuildREMB;
  builders_[kRtcpBye] = &RtcpSender::BuildBYE;
  builders_[kRtcpApp] = &RtcpSender::BuildAPP;
  builders_[kRtcpTmmbr] = &RtcpSender::BuildTMMBR;
  builders_[kRtcpTmmbn] = &RtcpSender::BuildTMMBN;
  builders_[kRtcpNack] = &RtcpSender::BuildNACK;
  builders_[kRtcpAnyXr] = &RtcpSender::BuildExtendedReports;
}

RtcpSender::~RtcpSender() = default;

webrtc::RtcpMode RtcpSender::RtcpMode() const {
  rtc::ScopedMutexLock lock(&lock_);
  return method_;
}

void RtcpSender::SetRtcpMode(webrtc::RtcpMode mode) {
  rtc::ScopedMutexLock lock(&lock_);
  if (method_ == webrtc::RtcpMode::kOff && mode != webrtc::RtcpMode::kOff) {
    // The first report goes half an interval after RTCP is switched on.
    ScheduleReport(clock_->TimeInMilliseconds() +
                       (audio_ ? audio_report_interval_ms_ : video_report_interval_ms_) / 2,
                   true);
  }
  method_ = mode;
}

bool RtcpSender::Sending() const {
  rtc::ScopedMutexLock lock(&lock_);
  return sending_;
}

int32_t RtcpSender::SetSendingStatus(const FeedbackState& feedback_state, bool sending) {
  bool send_bye = false;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (method_ != webrtc::RtcpMode::kOff && sending_ && !sending) send_bye = true;
    sending_ = sending;
  }
  if (send_bye) return SendRtcp(feedback_state, kRtcpBye);
  return 0;
}

void RtcpSender::SetSsrc(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&lock_);
  if (ssrc_ != 0) {
    // A new SSRC is announced soon with a report of its own.
    ScheduleReport(clock_->TimeInMilliseconds() + kSsrcChangeReportDelayMs, false);
  }
  ssrc_ = ssrc;
}

uint32_t RtcpSender::Ssrc() const {
  rtc::ScopedMutexLock lock(&lock_);
  return ssrc_;
}

void RtcpSender::SetRemoteSsrc(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&lock_);
  remote_ssrc_ = ssrc;
}

int32_t RtcpSender::SetCname(const char* cname) {
  if (cname == nullptr) return -1;
  const std::string text(cname);
  if (text.size() > rtcp::Sdes::kMaxCnameLength) {
    RTC_LOG(LS_ERROR) << "CNAME of " << text.size() << " bytes refused; at most "
                      << rtcp::Sdes::kMaxCnameLength << " fit an SDES item.";
    return -1;
  }
  rtc::ScopedMutexLock lock(&lock_);
  cname_ = text;
  return 0;
}

int32_t RtcpSender::AddMixedCname(uint32_t ssrc, const char* cname) {
  if (cname == nullptr) return -1;
  const std::string text(cname);
  if (text.size() > rtcp::Sdes::kMaxCnameLength) {
    RTC_LOG(LS_ERROR) << "Mixed CNAME of " << text.size() << " bytes refused.";
    return -1;
  }
  rtc::ScopedMutexLock lock(&lock_);
  if (csrc_cnames_.size() >= kMaxMixedCnames) return -1;
  csrc_cnames_[ssrc] = text;
  return 0;
}

int32_t RtcpSender::RemoveMixedCname(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&lock_);
  return csrc_cnames_.erase(ssrc) > 0 ? 0 : -1;
}

void RtcpSender::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  rtc::ScopedMutexLock lock(&lock_);
  csrcs_ = csrcs;
}

void RtcpSender::SetTimestampOffset(uint32_t timestamp_offset) {
  rtc::ScopedMutexLock lock(&lock_);
  timestamp_offset_ = timestamp_offset;
}

void RtcpSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms) {
  rtc::ScopedMutexLock lock(&lock_);
  last_rtp_timestamp_ = rtp_timestamp;
  last_frame_capture_time_ms_ =
      capture_time_ms < 0 ? clock_->TimeInMilliseconds() : capture_time_ms;
}

int32_t RtcpSender::SetMaxRtpPacketSize(size_t max_packet_size) {
  if (max_packet_size > kMaxPacketSize) {
    RTC_LOG(LS_ERROR) << "RTCP packet size " << max_packet_size << " refused; at most "
                      << kMaxPacketSize << ".";
    return -1;
  }
  rtc::ScopedMutexLock lock(&lock_);
  max_packet_size_ = max_packet_size;
  return 0;
}

bool RtcpSender::TimeToSendRtcpReport(bool send_keyframe_before_rtp) const {
  int64_t now = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&lock_);
  if (method_ == webrtc::RtcpMode::kOff) return false;
  if (!audio_ && send_keyframe_before_rtp) now += kKeyFrameHurryMs;
  if (now >= next_time_to_send_rtcp_) return true;
  // The 32-bit clock of old peers wrapped; a report due "far ahead" is due.
  return now < 0x0000ffff && next_time_to_send_rtcp_ > 0xffff0000LL;
}

absl::optional<int64_t> RtcpSender::NextReportTimeMs(int64_t now_ms) const {
  if (TimeToSendRtcpReport(false)) return now_ms;
  rtc::ScopedMutexLock lock(&lock_);
  if (method_ == webrtc::RtcpMode::kOff) return absl::nullopt;
  return next_time_to_send_rtcp_;
}

int64_t RtcpSender::NextReportTimeForTesting() const {
  rtc::ScopedMutexLock lock(&lock_);
  return next_time_to_send_rtcp_;
}

int32_t RtcpSender::SendRtcp(const FeedbackState& feedback_state, uint32_t packet_type,
                             int32_t nack_size, const uint16_t* nack_list) {
  return SendCompoundRtcp(feedback_state, {packet_type}, nack_size, nack_list);
}

int32_t RtcpSender::SendCompoundRtcp(const FeedbackState& feedback_state,
                                     const std::vector<uint32_t>& packet_types, int32_t nack_size,
                                     const uint16_t* nack_list) {
  PacketContainer container(transport_, event_log_);
  size_t max_packet_size = 0;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (method_ == webrtc::RtcpMode::kOff) {
      RTC_LOG(LS_WARNING) << "Can't send rtcp if it is disabled.";
      return -1;
    }
    for (uint32_t type : packet_types) SetFlag(type, true);

    if (last_frame_capture_time_ms_ < 0) {
      // A sender report needs the RTP time of a captured frame.
      bool consumed_report_flag = ConsumeFlag(kRtcpSr);
      if (sending_) consumed_report_flag |= ConsumeFlag(kRtcpReport);
      if (consumed_report_flag && AllVolatileFlagsConsumed()) return 0;
      if (sending_ && method_ == webrtc::RtcpMode::kCompound) return -1;
    }

    if (packet_type_counter_.first_packet_time_ms == -1) {
      packet_type_counter_.first_packet_time_ms = clock_->TimeInMilliseconds();
    }

    RtcpContext context(feedback_state, nack_size, nack_list, clock_->CurrentNtpTime());
    PrepareReport(feedback_state);

    std::unique_ptr<rtcp::RtcpPacket> packet_bye;
    for (auto it = report_flags_.begin(); it != report_flags_.end();) {
      const uint32_t type = it->first;
      auto builder_it = builders_.find(type);
      it = it->second ? report_flags_.erase(it) : std::next(it);
      if (builder_it == builders_.end()) {
        // A request no builder answers (a report request beside an explicit
        // report, or a kind only a receiver knows) fails the send.
        RTC_LOG(LS_ERROR) << "Could not find builder for packet type " << type;
        return -1;
      }
      std::unique_ptr<rtcp::RtcpPacket> packet = (this->*(builder_it->second))(context);
      if (packet == nullptr) return -1;
      if (type == kRtcpBye) {
        packet_bye = std::move(packet);
      } else {
        container.AppendOwned(std::move(packet));
      }
    }
    if (packet_bye) container.AppendOwned(std::move(packet_bye));

    if (packet_type_counter_observer_ != nullptr) {
      packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(remote_ssrc_,
                                                                   packet_type_counter_);
    }
    max_packet_size = max_packet_size_;
  }
  const size_t bytes_sent = container.SendPackets(max_packet_size);
  return bytes_sent == 0 ? -1 : 0;
}

void RtcpSender::PrepareReport(const FeedbackState& feedback_state) {
  bool generate_report = false;
  if (IsFlagPresent(kRtcpSr) || IsFlagPresent(kRtcpRr)) {
    generate_report = true;
  } else {
    const bool report_requested = ConsumeFlag(kRtcpReport);
    generate_report = method_ == webrtc::RtcpMode::kCompound ||
                      (method_ == webrtc::RtcpMode::kReducedSize && report_requested);
    if (generate_report) SetFlag(sending_ ? kRtcpSr : kRtcpRr, true);
  }

  if (IsFlagPresent(kRtcpSr) || (IsFlagPresent(kRtcpRr) && !cname_.empty())) {
    SetFlag(kRtcpSdes, true);
  }
  if (!generate_report) return;

  if ((!sending_ && xr_send_receiver_reference_time_enabled_) ||
      !feedback_state.last_xr_rtis.empty() || video_bitrate_allocation_) {
    SetFlag(kRtcpAnyXr, true);
  }

  uint32_t min_interval = static_cast<uint32_t>(audio_report_interval_ms_);
  if (!audio_) {
    if (sending_) {
      const uint32_t send_bitrate_kbit = feedback_state.send_bitrate / 1000;
      if (send_bitrate_kbit != 0) min_interval = 360000 / send_bitrate_kbit;
    }
    min_interval = std::min(min_interval, static_cast<uint32_t>(video_report_interval_ms_));
  }
  const uint32_t time_to_next = random_.NextInRange(min_interval >> 1, (min_interval * 3) >> 1);
  ScheduleReport(clock_->TimeInMilliseconds() + time_to_next, false);
}

void RtcpSender::ScheduleReport(int64_t time_ms, bool tell) {
  const bool earlier = time_ms < next_time_to_send_rtcp_;
  next_time_to_send_rtcp_ = time_ms;
  if ((tell || earlier) && report_time_observer_) report_time_observer_();
}

void RtcpSender::SetReportTimeObserver(std::function<void()> observer) {
  rtc::ScopedMutexLock lock(&lock_);
  report_time_observer_ = std::move(observer);
}

std::vector<rtcp::ReportBlock> RtcpSender::CreateReportBlocks(const FeedbackState& feedback_state) {
  std::vector<rtcp::ReportBlock> result;
  if (receive_statistics_ == nullptr) return result;
  result = receive_statistics_->RtcpReportBlocks(kMaxReportBlocks);
  if (!result.empty() &&
      (feedback_state.last_rr_ntp_secs != 0 || feedback_state.last_rr_ntp_frac != 0)) {
    const uint32_t now = CompactNtp(clock_->CurrentNtpTime());
    uint32_t receive_time = feedback_state.last_rr_ntp_secs & 0x0000FFFF;
    receive_time <<= 16;
    receive_time += (feedback_state.last_rr_ntp_frac & 0xffff0000) >> 16;
    const uint32_t delay_since_last_sr = now - receive_time;
    for (rtcp::ReportBlock& block : result) {
      block.SetLastSr(feedback_state.remote_sr);
      block.SetDelayLastSr(delay_since_last_sr);
    }
  }
  return result;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildSR(const RtcpContext& context) {
  // The RTP time now, extrapolated from the last captured frame.
  const uint32_t rtp_rate = audio_ ? 8 : 90;
  const uint32_t rtp_timestamp =
      timestamp_offset_ + last_rtp_timestamp_ +
      static_cast<uint32_t>(clock_->TimeInMilliseconds() - last_frame_capture_time_ms_) * rtp_rate;
  auto report = std::make_unique<rtcp::SenderReport>();
  report->SetSenderSsrc(ssrc_);
  report->SetNtp(context.now_);
  report->SetRtpTimestamp(rtp_timestamp);
  report->SetPacketCount(context.feedback_state_.packets_sent);
  report->SetOctetCount(context.feedback_state_.media_bytes_sent);
  report->SetReportBlocks(CreateReportBlocks(context.feedback_state_));
  return report;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildRR(const RtcpContext& context) {
  auto report = std::make_unique<rtcp::ReceiverReport>();
  report->SetSenderSsrc(ssrc_);
  report->SetReportBlocks(CreateReportBlocks(context.feedback_state_));
  return report;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildSDES(const RtcpContext& /*context*/) {
  // Both limits are enforced by the setters, so every chunk fits.
  auto sdes = std::make_unique<rtcp::Sdes>();
  sdes->AddCName(ssrc_, cname_);
  for (const auto& it : csrc_cnames_) sdes->AddCName(it.first, it.second);
  return sdes;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildPLI(const RtcpContext& /*context*/) {
  auto pli = std::make_unique<rtcp::Pli>();
  pli->SetSenderSsrc(ssrc_);
  pli->SetMediaSsrc(remote_ssrc_);
  ++packet_type_counter_.pli_packets;
  return pli;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildFIR(const RtcpContext& /*context*/) {
  ++sequence_number_fir_;  // wraps from 255 to 0
  auto fir = std::make_unique<rtcp::Fir>();
  fir->SetSenderSsrc(ssrc_);
  fir->AddRequestTo(remote_ssrc_, sequence_number_fir_);
  ++packet_type_counter_.fir_packets;
  return fir;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildREMB(const RtcpContext& /*context*/) {
  auto rembc = std::make_unique<rtcp::Rembc>();
  rembc->SetSenderSsrc(ssrc_);
  for (const auto& entry : remb_bitrates_) {
    rembc->SetBitrate(entry.first, static_cast<uint64_t>(entry.second));
  }
  // Later lists carry only what was set since.
  remb_bitrates_.clear();
  return rembc;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildTMMBR(const RtcpContext& context) {
  if (context.feedback_state_.module == nullptr) return nullptr;
  bool tmmbr_owner = false;
  std::vector<rtcp::TmmbItem> candidates =
      context.feedback_state_.module->BoundingSet(&tmmbr_owner);
  if (!candidates.empty()) {
    for (const rtcp::TmmbItem& candidate : candidates) {
      if (candidate.bitrate_bps() == tmmbr_send_bps_ && candidate.packet_overhead() == 0) {
        return nullptr;  // our request is already in force
      }
    }
    if (!tmmbr_owner) {
      candidates.emplace_back(ssrc_, tmmbr_send_bps_, 0);
      std::vector<rtcp::TmmbItem> bounding = TmmbrHelp::FindBoundingSet(std::move(candidates));
      if (!TmmbrHelp::IsOwner(bounding, ssrc_)) return nullptr;
    }
  }
  if (tmmbr_send_bps_ == 0) return nullptr;
  auto tmmbr = std::make_unique<rtcp::Tmmbr>();
  tmmbr->SetSenderSsrc(ssrc_);
  tmmbr->AddTmmbr(rtcp::TmmbItem(remote_ssrc_, tmmbr_send_bps_, 0));
  return tmmbr;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildTMMBN(const RtcpContext& /*context*/) {
  auto tmmbn = std::make_unique<rtcp::Tmmbn>();
  tmmbn->SetSenderSsrc(ssrc_);
  for (const rtcp::TmmbItem& item : tmmbn_to_send_) {
    if (item.bitrate_bps() > 0) tmmbn->AddTmmbr(item);
  }
  return tmmbn;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildAPP(const RtcpContext& /*context*/) {
  auto app = std::make_unique<rtcp::App>();
  app->SetSsrc(ssrc_);
  app->SetSubType(app_sub_type_);
  app->SetName(app_name_);
  app->SetData(app_data_.data(), app_data_.size());
  return app;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildNACK(const RtcpContext& context) {
  auto nack = std::make_unique<rtcp::Nack>();
  nack->SetSenderSsrc(ssrc_);
  nack->SetMediaSsrc(remote_ssrc_);
  const size_t count = context.nack_size_ > 0 ? static_cast<size_t>(context.nack_size_) : 0;
  if (context.nack_list_ != nullptr) nack->SetPacketIds(context.nack_list_, count);
  for (size_t i = 0; context.nack_list_ != nullptr && i < count; ++i) {
    nack_stats_.ReportRequest(context.nack_list_[i]);
  }
  packet_type_counter_.nack_requests = nack_stats_.requests();
  packet_type_counter_.unique_nack_requests = nack_stats_.unique_requests();
  ++packet_type_counter_.nack_packets;
  return nack;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildBYE(const RtcpContext& /*context*/) {
  auto bye = std::make_unique<rtcp::Bye>();
  bye->SetSenderSsrc(ssrc_);
  bye->SetCsrcs(csrcs_);
  return bye;
}

std::unique_ptr<rtcp::RtcpPacket> RtcpSender::BuildExtendedReports(const RtcpContext& context) {
  auto xr = std::make_unique<rtcp::ExtendedReports>();
  xr->SetSenderSsrc(ssrc_);
  if (!sending_ && xr_send_receiver_reference_time_enabled_) {
    rtcp::Rrtr rrtr;
    rrtr.SetNtp(context.now_.seconds, context.now_.fractions);
    xr->SetRrtr(rrtr);
  }
  for (const rtcp::ReceiveTimeInfo& rti : context.feedback_state_.last_xr_rtis) {
    xr->AddDlrrItem(rti);
  }
  if (video_bitrate_allocation_) {
    rtcp::TargetBitrate target_bitrate;
    for (size_t sl = 0; sl < kMaxSpatialLayers; ++sl) {
      for (size_t tl = 0; tl < kMaxTemporalStreams; ++tl) {
        if (video_bitrate_allocation_->HasLayerBitrate(sl, tl)) {
          target_bitrate.AddTargetBitrate(static_cast<uint8_t>(sl), static_cast<uint8_t>(tl),
                                          video_bitrate_allocation_->LayerBitrate(sl, tl) / 1000);
        }
      }
    }
    xr->SetTargetBitrate(target_bitrate);
    video_bitrate_allocation_.reset();
  }
  if (xr_voip_metric_) {
    rtcp::VoipMetric voip;
    voip.SetMediaSsrc(remote_ssrc_);
    voip.SetVoipMetric(*xr_voip_metric_);
    xr_voip_metric_.reset();
    xr->SetVoipMetric(voip);
  }
  return xr;
}

int32_t RtcpSender::SetRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs) {
  if (bitrate_bps < 0) {
    RTC_LOG(LS_ERROR) << "Negative REMB bitrate " << bitrate_bps << " refused.";
    return -1;
  }
  if (ssrcs.empty()) {
    RTC_LOG(LS_ERROR) << "REMB without an SSRC refused.";
    return -1;
  }
  rtc::ScopedMutexLock lock(&lock_);
  remb_bitrates_[ssrcs.front()] = bitrate_bps;
  SetFlag(kRtcpRemb, false);
  // The estimate should reach the sender at once.
  ScheduleReport(clock_->TimeInMilliseconds(), false);
  return 0;
}

void RtcpSender::UnsetRemb() {
  rtc::ScopedMutexLock lock(&lock_);
  ConsumeFlag(kRtcpRemb, true);
}

bool RtcpSender::Tmmbr() const {
  rtc::ScopedMutexLock lock(&lock_);
  return IsFlagPresent(kRtcpTmmbr);
}

void RtcpSender::SetTmmbrStatus(bool enable) {
  rtc::ScopedMutexLock lock(&lock_);
  if (enable) {
    SetFlag(kRtcpTmmbr, false);
  } else {
    ConsumeFlag(kRtcpTmmbr, true);
  }
}

void RtcpSender::SetTargetBitrate(unsigned int target_bitrate) {
  rtc::ScopedMutexLock lock(&lock_);
  tmmbr_send_bps_ = target_bitrate;
}

void RtcpSender::SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) {
  rtc::ScopedMutexLock lock(&lock_);
  tmmbn_to_send_ = std::move(bounding_set);
  SetFlag(kRtcpTmmbn, true);
}

int32_t RtcpSender::SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                               uint16_t length) {
  if (length % 4 != 0 || sub_type > rtcp::App::kMaxSubType || (data == nullptr && length > 0)) {
    RTC_LOG(LS_ERROR) << "Failed to SetApplicationSpecificData.";
    return -1;
  }
  rtc::ScopedMutexLock lock(&lock_);
  SetFlag(kRtcpApp, true);
  app_sub_type_ = sub_type;
  app_name_ = name;
  app_data_.assign(data, data + length);
  return 0;
}

int32_t RtcpSender::SetRtcpVoipMetrics(const RTCPVoIPMetric* voip_metric) {
  if (voip_metric == nullptr) return -1;
  rtc::ScopedMutexLock lock(&lock_);
  xr_voip_metric_ = *voip_metric;
  SetFlag(kRtcpAnyXr, true);
  return 0;
}

void RtcpSender::SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate) {
  rtc::ScopedMutexLock lock(&lock_);
  video_bitrate_allocation_ = bitrate;
  SetFlag(kRtcpAnyXr, true);
}

void RtcpSender::SetRtcpXrRrtrStatus(bool enable) {
  rtc::ScopedMutexLock lock(&lock_);
  xr_send_receiver_reference_time_enabled_ = enable;
}

bool RtcpSender::RtcpXrRrtrStatus() const {
  rtc::ScopedMutexLock lock(&lock_);
  return xr_send_receiver_reference_time_enabled_;
}

bool RtcpSender::SendStandalone(const rtcp::RtcpPacket& packet, size_t max_packet_size) {
  bool send_failure = false;
  const bool built = packet.Build(max_packet_size, [&](rtc::ArrayView<const uint8_t> buffer) {
    if (transport_ != nullptr && transport_->SendRtcp(buffer.data(), buffer.size())) {
      if (event_log_ != nullptr) {
        event_log_->Log(std::make_unique<LogEventRtcpOut>(buffer.data(), buffer.size()));
      }
    } else {
      send_failure = true;
    }
  });
  return built && !send_failure;
}

bool RtcpSender::SendFeedbackPacket(const rtcp::TransportFeedback& packet) {
  size_t max_packet_size = 0;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (packet.media_ssrc() != remote_ssrc_ || method_ == webrtc::RtcpMode::kOff) return false;
    max_packet_size = max_packet_size_;
  }
  if (!SendStandalone(packet, max_packet_size)) return false;
  rtc::ScopedMutexLock lock(&lock_);
  ++packet_type_counter_.transport_feedback_packets;
  return true;
}

bool RtcpSender::SendRemoteFeedback(uint16_t id, const std::vector<uint8_t>& payload) {
  return SendRemoteFeedbackMessage(id, kRemoteFeedbackType, payload);
}

bool RtcpSender::SendRemoteFeedbackMessage(uint16_t id, uint8_t type,
                                           const std::vector<uint8_t>& payload) {
  uint32_t remote_ssrc = 0;
  size_t max_packet_size = 0;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (method_ == webrtc::RtcpMode::kOff) return false;
    remote_ssrc = remote_ssrc_;
    max_packet_size = max_packet_size_;
  }
  rtcp::RemoteFeedbackMessage message;
  message.SetSenderSsrc(0);
  message.SetMediaSsrc(remote_ssrc);
  message.SetValue(0);
  message.SetId(id);
  message.SetType(type);
  if (!message.SetData(payload)) return false;
  return SendStandalone(message, max_packet_size);
}

bool RtcpSender::SendQovixFeedback(std::string data) {
  uint32_t ssrc = 0;
  uint32_t remote_ssrc = 0;
  size_t max_packet_size = 0;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (method_ == webrtc::RtcpMode::kOff) return false;
    ssrc = ssrc_;
    remote_ssrc = remote_ssrc_;
    max_packet_size = max_packet_size_;
  }
  rtcp::QovixFeedbackMessage message;
  message.SetSenderSsrc(ssrc);
  message.SetMediaSsrc(remote_ssrc);
  message.SetData(std::move(data));
  return SendStandalone(message, max_packet_size);
}

void RtcpSender::SetFlag(uint32_t type, bool is_volatile) {
  if (type & kRtcpAnyXr) type = kRtcpAnyXr;
  report_flags_.emplace(type, is_volatile);  // an existing entry stays as it is
}

bool RtcpSender::IsFlagPresent(uint32_t type) const { return report_flags_.count(type) > 0; }

bool RtcpSender::ConsumeFlag(uint32_t type, bool forced) {
  auto it = report_flags_.find(type);
  if (it == report_flags_.end()) return false;
  if (it->second || forced) report_flags_.erase(it);
  return true;
}

bool RtcpSender::AllVolatileFlagsConsumed() const {
  for (const auto& flag : report_flags_) {
    if (flag.second) return false;
  }
  return true;
}

}  // namespace webrtc
