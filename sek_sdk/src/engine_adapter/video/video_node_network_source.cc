#include "sek_sdk/src/engine_adapter/video/video_node_network_source.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

namespace {

constexpr int kMediaAny = 0;
constexpr int kMediaVideo = 2;

std::atomic<bool> g_rtp_refusal_logged{false};
std::atomic<bool> g_rtcp_refusal_logged{false};

::rtc::SharedByteBuffer borrowedBytes(const std::string& bytes) {
  return ::rtc::SharedByteBuffer::Borrow(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size());
}

}  // namespace

VideoNodeNetworkSource::VideoNodeNetworkSource(const void* connection,
                                               const std::shared_ptr<IVideoStreamBuilder>& builder,
                                               commons::TickSource clock)
    : VideoNodeBase("VideoNodeNetworkSource", nullptr),
      connection_(connection),
      builder_(builder),
      clock_(clock ? std::move(clock) : commons::TickSource([] { return commons::tickMs(); })) {
  (void)connection_;
  if (auto registry = videoNodeStatsRegistry()) registry->registerNetworkSource(this);
}

VideoNodeNetworkSource::~VideoNodeNetworkSource() {
  beginDestruction();
  if (auto registry = videoNodeStatsRegistry()) registry->unregisterNetworkSource(this);
}

void VideoNodeNetworkSource::resetLogOnceForTesting() {
  g_rtp_refusal_logged.store(false);
  g_rtcp_refusal_logged.store(false);
}

void VideoNodeNetworkSource::deliverRtpPacket(const std::string& packet, int frame_kind,
                                              ReceivedPacketInfo* info) {
  // Borrowed, not copied: the call reads the bytes during the delivery and
  // copies what it keeps, and `packet` outlives the delivery.
  const ::rtc::SharedByteBuffer buffer = borrowedBytes(packet);
  std::shared_ptr<IVideoStreamBuilder> builder = builder_.lock();
  ICallPacketReceiver* receiver = builder != nullptr ? builder->receiver() : nullptr;
  if (receiver == nullptr) {
    commons::logText(commons::kLogInfo, "builder has been destoryed\n");
    return;
  }
  if (frame_kind == kKeyFrame && first_key_frame_ms_.load() == 0) {
    first_key_frame_ms_.store(static_cast<int64_t>(commons::tickMs()));
  }
  // The caller's record is stamped and handed on as it is: the entry only
  // reads it, so a copy per packet would buy nothing. Without one, a default
  // record, never destroyed (a delivery may still run as the process exits).
  static const ReceivedPacketInfo* const kNoRecord = new ReceivedPacketInfo();
  if (info != nullptr) info->arrivalTimeMs = static_cast<int64_t>(commons::correctedNowMs());
  if (receiver->deliverPacket(kMediaVideo, buffer, -1, info != nullptr ? info : kNoRecord) != 0 &&
      !g_rtp_refusal_logged.exchange(true)) {
    commons::logText(commons::kLogInfo, "can not deliver video packet\n");
  }
}

void VideoNodeNetworkSource::deliverRtcpPacket(const std::string& bytes, bool to_observers) {
  if (to_observers) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = bytes.size();
    observers_.notifyAll([data, length](IVideoPacketObserver* o) { o->onPacket(data, length); });
    return;
  }
  std::shared_ptr<IVideoStreamBuilder> builder = builder_.lock();
  ICallPacketReceiver* receiver = builder != nullptr ? builder->receiver() : nullptr;
  if (receiver == nullptr) {
    commons::logText(commons::kLogInfo, "builder has been destoryed\n");
    return;
  }
  const ::rtc::SharedByteBuffer buffer = borrowedBytes(bytes);
  ReceivedPacketInfo info;
  info.syncFlag = true;
  if (receiver->deliverPacket(kMediaAny, buffer, 0, &info) != 0 &&
      !g_rtcp_refusal_logged.exchange(true)) {
    commons::logText(commons::kLogInfo, "can not deliver video rtcp packet\n");
  }
}

int VideoNodeNetworkSource::addPacketObserver(IVideoPacketObserver* observer) {
  observers_.add(observer);
  return 0;
}

int VideoNodeNetworkSource::removePacketObserver(IVideoPacketObserver* observer) {
  observers_.remove(observer);
  return 0;
}

std::unordered_map<uint32_t, util::AtomicStats> VideoNodeNetworkSource::takeTimingStats() {
  commons::MutexLock lock(&stats_mutex_);
  std::unordered_map<uint32_t, util::AtomicStats> copy = timing_;
  const uint64_t now = clock_();
  if (now >= last_stats_reset_ms_ + 1001) {
    last_stats_reset_ms_ = clock_();
    timing_.clear();
  }
  return copy;
}

void VideoNodeNetworkSource::addTimingSample(uint32_t key, int64_t value) {
  commons::MutexLock lock(&stats_mutex_);
  timing_[key].add(value);
}

}  // namespace rtc
}  // namespace qovix
