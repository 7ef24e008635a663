#include "media_engine2/qovix/call/sync_group_report_synthesizer.h"

#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {
namespace {

constexpr int64_t kReportIntervalMs = 1000;
constexpr int64_t kStartDelayMs = 4000;
constexpr size_t kMaxReportLength = 1200;

}  // namespace

SyncGroupReportSynthesizer::SyncGroupReportSynthesizer(PacketReceiver* receiver)
    : receiver_(receiver) {
  groups_.max_load_factor(1.0f);
  ssrc_groups_.max_load_factor(1.0f);
}

SyncGroupReportSynthesizer::~SyncGroupReportSynthesizer() = default;

void SyncGroupReportSynthesizer::AddStream(const std::string& sync_group, uint32_t remote_ssrc) {
  if (sync_group.empty()) return;
  rtc::ScopedMutexLock lock(&mutex_);
  auto it = groups_.find(sync_group);
  if (it == groups_.end()) {
    it = groups_.emplace(sync_group, GroupState()).first;
    it->second.last_report_ms.max_load_factor(1.0f);
  }
  ++it->second.stream_count;
  ssrc_groups_[remote_ssrc] = sync_group;
}

void SyncGroupReportSynthesizer::RemoveStream(const std::string& sync_group, uint32_t remote_ssrc) {
  if (sync_group.empty()) return;
  rtc::ScopedMutexLock lock(&mutex_);
  auto it = groups_.find(sync_group);
  if (it == groups_.end()) return;
  if (--it->second.stream_count <= 0) groups_.erase(it);
  ssrc_groups_.erase(remote_ssrc);
}

int64_t SyncGroupReportSynthesizer::Unwrap(absl::optional<int64_t> last, uint16_t value) {
  if (!last) return value;
  const int64_t l = *last;
  const int64_t c = l & 0xFFFF;
  const int64_t v = value;
  int64_t d = v - c;
  const bool newer = (d == 32768 && v > c) || (d != 32768 && v != c && ((d & 0xFFFF) < 32768));
  if (newer && d < 0) {
    d += 65536;
  } else if (!newer && d > 0 && l + d - 65536 >= 0) {
    d -= 65536;
  }
  return l + d;
}

NtpTime SyncGroupReportSynthesizer::NtpFromClockMs(int64_t unwrapped_ms) {
  NtpTime ntp;
  ntp.seconds = static_cast<uint32_t>(static_cast<uint32_t>(unwrapped_ms / 1000) + kNtpJan1970);
  ntp.fractions =
      static_cast<uint32_t>(static_cast<double>(unwrapped_ms % 1000) * 4294967296.0 / 1000.0);
  return ntp;
}

SyncGroupReportSynthesizer::GroupState* SyncGroupReportSynthesizer::GroupOfSsrc(uint32_t ssrc) {
  const auto name = ssrc_groups_.find(ssrc);
  if (name == ssrc_groups_.end()) return nullptr;
  const auto group = groups_.find(name->second);
  return group == groups_.end() ? nullptr : &group->second;
}

bool SyncGroupReportSynthesizer::IsReportSuppressed(uint32_t ssrc) {
  const GroupState* group = GroupOfSsrc(ssrc);
  return group == nullptr || group->real_report_seen;
}

bool SyncGroupReportSynthesizer::HasStartDelayPassed(uint32_t ssrc, int64_t now_ms) {
  GroupState* group = GroupOfSsrc(ssrc);
  if (group == nullptr) return false;
  if (group->start_ms < 0) {
    group->start_ms = now_ms;
    return false;
  }
  return now_ms - group->start_ms > kStartDelayMs;
}

void SyncGroupReportSynthesizer::InspectRtp(const RtpPacketReceived& packet,
                                            const PacketSideInfo& side_info) {
  if (side_info.sync_group.empty()) return;
  const uint32_t ssrc = packet.Ssrc();
  std::vector<std::vector<uint8_t>> reports;
  {
    rtc::ScopedMutexLock lock(&mutex_);
    const auto it = groups_.find(side_info.sync_group);
    if (it == groups_.end()) return;
    GroupState& group = it->second;
    const int64_t unwrapped = Unwrap(group.last_clock, side_info.sync_clock_ms);
    group.last_clock = unwrapped;
    if (IsReportSuppressed(ssrc)) return;
    const int64_t now_ms = rtc::ClockNowMillis();
    const auto last = group.last_report_ms.find(ssrc);
    if (last == group.last_report_ms.end()) {
      group.last_report_ms.emplace(ssrc, now_ms);
      return;
    }
    if (now_ms - last->second < kReportIntervalMs) return;
    last->second = now_ms;
    if (!HasStartDelayPassed(ssrc, now_ms)) return;

    rtcp::SenderReport sr;
    sr.SetSenderSsrc(ssrc);
    sr.SetNtp(NtpFromClockMs(unwrapped));
    sr.SetRtpTimestamp(packet.Timestamp());
    sr.Build(kMaxReportLength, [&reports](rtc::ArrayView<const uint8_t> bytes) {
      reports.emplace_back(bytes.begin(), bytes.end());
    });
  }
  const PacketSideInfo report_info;
  for (const std::vector<uint8_t>& report : reports) {
    receiver_->DeliverIncomingPacket(MediaKind::kAny, report.data(), report.size(), -1,
                                     report_info);
  }
}

void SyncGroupReportSynthesizer::InspectRtcp(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length == 0) return;
  const uint8_t* const end = packet + length;
  const uint8_t* pos = packet;
  rtc::ScopedMutexLock lock(&mutex_);
  while (pos < end) {
    rtcp::CommonHeader header;
    if (!header.Parse(pos, static_cast<size_t>(end - pos))) return;
    if (header.type() == rtcp::SenderReport::kPacketType) {
      rtcp::SenderReport sr;
      if (sr.Parse(header)) {
        GroupState* group = GroupOfSsrc(sr.sender_ssrc());
        if (group != nullptr) group->real_report_seen = true;
      }
    }
    pos = header.NextPacket();
  }
}

}  // namespace webrtc
