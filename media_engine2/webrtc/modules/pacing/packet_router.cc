#include "media_engine2/webrtc/modules/pacing/packet_router.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {
namespace {

// An estimate below 97 % of the last one sent goes out at once.
constexpr int kRembSendThresholdPercent = 97;

bool CanPadWithPayload(const RtpRtcp* module) {
  return (module->RtxSendStatus() & kRtxRedundantPayloads) != 0 && module->HasBweExtensions();
}

}  // namespace

constexpr int64_t PacketRouter::kRembSendIntervalMs;

PacketRouter::PacketRouter() : last_remb_time_ms_(rtc::ClockNowMillis()) {}

PacketRouter::~PacketRouter() = default;

void PacketRouter::AddSendRtpModule(RtpRtcp* rtp_module, bool remb_candidate) {
  rtc::ScopedMutexLock lock(&modules_lock_);
  RTC_DCHECK(std::find(rtp_send_modules_.begin(), rtp_send_modules_.end(), rtp_module) ==
             rtp_send_modules_.end());
  if ((rtp_module->RtxSendStatus() & kRtxRedundantPayloads) != 0) {
    rtp_send_modules_.push_front(rtp_module);
  } else {
    rtp_send_modules_.push_back(rtp_module);
  }
  if (remb_candidate) AddRembModuleCandidate(rtp_module, true);
}

void PacketRouter::RemoveSendRtpModule(RtpRtcp* rtp_module) {
  rtc::ScopedMutexLock lock(&modules_lock_);
  MaybeRemoveRembModuleCandidate(rtp_module, true);
  rtp_send_modules_.remove(rtp_module);
  if (last_send_module_ == rtp_module) last_send_module_ = nullptr;
}

void PacketRouter::AddReceiveRtpModule(RtcpFeedbackSenderInterface* rtcp_sender,
                                       bool remb_candidate) {
  rtc::ScopedMutexLock lock(&modules_lock_);
  rtp_receive_modules_.push_back(rtcp_sender);
  if (remb_candidate) AddRembModuleCandidate(rtcp_sender, false);
}

void PacketRouter::RemoveReceiveRtpModule(RtcpFeedbackSenderInterface* rtcp_sender) {
  rtc::ScopedMutexLock lock(&modules_lock_);
  MaybeRemoveRembModuleCandidate(rtcp_sender, false);
  auto it = std::find(rtp_receive_modules_.begin(), rtp_receive_modules_.end(), rtcp_sender);
  if (it != rtp_receive_modules_.end()) rtp_receive_modules_.erase(it);
}

bool PacketRouter::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number,
                                    int64_t capture_time_ms, bool retransmission,
                                    const PacedPacketInfo& pacing_info) {
  rtc::ScopedMutexLock lock(&modules_lock_);
  for (RtpRtcp* rtp_module : rtp_send_modules_) {
    if (!rtp_module->SendingMedia()) continue;
    const absl::optional<uint32_t> flexfec_ssrc = rtp_module->FlexfecSsrc();
    if (ssrc == rtp_module->SSRC() || (flexfec_ssrc && ssrc == *flexfec_ssrc)) {
      if (CanPadWithPayload(rtp_module)) last_send_module_ = rtp_module;
      return rtp_module->TimeToSendPacket(ssrc, sequence_number, capture_time_ms, retransmission,
                                          pacing_info);
    }
  }
  return true;
}

size_t PacketRouter::TimeToSendPadding(size_t bytes_to_send, const PacedPacketInfo& pacing_info) {
  rtc::ScopedMutexLock lock(&modules_lock_);
  size_t total_bytes_sent = 0;
  // The module that sent the last media packet pads first: its payload is
  // the freshest to resend.
  if (last_send_module_ != nullptr) {
    total_bytes_sent = last_send_module_->TimeToSendPadding(bytes_to_send, pacing_info);
    if (total_bytes_sent >= bytes_to_send) return total_bytes_sent;
  }
  for (RtpRtcp* module : rtp_send_modules_) {
    if (module->SendingMedia() && module->HasBweExtensions()) {
      total_bytes_sent += module->TimeToSendPadding(bytes_to_send - total_bytes_sent, pacing_info);
      if (total_bytes_sent >= bytes_to_send) break;
    }
  }
  return total_bytes_sent;
}

uint16_t PacketRouter::AllocateSequenceNumber() {
  int prev_seq = transport_seq_.load(std::memory_order_relaxed);
  int new_seq;
  do {
    new_seq = (prev_seq + 1) & 0xFFFF;
  } while (!transport_seq_.compare_exchange_weak(prev_seq, new_seq));
  return static_cast<uint16_t>(new_seq);
}

void PacketRouter::OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs,
                                           uint32_t bitrate_bps) {
  const int64_t now_ms = rtc::ClockNowMillis();
  {
    rtc::ScopedMutexLock lock(&remb_lock_);
    // A clear drop goes out at once.
    if (last_send_bitrate_bps_ > 0) {
      const int64_t new_remb_bitrate_bps = last_send_bitrate_bps_ - bitrate_bps_ + bitrate_bps;
      if (new_remb_bitrate_bps < kRembSendThresholdPercent * last_send_bitrate_bps_ / 100) {
        last_remb_time_ms_ = now_ms - kRembSendIntervalMs;
      }
    }
    bitrate_bps_ = bitrate_bps;
    if (now_ms - last_remb_time_ms_ < kRembSendIntervalMs) return;
    last_remb_time_ms_ = now_ms;
    last_send_bitrate_bps_ = bitrate_bps;
  }
  SendRemb(bitrate_bps, ssrcs);
}

bool PacketRouter::SendRemb(int64_t bitrate_bps, const std::vector<uint32_t>& ssrcs) {
  rtc::ScopedMutexLock lock(&modules_lock_);
  if (active_remb_module_ == nullptr) return false;
  active_remb_module_->SetRemb(bitrate_bps, ssrcs);
  return true;
}

bool PacketRouter::SendTransportFeedback(rtcp::TransportFeedback* packet) {
  rtc::ScopedMutexLock lock(&modules_lock_);
  for (RtpRtcp* rtp_module : rtp_send_modules_) {
    packet->SetSenderSsrc(rtp_module->SSRC());
    if (rtp_module->SendFeedbackPacket(*packet)) return true;
  }
  for (RtcpFeedbackSenderInterface* rtcp_sender : rtp_receive_modules_) {
    packet->SetSenderSsrc(rtcp_sender->SSRC());
    if (rtcp_sender->SendFeedbackPacket(*packet)) return true;
  }
  return false;
}

void PacketRouter::AddRembModuleCandidate(RtcpFeedbackSenderInterface* candidate,
                                          bool media_sender) {
  std::vector<RtcpFeedbackSenderInterface*>& candidates =
      media_sender ? sender_remb_candidates_ : receiver_remb_candidates_;
  RTC_DCHECK(std::find(candidates.begin(), candidates.end(), candidate) == candidates.end());
  candidates.push_back(candidate);
  DetermineActiveRembModule();
}

void PacketRouter::MaybeRemoveRembModuleCandidate(RtcpFeedbackSenderInterface* candidate,
                                                  bool media_sender) {
  std::vector<RtcpFeedbackSenderInterface*>& candidates =
      media_sender ? sender_remb_candidates_ : receiver_remb_candidates_;
  auto it = std::find(candidates.begin(), candidates.end(), candidate);
  if (it == candidates.end()) return;
  if (*it == active_remb_module_) UnsetActiveRembModule();
  candidates.erase(it);
  DetermineActiveRembModule();
}

void PacketRouter::UnsetActiveRembModule() {
  RTC_CHECK(active_remb_module_);
  active_remb_module_->UnsetRemb();
  active_remb_module_ = nullptr;
}

void PacketRouter::DetermineActiveRembModule() {
  // Sending modules are preferred; a receive-only call sends REMB from a
  // receive module.
  RtcpFeedbackSenderInterface* new_active_remb_module = nullptr;
  if (!sender_remb_candidates_.empty()) {
    new_active_remb_module = sender_remb_candidates_.front();
  } else if (!receiver_remb_candidates_.empty()) {
    new_active_remb_module = receiver_remb_candidates_.front();
  }
  if (new_active_remb_module != active_remb_module_ && active_remb_module_ != nullptr) {
    UnsetActiveRembModule();
  }
  active_remb_module_ = new_active_remb_module;
}

}  // namespace webrtc
