#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"

#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "sek_sdk/src/engine_adapter/video/payload_type_maps.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

namespace {

constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kRtpfb = 205;
constexpr uint8_t kPsfb = 206;
constexpr uint8_t kNackFormat = 1;

// The feedback packets that concern one stream: (type, format) to the
// report type of their record; 0 for the others.
uint32_t feedbackReportType(uint8_t type, uint8_t format) {
  if (type == kRtpfb && format == 15) return VideoNodeNetworkSink::kReportTransportFeedback;
  // A resend request concerns its sender alone: sent to the whole channel,
  // its cost grows with the loss and with the square of the users. The
  // sender's receiving side takes it as an ordinary RTCP packet.
  if (type == kRtpfb && format == kNackFormat) {
    return VideoNodeNetworkSink::kReportTransportFeedback;
  }
  // The system's own back channel goes the same way: to the sender's
  // congestion controller, as an ordinary RTCP packet.
  if (type == kPsfb && format == 20) return VideoNodeNetworkSink::kReportTransportFeedback;
  if (type == kPsfb && format == 1) return VideoNodeNetworkSink::kReportPli;
  if (type == kPsfb && format == 16) return VideoNodeNetworkSink::kReportRemb;
  if (type == kPsfb && format == 17) return VideoNodeNetworkSink::kReportRemoteFeedback;
  return 0;
}

// Adds `amount` to a counter changed only under the sink's stats lock;
// answers the value before.
template <typename T, typename Amount>
T raise(std::atomic<T>* counter, Amount amount) {
  const T before = counter->load(std::memory_order_relaxed);
  counter->store(static_cast<T>(before + amount), std::memory_order_relaxed);
  return before;
}

std::string bytesOf(const ::rtc::Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// Report type 4's payload: identifier, type and length (little-endian),
// then the message's payload.
std::string compactFeedback(const webrtc::rtcp::RemoteFeedbackMessage& message) {
  const std::vector<uint8_t>& data = message.data();
  std::string out;
  out.reserve(5 + data.size());
  out.push_back(static_cast<char>(message.id() & 0xFF));
  out.push_back(static_cast<char>(message.id() >> 8));
  out.push_back(static_cast<char>(message.type()));
  out.push_back(static_cast<char>(data.size() & 0xFF));
  out.push_back(static_cast<char>((data.size() >> 8) & 0xFF));
  out.append(reinterpret_cast<const char*>(data.data()), data.size());
  return out;
}

}  // namespace

VideoNodeNetworkSink::VideoNodeNetworkSink(IVideoNetworkConnection* connection,
                                           commons::TickSource clock)
    : VideoNodePacketBase("VideoNodeNetworkSink", nullptr),
      connection_(connection),
      clock_(clock ? std::move(clock) : commons::TickSource([] { return commons::tickMs(); })),
      cc_type_(connection != nullptr ? connection->ccType() : 0) {
  if (auto registry = videoNodeStatsRegistry()) registry->registerNetworkSink(this);
}

VideoNodeNetworkSink::~VideoNodeNetworkSink() {
  beginDestruction();
  if (auto registry = videoNodeStatsRegistry()) registry->unregisterNetworkSink(this);
}

void VideoNodeNetworkSink::goAway() {
  if (going_away_.exchange(true)) return;
  notifyObservers([this](IVideoNodeObserver* o) { o->onNodeEvent(this); });
}

void VideoNodeNetworkSink::resetByteCounters() {
  commons::MutexLock lock(&stats_mutex_);
  major_bytes_.store(0);
  minor_bytes_.store(0);
}

bool VideoNodeNetworkSink::SendRtp(const uint8_t* data, size_t length,
                                   const webrtc::PacketOptions& options) {
  (void)data;
  (void)length;
  (void)options;
  return true;
}

size_t VideoNodeNetworkSink::pendingSsrcCount() const {
  commons::MutexLock lock(&frame_mutex_);
  return pending_.size();
}

bool VideoNodeNetworkSink::sendRtpPacket(const webrtc::RtpPacketToSend& packet,
                                         const webrtc::PacketOptions& options) {
  video_packet_t record;
  record.uid = 0;
  record.frameNumber = static_cast<uint32_t>(packet.frame_id());
  record.deltaFlag = packet.frame_type() == 3 ? 0 : 1;
  record.packetsInFrame = static_cast<uint16_t>(packet.packets_in_frame());
  record.packetIndex = static_cast<uint16_t>(packet.packet_index());
  record.fecByte = static_cast<uint8_t>(packet.fec_packet_count() & 0xFF);
  uint8_t payload_type = packet.PayloadType();
  if (payload_type == kRedPayloadType && packet.payload_size() > 0) {
    // The payload type the redundancy block wraps.
    payload_type = packet.payload()[0] & 0x7F;
  }
  record.codec = static_cast<uint8_t>(codecForPayloadType(payload_type));
  record.headerFlags = static_cast<uint8_t>((packet.video_header_byte_2() != 0 ? 0x98 : 0x18) |
                                            (packet.video_header_byte_1() << 6));
  record.classByte = (record.codec == 2 && (payload_type == 44 || payload_type == 127)) ? 1 : 10;
  record.fecWord = ((static_cast<uint32_t>(packet.fec_packet_count()) << 8) & 0xFFFF) +
                   8 * (static_cast<uint32_t>(packet.protection_kind()) & 7);
  record.packetId = static_cast<uint64_t>(static_cast<int64_t>(options.packet_id));

  SsrcRegistryEntry entry;
  const bool known = findSsrc(packet.Ssrc(), &entry);
  const size_t size = packet.headers_size() + packet.payload_size() + packet.padding_size();
  const bool major = !known || entry.streamKind == SsrcRegistryEntry::kMajorStream;
  record.minorFlag = major ? 0 : 1;
  if (known) record.ssrcMark = (entry.flags & SsrcRegistryEntry::kCcTransportWide) ? 2 : 0;

  if (packet.HasExtension<webrtc::VideoMetadataEndToEndTime>()) {
    uint64_t times[3] = {0, 0, 0};
    if (!packet.GetExtension<webrtc::VideoMetadataEndToEndTime>(&times[0], &times[1], &times[2])) {
      times[0] = times[1] = times[2] = 0;
    }
    times[2] = commons::correctedNowMs();
    webrtc::RtpPacketToSend stamped(packet);
    stamped.SetExtension<webrtc::VideoMetadataEndToEndTime>(times[0], times[1], times[2]);
    record.rtp = stamped.Buffer();
  } else {
    // The packet's own storage, shared: no copy made on the pacer's thread.
    record.rtp = packet.Buffer();
  }
  record.size = static_cast<uint16_t>(size);

  {
    // The clock only for a frame's last major packet, the one timed.
    const bool frame_ends = major && packet.packet_index() == packet.packets_in_frame() - 1;
    const int64_t now = frame_ends ? static_cast<int64_t>(commons::correctedNowMs()) : 0;
    // One lock per packet for the counters and the records: both change only
    // under it, with plain stores (their readers load the counters without
    // it), where atomic additions would cost a locked step each.
    commons::MutexLock lock(&stats_mutex_);
    if (!major) {
      raise(&minor_bytes_, size);
      record.seq = raise(&minor_packets_, 1u);
    } else {
      raise(&major_bytes_, size);
      record.seq = raise(&major_packets_, 1u);
      stats_.lastMajorSsrc = packet.Ssrc();
      stats_.packetDelay.addLocked(packet.packetized_wall_ms() - packet.header_time_1_ms());
      if (packet.packet_index() == 0) frame_start_ms_ = packet.packetized_wall_ms();
      if (frame_ends) {
        stats_.frameHandOver.addLocked(now - frame_start_ms_);
        stats_.framePacingDelay.addLocked(now - packet.sent_wall_ms());
      }
    }
  }

  if (connection_ == nullptr) return true;
  if (connection_->sendsVideoPacketByPacket()) {
    connection_->sendVideoPacket(std::move(record));
    return true;
  }
  std::vector<video_packet_t> frame;
  if (collect(packet.Ssrc(), record, &frame)) connection_->sendVideoFrame(std::move(frame));
  return true;
}

bool VideoNodeNetworkSink::collect(uint32_t ssrc, const video_packet_t& record,
                                   std::vector<video_packet_t>* complete) {
  const uint64_t now = clock_();
  commons::MutexLock lock(&frame_mutex_);
  auto it = pending_.find(ssrc);
  if (it != pending_.end() && (it->second.frameNumber != record.frameNumber ||
                               now - it->second.createdMs > kPendingLimitMs)) {
    // A frame that will not complete any more: a newer one began, or its
    // packets stopped coming.
    pending_.erase(it);
    it = pending_.end();
  }
  if (it == pending_.end()) {
    for (auto stale = pending_.begin(); stale != pending_.end();) {
      stale = now - stale->second.createdMs > kPendingLimitMs ? pending_.erase(stale) : ++stale;
    }
    if (pending_.size() >= kMaxPendingSsrcs) {
      auto oldest = pending_.begin();
      for (auto p = pending_.begin(); p != pending_.end(); ++p) {
        if (p->second.createdMs < oldest->second.createdMs) oldest = p;
      }
      pending_.erase(oldest);
    }
    PendingFrame frame;
    frame.frameNumber = record.frameNumber;
    frame.createdMs = now;
    it = pending_.emplace(ssrc, std::move(frame)).first;
  }
  it->second.packets.push_back(record);
  if (it->second.packets.size() < record.packetsInFrame) return false;
  *complete = std::move(it->second.packets);
  pending_.erase(it);
  return complete->size() == record.packetsInFrame;
}

bool VideoNodeNetworkSink::uidOf(uint32_t ssrc, uint32_t* uid) const {
  SsrcRegistryEntry entry;
  if (!findSsrc(ssrc, &entry)) return false;
  *uid = entry.uid;
  return true;
}

void VideoNodeNetworkSink::splitRtcp(const uint8_t* data, size_t length, std::string* raw,
                                     std::vector<video_report_packet_t>* reports) {
  auto add_report = [reports](uint32_t uid, uint32_t type, std::string payload) {
    video_report_packet_t record;
    record.uid = uid;
    record.type = type;
    record.payload = std::move(payload);
    reports->push_back(std::move(record));
  };
  const uint8_t* next = data;
  const uint8_t* const end = data + length;
  bool first = true;
  while (next < end) {
    webrtc::rtcp::CommonHeader header;
    if (!header.Parse(next, static_cast<size_t>(end - next))) {
      if (first) commons::log(commons::kLogError, "Incoming invalid RTCP packet");
      break;
    }
    first = false;
    const uint8_t* const packet = next;
    next = header.NextPacket();
    const uint8_t type = header.type();
    const uint32_t report_type = feedbackReportType(type, header.fmt());
    uint32_t uid = 0;
    if (type == kReceiverReport) {
      if (cc_type_ != 1 && cc_type_ != 2) continue;
      webrtc::rtcp::ReceiverReport report;
      if (!report.Parse(header)) continue;
      for (const webrtc::rtcp::ReportBlock& block : report.report_blocks()) {
        if (!uidOf(block.source_ssrc(), &uid)) continue;
        webrtc::rtcp::ReceiverReport one;
        one.SetSenderSsrc(report.sender_ssrc());
        one.AddReportBlock(block);
        add_report(uid, kReportReceiverReport, bytesOf(one.Build()));
      }
    } else if (report_type == kReportRemb) {
      webrtc::rtcp::Rembc list;
      if (!list.Parse(header)) continue;
      for (const auto& kv : list.bitrates()) {
        if (!uidOf(kv.first, &uid)) continue;
        webrtc::rtcp::Remb remb;
        remb.SetSenderSsrc(list.sender_ssrc());
        remb.SetBitrateBps(kv.second);
        remb.SetSsrcs({kv.first});
        add_report(uid, kReportRemb, bytesOf(remb.Build()));
      }
    } else if (report_type == kReportRemoteFeedback) {
      webrtc::rtcp::RemoteFeedbackMessage message;
      if (!message.Parse(header)) continue;
      if (uidOf(message.media_ssrc(), &uid)) {
        add_report(uid, kReportRemoteFeedback, compactFeedback(message));
      }
    } else if (report_type != 0) {
      // The media SSRC follows the sender SSRC.
      const bool nack = type == kRtpfb && header.fmt() == kNackFormat;
      const bool has_media_ssrc = header.payload_size_bytes() >= 8;
      if (has_media_ssrc && uidOf(webrtc::ReadBigEndian32(header.payload() + 4), &uid)) {
        add_report(uid, report_type,
                   std::string(reinterpret_cast<const char*>(packet), header.packet_size()));
      } else if (nack) {
        // A stream the registries do not know: the channel's receivers
        // find its sender among them.
        raw->append(reinterpret_cast<const char*>(packet), header.packet_size());
      }
    } else if (!(type == kSenderReport && cc_type_ == 3)) {
      raw->append(reinterpret_cast<const char*>(packet), header.packet_size());
    }
  }
}

bool VideoNodeNetworkSink::SendRtcp(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return true;
  std::string raw;
  std::vector<video_report_packet_t> reports;
  splitRtcp(data, length, &raw, &reports);
  if (connection_ == nullptr) return true;
  if (!raw.empty()) {
    RtcpPacketRecord record;
    record.uid = 0;
    record.flag = 0;
    record.payload = std::move(raw);
    connection_->sendRtcpPacket(std::move(record));
  }
  for (video_report_packet_t& report : reports) {
    connection_->sendVideoReportPacket(std::move(report));
  }
  return true;
}

int VideoNodeNetworkSink::sendPeerMediaControlPacket(video_report_packet_t&& record) {
  if (connection_ != nullptr && connection_->isConnected()) {
    return connection_->sendVideoReportPacket(std::move(record));
  }
  commons::log(commons::kLogWarning, "%s: Connection is not ready to send packet", "[VND]");
  return errorResult(kErrFailed);
}

int VideoNodeNetworkSink::sendBroadcastMediaControlPacket(MediaControlRecord&& record) {
  if (connection_ != nullptr && connection_->isConnected()) {
    return connection_->broadcastMediaControlPacket(std::move(record));
  }
  commons::log(commons::kLogWarning, "%s: Connection is not ready to send packet", "[VND]");
  return errorResult(kErrFailed);
}

VideoSendStats VideoNodeNetworkSink::takeSendStats() {
  commons::MutexLock lock(&stats_mutex_);
  VideoSendStats copy;
  copy.lastMajorSsrc = stats_.lastMajorSsrc;
  copy.packetDelay = stats_.packetDelay;
  copy.frameHandOver = stats_.frameHandOver;
  copy.framePacingDelay = stats_.framePacingDelay;
  const uint64_t now = clock_();
  if (now >= last_stats_reset_ms_ + 1001) {
    last_stats_reset_ms_ = now;
    stats_.packetDelay.reset();
    stats_.frameHandOver.reset();
    stats_.framePacingDelay.reset();
    stats_.lastMajorSsrc = 0;
  }
  return copy;
}

}  // namespace rtc
}  // namespace qovix
