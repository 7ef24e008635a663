#include "sek_sdk_private/src/server_channel/kem_transport/frames/transport_rexfer_stats.h"

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

uint32_t tagValue(const std::map<uint8_t, uint32_t>& tags, uint8_t key) {
  auto it = tags.find(key);
  return it == tags.end() ? 0 : it->second;
}

// Bytes over `elapsed_ms` as the transport's bandwidth arithmetic gives it
// (bytes per second, then bits), in kbit/s. Counters reset since the
// snapshot give 0.
int64_t kbps(uint64_t live, uint64_t snapshot, int64_t elapsed_ms) {
  if (live <= snapshot || elapsed_ms <= 0) return 0;
  const uint64_t bytes = live - snapshot;
  const uint64_t bytes_per_second = bytes * 1000 / static_cast<uint64_t>(elapsed_ms);
  return static_cast<int64_t>(bytes_per_second * 8 / 1000);
}

}  // namespace

void RexferBuffer::OnFrameWritten(uint64_t bytes, bool first, bool retransferred) {
  bytes_sent_ += bytes;
  ++frames_sent_;
  if (first) first_flag_bytes_ += bytes;
  if (retransferred) retransferred_bytes_ += bytes;
  if (written_observer_) written_observer_(bytes, first);
}

void RexferBuffer::OnStreamEvent(uint64_t /*value*/) { ++stream_events_; }

void RexferBuffer::OnDataReceived(uint64_t bytes, bool flag) {
  ++arrivals_;
  bytes_received_ += bytes;
  if (flag) flagged_bytes_received_ += bytes;
  if (received_observer_) received_observer_(bytes, flag);
}

void RexferBuffer::resetCounters() {
  bytes_sent_ = frames_sent_ = stream_events_ = retransferred_bytes_ = 0;
  first_flag_bytes_ = bytes_received_ = flagged_bytes_received_ = arrivals_ = 0;
}

TransportRexferStats::TransportRexferStats(commons::BaseWorker* worker, int channel_index,
                                           commons::TickSource tick)
    : channel_index_(channel_index),
      tick_(commons::tickSourceOr(std::move(tick))),
      audio_up_(static_cast<uint32_t>(channel_index), "AudioUp", tick_),
      audio_down_(static_cast<uint32_t>(channel_index), "AudioDown", tick_),
      video_up_(static_cast<uint32_t>(channel_index), "VideoUp", tick_),
      video_down_(static_cast<uint32_t>(channel_index), "VideoDown", tick_) {
  if (worker != nullptr) {
    timer_ = worker->createTimer([this] { report(); }, kReportIntervalMs, true);
  }
}

TransportRexferStats::~TransportRexferStats() = default;

void TransportRexferStats::report() {
  const int64_t now = static_cast<int64_t>(tick_());
  if (last_report_ms_ <= 0) {
    last_report_ms_ = now;
    return;
  }
  if (now - last_report_ms_ < 1000) return;
  const int64_t elapsed = now - last_report_ms_;
  last_video_kbps_ =
      kbps(video_.retransferredBytes(), video_snapshot_.retransferredBytes(), elapsed);
  last_audio_kbps_ =
      kbps(audio_.retransferredBytes(), audio_snapshot_.retransferredBytes(), elapsed);
  commons::log(
      commons::kLogDebug, "[ch%d] RexferController video rexf_kbps = %d, audio rexf_kbps = %d.\n",
      channel_index_, static_cast<int>(last_video_kbps_), static_cast<int>(last_audio_kbps_));
  last_report_ms_ = now;
  video_snapshot_ = video_;
  audio_snapshot_ = audio_;
}

void TransportRexferStats::updateChannelQos(const std::map<uint8_t, uint32_t>& audio_tags,
                                            const std::map<uint8_t, uint32_t>& video_tags,
                                            TransportQualityBlocks* out) {
  if (out == nullptr) return;
  audio_up_.evaluate(tagValue(audio_tags, kAudioUpSent), tagValue(audio_tags, kAudioUpReceived),
                     out->entries[0]);
  audio_down_.evaluate(tagValue(audio_tags, kAudioDownSent),
                       static_cast<uint32_t>(audio_.arrivals()), out->entries[1]);
  video_up_.evaluate(tagValue(video_tags, kVideoUpSent), tagValue(video_tags, kVideoUpReceived),
                     out->entries[2]);
  video_down_.evaluate(tagValue(video_tags, kVideoDownSent),
                       static_cast<uint32_t>(video_.arrivals()), out->entries[3]);
}

void TransportRexferStats::resetCounters() {
  video_.resetCounters();
  audio_.resetCounters();
  video_snapshot_.resetCounters();
  audio_snapshot_.resetCounters();
}

}  // namespace rtc
}  // namespace qovix
