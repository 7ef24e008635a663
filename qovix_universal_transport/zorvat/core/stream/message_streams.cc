#include "qovix_universal_transport/zorvat/core/stream/message_streams.h"

#include <utility>

#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kVideoRecordLifetimeMs = 3000;
constexpr int64_t kLossUpdateIntervalMs = 500;

TransportStream::Settings MessageSettings(int32_t writer_type) {
  TransportStream::Settings settings;
  settings.writer_type = writer_type;
  settings.cache_order = kSendOrderFifo;
  settings.flow_control = false;
  return settings;
}

}  // namespace

UnreliableStream::UnreliableStream(uint16_t id, StreamOwner* owner,
                                   std::unique_ptr<StreamFramer> framer, uint16_t kind,
                                   std::vector<uint8_t> meta, const TransportServices* clock,
                                   int32_t writer_type)
    : TransportStream(id, owner, std::move(framer), kind, std::move(meta), clock,
                      MessageSettings(writer_type)) {
  ZORVAT_LOG(kTransportLogWarning) << "create unreliable stream";
}

void UnreliableStream::ConfigureWriter() { writer_->SetMaxRetransmissions(max_retransmissions_); }

void UnreliableStream::SetLocalMaxRetransmissions(uint16_t count) {
  max_retransmissions_ = count;
  if (writer_) writer_->SetMaxRetransmissions(count);
}

NoRetransmitStream::NoRetransmitStream(uint16_t id, StreamOwner* owner,
                                       std::unique_ptr<StreamFramer> framer, uint16_t kind,
                                       std::vector<uint8_t> meta, const TransportServices* clock,
                                       int32_t writer_type)
    : TransportStream(id, owner, std::move(framer), kind, std::move(meta), clock,
                      MessageSettings(writer_type)) {}

void NoRetransmitStream::ConfigureWriter() { writer_->SetMaxRetransmissions(0); }

VideoStream::VideoStream(uint16_t id, StreamOwner* owner, std::unique_ptr<StreamFramer> framer,
                         uint16_t kind, std::vector<uint8_t> meta, const TransportServices* clock,
                         int32_t writer_type, uint16_t max_retransmissions)
    : TransportStream(id, owner, std::move(framer), kind, std::move(meta), clock,
                      MessageSettings(writer_type)),
      max_retransmissions_(max_retransmissions) {
  frames_.max_load_factor(1.0f);
}

void VideoStream::ConfigureWriter() { writer_->SetMaxRetransmissions(max_retransmissions_); }

void VideoStream::SetLocalMaxRetransmissions(uint16_t count) {
  max_retransmissions_ = count;
  if (writer_) writer_->SetMaxRetransmissions(count);
}

bool VideoStream::ReadVideoInfo(const StreamFrame& frame, KemVideoInfo* info) const {
  if (frame.data.count() == 0) return false;
  // The media framers send the body as one slice.
  return framer_->VideoInfo(frame.data.slice(frame.data.count() - 1), info);
}

void VideoStream::OnFrameSent(uint32_t, const StreamFrame& frame) {
  KemVideoInfo info;
  if (!ReadVideoInfo(frame, &info)) return;
  auto it = frames_.find(info.frame_key);
  if (it != frames_.end()) {
    if (it->second.sent < it->second.packet_count) ++it->second.sent;
    it->second.last_time = Now();
    return;
  }
  FrameRecord record;
  record.frame_key = info.frame_key;
  record.sent = 1;
  record.packet_count = info.packet_count;
  record.needed = info.needed;
  record.last_time = Now();
  frames_.emplace(info.frame_key, record);
}

void VideoStream::OnFrameAcked(uint32_t, const StreamFrame& frame, uint64_t, TimeDelta) {
  KemVideoInfo info;
  if (!ReadVideoInfo(frame, &info)) return;
  auto it = frames_.find(info.frame_key);
  if (it != frames_.end()) {
    FrameRecord& record = it->second;
    ++record.acked;
    record.last_time = Now();
    if (record.sent == record.packet_count && record.acked >= record.needed) frames_.erase(it);
  }
  const uint32_t ahead = info.frame_key - newest_acked_key_;
  if (ahead >= 1 && ahead <= 0x7ffffffeu) newest_acked_key_ = info.frame_key;
}

bool VideoStream::ShouldRetransmit(uint32_t sequence, const StreamFrame& frame) {
  KemVideoInfo info;
  if (!ReadVideoInfo(frame, &info)) return false;
  if (!retransmit_all_ && info.packet_index >= info.needed) return false;
  if (frames_.find(info.frame_key) == frames_.end()) return false;
  const uint32_t ahead = info.frame_key - newest_acked_key_;
  if (ahead >= 0x7fffffffu) return true;  // older than the newest acknowledged frame
  if (retransmit_delay_ms_ <= 0 || info.type != 2 || info.needed >= info.packet_count) {
    return true;
  }
  deferred_.emplace(Now() + TimeDelta::FromMilliseconds(retransmit_delay_ms_),
                    std::make_pair(sequence, info.frame_key));
  return false;
}

void VideoStream::OnTick(TimeDelta now) {
  for (auto it = frames_.begin(); it != frames_.end();) {
    if (it->second.last_time + TimeDelta::FromMilliseconds(kVideoRecordLifetimeMs) < now) {
      it = frames_.erase(it);
    } else {
      ++it;
    }
  }
  while (!deferred_.empty() && deferred_.begin()->first <= now) {
    const auto entry = deferred_.begin()->second;
    deferred_.erase(deferred_.begin());
    if (frames_.count(entry.second) != 0 && writer_) writer_->RetransmitAndWrite(entry.first);
  }
}

AdaptiveVideoStream::AdaptiveVideoStream(uint16_t id, StreamOwner* owner,
                                         std::unique_ptr<StreamFramer> framer, uint16_t kind,
                                         std::vector<uint8_t> meta, const TransportServices* clock,
                                         int32_t writer_type)
    : VideoStream(id, owner, std::move(framer), kind, std::move(meta), clock, writer_type,
                  kDefaultRetransmissions) {}

void AdaptiveVideoStream::OnTick(TimeDelta now) {
  VideoStream::OnTick(now);
  if (owner_ == nullptr) return;
  const ConnectionStats& stats = owner_->GetConnectionStats();
  const std::optional<float> loss = stats.loss_rate;
  const bool flag = stats.send_algorithm_value != 0;
  if (last_update_ <= TimeDelta::Zero()) {
    last_update_ = now;
    last_loss_ = loss_average_ = loss.value_or(0.0f);
  } else if ((!loss || *loss == last_loss_) &&
             now <= last_update_ + TimeDelta::FromMilliseconds(kLossUpdateIntervalMs)) {
    // Nothing new: keep the average.
  } else {
    const float f = loss.value_or(last_loss_);
    if (f >= loss_average_) {
      loss_average_ = 0.3f * f + 0.7f * loss_average_;
    } else {
      loss_average_ = (f + 7.0f * loss_average_) * 0.125f;
    }
    last_update_ = now;
    last_loss_ = f;
  }
  retransmit_all_ = !(loss_average_ > 0.05f && loss_average_ <= 0.38f && flag);
}

}  // namespace zorvat
}  // namespace qovix
