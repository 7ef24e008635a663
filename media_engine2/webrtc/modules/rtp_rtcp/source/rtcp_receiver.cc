#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rapid_resync_request.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbn.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/sequence_number_util.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/tmmbr_help.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr int64_t kSkippedBlocksWarningIntervalMs = 10000;
constexpr int64_t kFirMinIntervalMs = 17;
constexpr size_t kMaxDlrrItemsPerCall = 50;

}  // namespace

int64_t CompactNtpRttToMs(uint32_t compact_ntp_interval) {
  // A negative interval (clock skew or a forged report) still counts as a
  // measurement, just the smallest one.
  if (compact_ntp_interval > 0x80000000u) return 1;
  int64_t ms = (static_cast<int64_t>(compact_ntp_interval) * 1000 + (1 << 15)) >> 16;
  return std::max<int64_t>(ms, 1);
}

void RtcpNackStats::ReportRequest(uint16_t sequence_number) {
  if (requests_ == 0 || IsNewerSequenceNumber(sequence_number, max_sequence_number_)) {
    max_sequence_number_ = sequence_number;
    ++unique_requests_;
  }
  ++requests_;
}

void RtcpNackStats::ReportRequests(const uint16_t* sequence_numbers, size_t count) {
  // Kept in locals through the loop, which the stores of a caller's list
  // could otherwise force back to memory after every number.
  uint16_t max_sequence_number = max_sequence_number_;
  uint32_t unique_requests = unique_requests_;
  bool first = requests_ == 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t sequence_number = sequence_numbers[i];
    if (first || IsNewerSequenceNumber(sequence_number, max_sequence_number)) {
      max_sequence_number = sequence_number;
      ++unique_requests;
      first = false;
    }
  }
  max_sequence_number_ = max_sequence_number;
  unique_requests_ = unique_requests;
  requests_ += static_cast<uint32_t>(count);
}

struct RtcpReceiver::PacketInformation {
  // Back to the state of a fresh one; the lists keep their room.
  void Reset() {
    packet_type_flags = 0;
    remote_ssrc = 0;
    main_ssrc = 0;
    now_ms = 0;
    nack_sequence_numbers.clear();
    report_blocks.clear();
    rtt_ms = 0;
    receiver_estimated_max_bitrate_bps = 0;
    transport_feedback_is_ours = false;
    target_bitrate_allocation.reset();
    qovix_feedback.clear();
    qovix_feedback_sender = 0;
  }

  uint32_t packet_type_flags = 0;
  uint32_t remote_ssrc = 0;
  // Ours, and the time, as they were while the packet was parsed.
  uint32_t main_ssrc = 0;
  int64_t now_ms = 0;
  std::vector<uint16_t> nack_sequence_numbers;
  ReportBlockList report_blocks;
  int64_t rtt_ms = 0;
  uint32_t receiver_estimated_max_bitrate_bps = 0;
  // The last feedback block that parsed (kRtcpTransportFeedback set), read
  // in place: a refused later one leaves it as it is. Both point into the
  // packet being handled.
  rtcp::CommonHeader transport_feedback_block;
  rtcp::TransportFeedbackView transport_feedback;
  // Whether its media SSRC is one of ours, decided while parsing.
  bool transport_feedback_is_ours = false;
  // Where it is decoded for an observer that takes no view; kept between
  // packets for its room.
  std::unique_ptr<rtcp::TransportFeedback> decoded_feedback;
  absl::optional<VideoBitrateAllocation> target_bitrate_allocation;
  std::string qovix_feedback;
  uint32_t qovix_feedback_sender = 0;
};

RtcpReceiver::RtcpReceiver(Clock* clock, bool receiver_only,
                           RtcpPacketTypeCounterObserver* packet_type_counter_observer,
                           RtcpBandwidthObserver* bandwidth_observer,
                           RtcpIntraFrameObserver* intra_frame_observer,
                           TransportFeedbackObserver* transport_feedback_observer,
                           VideoBitrateAllocationObserver* bitrate_allocation_observer,
                           ModuleRtpRtcp* owner)
    : clock_(clock),
      receiver_only_(receiver_only),
      owner_(owner),
      bandwidth_observer_(bandwidth_observer),
      intra_frame_observer_(intra_frame_observer),
      transport_feedback_observer_(transport_feedback_observer),
      bitrate_allocation_observer_(bitrate_allocation_observer),
      packet_type_counter_observer_(packet_type_counter_observer),
      last_skipped_blocks_warning_ms_(clock->TimeInMilliseconds()) {}

RtcpReceiver::~RtcpReceiver() = default;

namespace {

// A thread's packet scratch, shared by every receiver the thread feeds;
// `in_use` while a packet is being handled.
template <typename Info>
struct ThreadScratch {
  std::unique_ptr<Info> info;
  bool in_use = false;
};

template <typename Info>
ThreadScratch<Info>& ThisThreadScratch() {
  static thread_local ThreadScratch<Info> scratch;
  return scratch;
}

}  // namespace

RtcpReceiver::PacketInformation* RtcpReceiver::TakePacketInformation() {
  ThreadScratch<PacketInformation>& scratch = ThisThreadScratch<PacketInformation>();
  if (scratch.in_use) return new PacketInformation();  // an observer fed another packet
  if (scratch.info == nullptr) scratch.info = std::make_unique<PacketInformation>();
  scratch.in_use = true;
  return scratch.info.get();
}

void RtcpReceiver::ReturnPacketInformation(PacketInformation* info) {
  ThreadScratch<PacketInformation>& scratch = ThisThreadScratch<PacketInformation>();
  if (info != scratch.info.get()) {
    delete info;
    return;
  }
  info->Reset();
  scratch.in_use = false;
}

void RtcpReceiver::IncomingPacket(const uint8_t* packet, size_t packet_size) {
  if (packet == nullptr || packet_size == 0) {
    RTC_LOG(LS_WARNING) << "Incoming empty RTCP packet";
    return;
  }
  PacketInformation* packet_information = TakePacketInformation();
  if (ParseCompoundPacket(packet, packet + packet_size, packet_information)) {
    TriggerCallbacksFromRtcpPacket(*packet_information);
  }
  ReturnPacketInformation(packet_information);
}

bool RtcpReceiver::ParseCompoundPacket(const uint8_t* begin, const uint8_t* end,
                                       PacketInformation* packet_information) {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  // One reading of the clock serves every block of the packet.
  packet_information->now_ms = clock_->TimeInMilliseconds();
  packet_information->main_ssrc = main_ssrc_;
  rtcp::CommonHeader block;
  for (const uint8_t* next = begin; next != end; next = block.NextPacket()) {
    // The header checks the block's length against what remains, so no
    // handler can read past the buffer.
    const size_t remaining = static_cast<size_t>(end - next);
    if (!block.Parse(next, remaining)) {
      if (next == begin) {
        RTC_LOG(LS_WARNING) << "Incoming invalid RTCP packet";
        return false;
      }
      SkipBlock();
      break;
    }
    if (packet_type_counter_.first_packet_time_ms == -1) {
      packet_type_counter_.first_packet_time_ms = packet_information->now_ms;
    }
    // The blocks of a usual compound by direct tests first, which predict
    // better than the jump through the type's table; the rest by type.
    const uint8_t type = block.type();
    if (type == rtcp::ReceiverReport::kPacketType) {
      HandleReceiverReport(block, packet_information);
    } else if (type == rtcp::Sdes::kPacketType) {
      HandleSdes(block, packet_information);
    } else if (type == rtcp::Rtpfb::kPacketType &&
               block.fmt() == rtcp::Nack::kFeedbackMessageType) {
      HandleNack(block, packet_information);
    } else if (type == rtcp::Rtpfb::kPacketType &&
               block.fmt() == rtcp::TransportFeedback::kFeedbackMessageType) {
      HandleTransportFeedback(block, packet_information);
    } else {
      HandleBlock(block, packet_information);
    }
  }

  if (packet_type_counter_observer_ != nullptr) {
    packet_type_counter_observer_->RtcpPacketTypesCounterUpdated(main_ssrc_, packet_type_counter_);
  }

  const int64_t now_ms = packet_information->now_ms;
  if (now_ms - last_skipped_blocks_warning_ms_ >= kSkippedBlocksWarningIntervalMs &&
      num_skipped_blocks_ > 0) {
    last_skipped_blocks_warning_ms_ = now_ms;
    RTC_LOG(LS_WARNING) << num_skipped_blocks_
                        << " RTCP blocks were skipped due to being malformed or of "
                           "unrecognized/unsupported type, during the past "
                        << kSkippedBlocksWarningIntervalMs / 1000 << " second period.";
  }
  return true;
}

void RtcpReceiver::HandleBlock(const rtcp::CommonHeader& block,
                               PacketInformation* packet_information) {
  switch (block.type()) {
    case rtcp::SenderReport::kPacketType:
      HandleSenderReport(block, packet_information);
      break;
    case rtcp::ReceiverReport::kPacketType:
      HandleReceiverReport(block, packet_information);
      break;
    case rtcp::Sdes::kPacketType:
      HandleSdes(block, packet_information);
      break;
    case rtcp::Bye::kPacketType:
      HandleBye(block);
      break;
    case rtcp::ExtendedReports::kPacketType:
      HandleXr(block, packet_information);
      break;
    case rtcp::Rtpfb::kPacketType:
      switch (block.fmt()) {
        case rtcp::Nack::kFeedbackMessageType:
          HandleNack(block, packet_information);
          break;
        case rtcp::Tmmbr::kFeedbackMessageType:
          HandleTmmbr(block, packet_information);
          break;
        case rtcp::Tmmbn::kFeedbackMessageType:
          HandleTmmbn(block, packet_information);
          break;
        case rtcp::RapidResyncRequest::kFeedbackMessageType: {
          rtcp::RapidResyncRequest request;
          if (request.Parse(block)) {
            packet_information->packet_type_flags |= kRtcpSrReq;
          } else {
            SkipBlock();
          }
          break;
        }
        case rtcp::TransportFeedback::kFeedbackMessageType:
          HandleTransportFeedback(block, packet_information);
          break;
        default:
          SkipBlock();
          break;
      }
      break;
    case rtcp::Psfb::kPacketType:
      switch (block.fmt()) {
        case rtcp::Pli::kFeedbackMessageType:
          HandlePli(block, packet_information);
          break;
        case rtcp::Fir::kFeedbackMessageType:
          HandleFir(block, packet_information);
          break;
        case rtcp::Remb::kFeedbackMessageType:
          HandlePsfbApp(block, packet_information);
          break;
        case rtcp::QovixFeedbackMessage::kFeedbackMessageType:
          HandleQovixFeedback(block, packet_information);
          break;
        default:
          SkipBlock();
          break;
      }
      break;
    default:
      SkipBlock();
      break;
  }
}

void RtcpReceiver::HandleSenderReport(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::SenderReportView sender_report;
  if (!sender_report.Parse(block)) {
    SkipBlock();
    return;
  }
  const uint32_t remote_ssrc = sender_report.sender_ssrc();
  info->remote_ssrc = remote_ssrc;
  if (TmmbrInformation* tmmbr_info = tmmbr_infos_.Find(remote_ssrc)) {
    tmmbr_info->last_time_received_ms = info->now_ms;
  }
  if (remote_ssrc_ == remote_ssrc) {
    info->packet_type_flags |= kRtcpSr;
    remote_sender_ntp_time_ = sender_report.ntp();
    remote_sender_rtp_time_ = sender_report.rtp_timestamp();
    last_received_sr_ntp_ = clock_->CurrentNtpTime();
  } else {
    // A sender report of another stream only tells us how ours is received.
    info->packet_type_flags |= kRtcpRr;
  }
  for (size_t i = 0; i < sender_report.report_block_count(); ++i) {
    // Blocks about other streams (a conference's other senders) are not
    // ours to act on, nor to read.
    if (!IsRegistered(sender_report.report_block_source_ssrc(i))) continue;
    HandleReportBlock(sender_report.report_block(i), info, remote_ssrc);
  }
}

void RtcpReceiver::HandleReceiverReport(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::ReceiverReportView receiver_report;
  if (!receiver_report.Parse(block)) {
    SkipBlock();
    return;
  }
  const uint32_t remote_ssrc = receiver_report.sender_ssrc();
  info->remote_ssrc = remote_ssrc;
  if (TmmbrInformation* tmmbr_info = tmmbr_infos_.Find(remote_ssrc)) {
    tmmbr_info->last_time_received_ms = info->now_ms;
  }
  info->packet_type_flags |= kRtcpRr;
  for (size_t i = 0; i < receiver_report.report_block_count(); ++i) {
    // Blocks about other streams (a conference's other senders) are not
    // ours to act on, nor to read.
    if (!IsRegistered(receiver_report.report_block_source_ssrc(i))) continue;
    HandleReportBlock(receiver_report.report_block(i), info, remote_ssrc);
  }
}

void RtcpReceiver::HandleReportBlock(const rtcp::ReportBlock& report_block, PacketInformation* info,
                                     uint32_t remote_ssrc) {
  const int64_t now_ms = info->now_ms;
  last_received_rb_ms_ = now_ms;

  auto source_it = received_report_blocks_.find(report_block.source_ssrc());
  if (source_it == received_report_blocks_.end()) {
    source_it = received_report_blocks_
                    .emplace(report_block.source_ssrc(),
                             CappedSsrcMap<ReportBlockWithRtt>(kMaxRemoteSsrcEntries))
                    .first;
  }
  ReportBlockWithRtt* entry = &source_it->second.GetOrCreate(remote_ssrc);
  entry->report_block.sender_ssrc = remote_ssrc;
  entry->report_block.source_ssrc = report_block.source_ssrc();
  entry->report_block.fraction_lost = report_block.fraction_lost();
  entry->report_block.packets_lost = report_block.cumulative_lost();
  if (report_block.extended_high_seq_num() > entry->report_block.extended_highest_sequence_number) {
    last_increased_sequence_number_ms_ = now_ms;
  }
  entry->report_block.extended_highest_sequence_number = report_block.extended_high_seq_num();
  entry->report_block.jitter = report_block.jitter();
  entry->report_block.delay_since_last_sender_report = report_block.delay_since_last_sr();
  entry->report_block.last_sender_report_timestamp = report_block.last_sr();

  const uint32_t send_time_ntp = report_block.last_sr();
  if (!receiver_only_ && send_time_ntp != 0) {
    const uint32_t delay_ntp = report_block.delay_since_last_sr();
    const uint32_t receive_time_ntp = CompactNtp(clock_->CurrentNtpTime());
    const uint32_t rtt_ntp = receive_time_ntp - delay_ntp - send_time_ntp;
    const int64_t rtt_ms = CompactNtpRttToMs(rtt_ntp);
    if (rtt_ms > entry->max_rtt_ms) entry->max_rtt_ms = rtt_ms;
    if (entry->num_rtts == 0 || rtt_ms < entry->min_rtt_ms) entry->min_rtt_ms = rtt_ms;
    entry->last_rtt_ms = rtt_ms;
    entry->sum_rtt_ms += rtt_ms;
    ++entry->num_rtts;
    info->rtt_ms = rtt_ms;
  }
  info->report_blocks.push_back(entry->report_block);
}

void RtcpReceiver::HandleSdes(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::SdesView sdes;
  if (!sdes.Parse(block)) {
    SkipBlock();
    return;
  }
  for (size_t i = 0; i < sdes.chunk_count(); ++i) {
    const rtcp::SdesView::Chunk& chunk = sdes.chunk(i);
    std::string& cname = received_cnames_.GetOrCreate(chunk.ssrc);
    // A peer repeats its name in every compound: usually nothing to copy.
    if (cname.size() != chunk.cname_length ||
        std::memcmp(cname.data(), chunk.cname, chunk.cname_length) != 0) {
      cname.assign(chunk.cname, chunk.cname_length);
    }
    if (!has_stats_callback_.load(std::memory_order_acquire)) continue;
    rtc::ScopedMutexLock lock(&feedbacks_lock_);
    if (stats_callback_ != nullptr) stats_callback_->CNameChanged(cname.c_str(), chunk.ssrc);
  }
  info->packet_type_flags |= kRtcpSdes;
}

void RtcpReceiver::HandleBye(const rtcp::CommonHeader& block) {
  rtcp::Bye bye;
  if (!bye.Parse(block)) {
    SkipBlock();
    return;
  }
  const uint32_t sender = bye.sender_ssrc();
  for (auto& source : received_report_blocks_) source.second.Erase(sender);
  if (TmmbrInformation* tmmbr_info = tmmbr_infos_.Find(sender)) {
    tmmbr_info->ready_for_delete = true;
  }
  last_fir_.Erase(sender);
  received_cnames_.Erase(sender);
  auto rrtr_it = received_rrtrs_ssrc_it_.find(sender);
  if (rrtr_it != received_rrtrs_ssrc_it_.end()) {
    received_rrtrs_.erase(rrtr_it->second);
    received_rrtrs_ssrc_it_.erase(rrtr_it);
  }
  xr_rr_rtt_ms_ = 0;
}

void RtcpReceiver::HandleXr(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::ExtendedReports xr;
  if (!xr.Parse(block)) {
    SkipBlock();
    return;
  }
  if (xr.rrtr()) {
    HandleXrReceiveReferenceTime(xr.sender_ssrc(), xr.rrtr()->ntp_seconds(),
                                 xr.rrtr()->ntp_fractions());
  }
  for (const rtcp::ReceiveTimeInfo& item : xr.dlrr().sub_blocks()) HandleXrDlrrItem(item);

  if (xr.target_bitrate() && xr.sender_ssrc() == remote_ssrc_) {
    VideoBitrateAllocation allocation;
    for (const auto& item : xr.target_bitrate()->GetTargetBitrates()) {
      if (item.spatial_layer >= kMaxSpatialLayers || item.temporal_layer >= kMaxTemporalStreams) {
        RTC_LOG(LS_WARNING) << "Invalid layer in XR target bitrate pack: spatial index "
                            << static_cast<int>(item.spatial_layer) << ", temporal index "
                            << static_cast<int>(item.temporal_layer) << ", dropping.";
        continue;
      }
      allocation.SetLayerBitrate(item.spatial_layer, item.temporal_layer,
                                 item.target_bitrate_kbps * 1000);
    }
    info->target_bitrate_allocation = allocation;
  }
}

void RtcpReceiver::HandleXrReceiveReferenceTime(uint32_t sender_ssrc, uint32_t ntp_seconds,
                                                uint32_t ntp_fractions) {
  NtpTime remote;
  remote.seconds = ntp_seconds;
  remote.fractions = ntp_fractions;
  const uint32_t received_remote_mid_ntp_time = CompactNtp(remote);
  const uint32_t local_receive_mid_ntp_time = CompactNtp(clock_->CurrentNtpTime());

  auto it = received_rrtrs_ssrc_it_.find(sender_ssrc);
  if (it != received_rrtrs_ssrc_it_.end()) {
    it->second->received_remote_mid_ntp_time = received_remote_mid_ntp_time;
    it->second->local_receive_mid_ntp_time = local_receive_mid_ntp_time;
    return;
  }
  if (received_rrtrs_.size() < kMaxStoredRrtrs) {
    received_rrtrs_.push_back(
        {sender_ssrc, received_remote_mid_ntp_time, local_receive_mid_ntp_time});
    received_rrtrs_ssrc_it_[sender_ssrc] = std::prev(received_rrtrs_.end());
  } else {
    RTC_LOG(LS_WARNING) << "Discarding received RRTR for ssrc " << sender_ssrc
                        << ", reached maximum number of stored RRTRs.";
  }
}

void RtcpReceiver::HandleXrDlrrItem(const rtcp::ReceiveTimeInfo& item) {
  if (!IsRegistered(item.ssrc)) return;
  if (!xr_rrtr_status_) return;
  const uint32_t send_time_ntp = item.last_rr;
  if (send_time_ntp == 0) return;
  const uint32_t now_ntp = CompactNtp(clock_->CurrentNtpTime());
  xr_rr_rtt_ms_ = CompactNtpRttToMs(now_ntp - item.delay_since_last_rr - send_time_ntp);
}

void RtcpReceiver::HandleNack(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::NackView nack;
  if (!nack.Parse(block)) {
    SkipBlock();
    return;
  }
  if (receiver_only_ || main_ssrc_ != nack.media_ssrc()) return;
  // The numbers are listed, then counted and filed into the loss
  // statistics, each in one tight pass.
  std::vector<uint16_t>& numbers = info->nack_sequence_numbers;
  const size_t before = numbers.size();
  nack.ForEachPacketId([&numbers](uint16_t packet_id) { numbers.push_back(packet_id); });
  const uint16_t* const added = numbers.data() + before;
  const size_t count = numbers.size() - before;
  nack_stats_.ReportRequests(added, count);
  send_loss_stats_.AddLostPackets(added, count);
  info->packet_type_flags |= kRtcpNack;
  ++packet_type_counter_.nack_packets;
  packet_type_counter_.nack_requests = nack_stats_.requests();
  packet_type_counter_.unique_nack_requests = nack_stats_.unique_requests();
}

RtcpReceiver::TmmbrInformation* RtcpReceiver::FindOrCreateTmmbrInfo(uint32_t remote_ssrc) {
  return &tmmbr_infos_.GetOrCreate(remote_ssrc);
}

void RtcpReceiver::HandleTmmbr(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Tmmbr tmmbr;
  if (!tmmbr.Parse(block)) {
    SkipBlock();
    return;
  }
  const uint32_t sender_ssrc = tmmbr.sender_ssrc();
  const uint32_t requesting_ssrc = tmmbr.media_ssrc() != 0 ? tmmbr.media_ssrc() : sender_ssrc;
  for (const rtcp::TmmbItem& request : tmmbr.requests()) {
    if (request.ssrc() != main_ssrc_ || request.bitrate_bps() == 0) continue;
    TmmbrInformation* tmmbr_info = FindOrCreateTmmbrInfo(sender_ssrc);
    const int64_t now_ms = info->now_ms;
    tmmbr_info->last_time_received_ms = now_ms;
    TmmbrInformation::TimedTmmbrItem& entry = tmmbr_info->tmmbr.GetOrCreate(requesting_ssrc);
    entry.tmmbr_item =
        rtcp::TmmbItem(requesting_ssrc, request.bitrate_bps(), request.packet_overhead());
    entry.last_updated_ms = now_ms;
    info->packet_type_flags |= kRtcpTmmbr;
    break;
  }
}

void RtcpReceiver::HandleTmmbn(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Tmmbn tmmbn;
  if (!tmmbn.Parse(block)) {
    SkipBlock();
    return;
  }
  TmmbrInformation* tmmbr_info = FindOrCreateTmmbrInfo(tmmbn.sender_ssrc());
  tmmbr_info->last_time_received_ms = info->now_ms;
  info->packet_type_flags |= kRtcpTmmbn;
  tmmbr_info->tmmbn = tmmbn.requests();
}

void RtcpReceiver::HandleFir(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Fir fir;
  if (!fir.Parse(block)) {
    SkipBlock();
    return;
  }
  for (const rtcp::Fir::Request& request : fir.requests()) {
    if (request.ssrc != main_ssrc_) continue;
    ++packet_type_counter_.fir_packets;
    const int64_t now_ms = info->now_ms;
    LastFirStatus* last_fir = last_fir_.Find(fir.sender_ssrc());
    if (last_fir == nullptr) {
      LastFirStatus& created = last_fir_.GetOrCreate(fir.sender_ssrc());
      created.request_ms = now_ms;
      created.sequence_number = request.seq_nr;
      info->packet_type_flags |= kRtcpFir;
      continue;
    }
    if (last_fir->sequence_number == request.seq_nr) continue;
    // A new number so soon after the last is a repeat of the same request.
    if (now_ms - last_fir->request_ms < kFirMinIntervalMs) continue;
    last_fir->request_ms = now_ms;
    last_fir->sequence_number = request.seq_nr;
    info->packet_type_flags |= kRtcpFir;
  }
}

void RtcpReceiver::HandlePli(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::Pli pli;
  if (!pli.Parse(block)) {
    SkipBlock();
    return;
  }
  if (main_ssrc_ == pli.media_ssrc()) {
    ++packet_type_counter_.pli_packets;
    info->packet_type_flags |= kRtcpPli;
  }
}

void RtcpReceiver::HandlePsfbApp(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::RembView remb;
  if (!remb.Parse(block)) {
    SkipBlock();
    return;
  }
  info->packet_type_flags |= kRtcpRemb;
  info->receiver_estimated_max_bitrate_bps = static_cast<uint32_t>(remb.bitrate_bps());
}

void RtcpReceiver::HandleTransportFeedback(const rtcp::CommonHeader& block,
                                           PacketInformation* info) {
  rtcp::TransportFeedbackView feedback;
  if (!feedback.Parse(block)) {
    SkipBlock();
    return;
  }
  if (feedback.media_ssrc() == main_ssrc_) ++packet_type_counter_.transport_feedback_packets;
  info->packet_type_flags |= kRtcpTransportFeedback;
  info->transport_feedback_is_ours =
      feedback.media_ssrc() == main_ssrc_ || IsRegistered(feedback.media_ssrc());
  info->transport_feedback_block = block;
  info->transport_feedback = feedback;
}

void RtcpReceiver::HandleQovixFeedback(const rtcp::CommonHeader& block, PacketInformation* info) {
  rtcp::QovixFeedbackMessage message;
  if (!message.Parse(block)) {
    SkipBlock();
    return;
  }
  info->packet_type_flags |= kRtcpQovixFeedback;
  info->qovix_feedback_sender = message.sender_ssrc();
  info->qovix_feedback = message.TakeData();
}

void RtcpReceiver::TriggerCallbacksFromRtcpPacket(PacketInformation& packet_information) {
  if (packet_information.packet_type_flags & kRtcpTmmbr) NotifyTmmbrUpdated();

  const uint32_t main_ssrc = packet_information.main_ssrc;

  if (!receiver_only_ && owner_ != nullptr) {
    if (packet_information.packet_type_flags & kRtcpSrReq) owner_->OnRequestSendReport();
    if ((packet_information.packet_type_flags & kRtcpNack) &&
        !packet_information.nack_sequence_numbers.empty()) {
      RTC_LOG(LS_VERBOSE) << "Incoming NACK length: "
                          << packet_information.nack_sequence_numbers.size();
      owner_->OnReceivedNack(packet_information.nack_sequence_numbers);
    }
  }

  if (intra_frame_observer_ != nullptr &&
      (packet_information.packet_type_flags & (kRtcpPli | kRtcpFir))) {
    if (packet_information.packet_type_flags & kRtcpPli) {
      RTC_LOG(LS_VERBOSE) << "Incoming PLI from SSRC " << packet_information.remote_ssrc;
    } else {
      RTC_LOG(LS_VERBOSE) << "Incoming FIR from SSRC " << packet_information.remote_ssrc;
    }
    intra_frame_observer_->OnReceivedIntraFrameRequest(main_ssrc);
  }

  if (bandwidth_observer_ != nullptr) {
    if (packet_information.packet_type_flags & kRtcpRemb) {
      RTC_LOG(LS_VERBOSE) << "Incoming REMB: "
                          << packet_information.receiver_estimated_max_bitrate_bps;
      bandwidth_observer_->OnReceivedEstimatedBitrate(
          packet_information.receiver_estimated_max_bitrate_bps);
    }
    if (packet_information.packet_type_flags & (kRtcpSr | kRtcpRr)) {
      bandwidth_observer_->OnReceivedRtcpReceiverReport(packet_information.report_blocks,
                                                        packet_information.rtt_ms,
                                                        clock_->TimeInMilliseconds());
    }
  }

  if ((packet_information.packet_type_flags & (kRtcpSr | kRtcpRr)) && owner_ != nullptr) {
    owner_->OnReceivedRtcpReportBlocks(packet_information.report_blocks);
  }

  if (transport_feedback_observer_ != nullptr) {
    if ((packet_information.packet_type_flags & kRtcpTransportFeedback) &&
        packet_information.transport_feedback_is_ours) {
      if (transport_feedback_observer_->TakesTransportFeedbackView()) {
        transport_feedback_observer_->OnTransportFeedbackView(
            packet_information.transport_feedback);
      } else {
        // The view's checks are the decoder's, so this parse succeeds.
        if (packet_information.decoded_feedback == nullptr) {
          packet_information.decoded_feedback = std::make_unique<rtcp::TransportFeedback>();
        }
        rtcp::TransportFeedback& decoded = *packet_information.decoded_feedback;
        if (decoded.Parse(packet_information.transport_feedback_block)) {
          transport_feedback_observer_->OnTransportFeedback(decoded);
        }
      }
    }
    if (packet_information.packet_type_flags & kRtcpQovixFeedback) {
      transport_feedback_observer_->OnQovixFeedbackMessageFrom(
          packet_information.qovix_feedback_sender, packet_information.qovix_feedback);
    }
  }

  if (bitrate_allocation_observer_ != nullptr && packet_information.target_bitrate_allocation) {
    bitrate_allocation_observer_->OnBitrateAllocationUpdated(
        *packet_information.target_bitrate_allocation);
  }

  if (!receiver_only_ && !packet_information.report_blocks.empty() &&
      has_stats_callback_.load(std::memory_order_acquire)) {
    rtc::ScopedMutexLock lock(&feedbacks_lock_);
    if (stats_callback_ != nullptr) {
      for (const RtcpReportBlock& report_block : packet_information.report_blocks) {
        RtcpStatistics stats;
        stats.fraction_lost = report_block.fraction_lost;
        stats.packets_lost = report_block.packets_lost;
        stats.extended_highest_sequence_number = report_block.extended_highest_sequence_number;
        stats.jitter = report_block.jitter;
        stats_callback_->StatisticsUpdated(stats, report_block.source_ssrc);
      }
    }
  }
}

void RtcpReceiver::SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs) {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  main_ssrc_ = main_ssrc;
  registered_ssrcs_.assign(registered_ssrcs.begin(), registered_ssrcs.end());  // sorted
  // Report blocks are kept only for our own SSRCs; drop the ones about
  // SSRCs we no longer send.
  for (auto it = received_report_blocks_.begin(); it != received_report_blocks_.end();) {
    it = IsRegistered(it->first) ? std::next(it) : received_report_blocks_.erase(it);
  }
}

void RtcpReceiver::SetRemoteSsrc(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  last_received_sr_ntp_ = NtpTime();
  remote_ssrc_ = ssrc;
}

uint32_t RtcpReceiver::RemoteSsrc() const {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  return remote_ssrc_;
}

bool RtcpReceiver::Ntp(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                       uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                       uint32_t* rtcp_timestamp) const {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  if (last_received_sr_ntp_.seconds == 0 && last_received_sr_ntp_.fractions == 0) return false;
  if (received_ntp_secs != nullptr) *received_ntp_secs = remote_sender_ntp_time_.seconds;
  if (received_ntp_frac != nullptr) *received_ntp_frac = remote_sender_ntp_time_.fractions;
  if (rtcp_arrival_time_secs != nullptr) *rtcp_arrival_time_secs = last_received_sr_ntp_.seconds;
  if (rtcp_arrival_time_frac != nullptr) *rtcp_arrival_time_frac = last_received_sr_ntp_.fractions;
  if (rtcp_timestamp != nullptr) *rtcp_timestamp = remote_sender_rtp_time_;
  return true;
}

int64_t RtcpReceiver::LastReceivedReportBlockMs() const {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  return last_received_rb_ms_;
}

int32_t RtcpReceiver::Rtt(uint32_t remote_ssrc, int64_t* last_rtt_ms, int64_t* avg_rtt_ms,
                          int64_t* min_rtt_ms, int64_t* max_rtt_ms) const {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  auto source_it = received_report_blocks_.find(main_ssrc_);
  if (source_it == received_report_blocks_.end()) return -1;
  const ReportBlockWithRtt* entry = source_it->second.Peek(remote_ssrc);
  if (entry == nullptr || entry->num_rtts == 0) return -1;
  if (last_rtt_ms != nullptr) *last_rtt_ms = entry->last_rtt_ms;
  if (avg_rtt_ms != nullptr) *avg_rtt_ms = entry->sum_rtt_ms / entry->num_rtts;
  if (min_rtt_ms != nullptr) *min_rtt_ms = entry->min_rtt_ms;
  if (max_rtt_ms != nullptr) *max_rtt_ms = entry->max_rtt_ms;
  return 0;
}

int32_t RtcpReceiver::StatisticsReceived(std::vector<RtcpReportBlock>* receive_blocks) const {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  for (const auto& source : received_report_blocks_) {
    for (const auto& reporter : source.second) {
      receive_blocks->push_back(reporter.second.value.report_block);
    }
  }
  return 0;
}

std::vector<rtcp::ReceiveTimeInfo> RtcpReceiver::ConsumeReceivedXrReferenceTimeInfo() {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  const size_t count = std::min(received_rrtrs_.size(), kMaxDlrrItemsPerCall);
  std::vector<rtcp::ReceiveTimeInfo> items;
  items.reserve(count);
  const uint32_t now_ntp = CompactNtp(clock_->CurrentNtpTime());
  for (size_t i = 0; i < count; ++i) {
    const RrtrInformation& rrtr = received_rrtrs_.front();
    items.emplace_back(rrtr.ssrc, rrtr.received_remote_mid_ntp_time,
                       now_ntp - rrtr.local_receive_mid_ntp_time);
    received_rrtrs_ssrc_it_.erase(rrtr.ssrc);
    received_rrtrs_.pop_front();
  }
  return items;
}

void RtcpReceiver::SetRtcpXrRrtrStatus(bool enable) {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  xr_rrtr_status_ = enable;
}

bool RtcpReceiver::GetAndResetXrRrRtt(int64_t* rtt_ms) {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  if (xr_rr_rtt_ms_ == 0) return false;
  *rtt_ms = xr_rr_rtt_ms_;
  xr_rr_rtt_ms_ = 0;
  return true;
}

bool RtcpReceiver::RtcpRrTimeout(int64_t rtcp_interval_ms) {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  if (last_received_rb_ms_ == 0) return false;
  if (clock_->TimeInMilliseconds() > last_received_rb_ms_ + 3 * rtcp_interval_ms) {
    last_received_rb_ms_ = 0;  // report the time-out once
    return true;
  }
  return false;
}

bool RtcpReceiver::RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms) {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  if (last_increased_sequence_number_ms_ == 0) return false;
  if (clock_->TimeInMilliseconds() > last_increased_sequence_number_ms_ + 3 * rtcp_interval_ms) {
    last_increased_sequence_number_ms_ = 0;
    return true;
  }
  return false;
}

bool RtcpReceiver::UpdateTmmbrTimers() {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  const int64_t timeout_ms = clock_->TimeInMilliseconds() - kTmmbrTimeoutMs;
  if (oldest_tmmbr_info_ms_ >= timeout_ms) return false;

  bool update_bounding_set = false;
  oldest_tmmbr_info_ms_ = -1;
  for (auto it = tmmbr_infos_.begin(); it != tmmbr_infos_.end();) {
    TmmbrInformation& tmmbr_info = it->second.value;
    if (tmmbr_info.last_time_received_ms > 0) {
      if (tmmbr_info.last_time_received_ms < timeout_ms) {
        tmmbr_info.tmmbr.Clear();
        tmmbr_info.last_time_received_ms = 0;
        update_bounding_set = true;
      } else if (oldest_tmmbr_info_ms_ == -1 ||
                 tmmbr_info.last_time_received_ms < oldest_tmmbr_info_ms_) {
        oldest_tmmbr_info_ms_ = tmmbr_info.last_time_received_ms;
      }
      ++it;
    } else if (tmmbr_info.ready_for_delete) {
      it = tmmbr_infos_.Erase(it);
    } else {
      ++it;
    }
  }
  return update_bounding_set;
}

std::vector<rtcp::TmmbItem> RtcpReceiver::BoundingSet(bool* tmmbr_owner) {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  const TmmbrInformation* tmmbr_info = tmmbr_infos_.Peek(remote_ssrc_);
  if (tmmbr_info == nullptr) return std::vector<rtcp::TmmbItem>();
  *tmmbr_owner = TmmbrHelp::IsOwner(tmmbr_info->tmmbn, main_ssrc_);
  return tmmbr_info->tmmbn;
}

std::vector<rtcp::TmmbItem> RtcpReceiver::TmmbrReceived() {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  std::vector<rtcp::TmmbItem> candidates;
  const int64_t timeout_ms = clock_->TimeInMilliseconds() - kTmmbrTimeoutMs;
  for (auto& tmmbr_info : tmmbr_infos_) {
    auto& requests = tmmbr_info.second.value.tmmbr;
    for (auto it = requests.begin(); it != requests.end();) {
      if (it->second.value.last_updated_ms < timeout_ms) {
        it = requests.Erase(it);
      } else {
        candidates.push_back(it->second.value.tmmbr_item);
        ++it;
      }
    }
  }
  return candidates;
}

void RtcpReceiver::NotifyTmmbrUpdated() {
  std::vector<rtcp::TmmbItem> bounding = TmmbrHelp::FindBoundingSet(TmmbrReceived());
  if (!bounding.empty() && bandwidth_observer_ != nullptr) {
    const uint64_t bitrate_bps = TmmbrHelp::CalcMinBitrateBps(bounding);
    if (bitrate_bps <= std::numeric_limits<uint32_t>::max()) {
      bandwidth_observer_->OnReceivedEstimatedBitrate(static_cast<uint32_t>(bitrate_bps));
    }
  }
  if (owner_ != nullptr) owner_->SetTmmbn(std::move(bounding));
}

void RtcpReceiver::RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  rtc::ScopedMutexLock lock(&feedbacks_lock_);
  stats_callback_ = callback;
  has_stats_callback_.store(callback != nullptr, std::memory_order_release);
}

RtcpStatisticsCallback* RtcpReceiver::GetRtcpStatisticsCallback() {
  rtc::ScopedMutexLock lock(&feedbacks_lock_);
  return stats_callback_;
}

RtcpReceiver::LossCounts RtcpReceiver::SendLossCounts() const {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  LossCounts counts;
  counts.single = send_loss_stats_.GetSingleLossCount();
  counts.multiple_events = send_loss_stats_.GetMultipleLossEventCount();
  counts.multiple_packets = send_loss_stats_.GetMultipleLossPacketCount();
  return counts;
}

int32_t RtcpReceiver::Cname(uint32_t remote_ssrc, char cname[256]) const {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  const std::string* stored = received_cnames_.Peek(remote_ssrc);
  if (stored == nullptr) return -1;
  const size_t length = std::min<size_t>(stored->size(), 255);
  std::memcpy(cname, stored->data(), length);
  cname[length] = '\0';
  return 0;
}

RtcpReceiver::MapSizes RtcpReceiver::SizesForTesting() const {
  rtc::ScopedMutexLock lock(&receiver_lock_);
  MapSizes sizes;
  for (const auto& source : received_report_blocks_) {
    sizes.report_block_reporters = std::max(sizes.report_block_reporters, source.second.size());
  }
  sizes.last_firs = last_fir_.size();
  sizes.cnames = received_cnames_.size();
  sizes.tmmbr_senders = tmmbr_infos_.size();
  for (const auto& info : tmmbr_infos_) {
    sizes.tmmbr_requesters = std::max(sizes.tmmbr_requesters, info.second.value.tmmbr.size());
  }
  sizes.rrtrs = received_rrtrs_.size();
  return sizes;
}

}  // namespace webrtc
