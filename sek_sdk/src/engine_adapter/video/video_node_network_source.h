#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_NETWORK_SOURCE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_NETWORK_SOURCE_H_

// Where a connection's received video enters the media engine: RTP and RTCP
// go synchronously to the call's packet receiver (while the stream builder
// lives; the node never keeps it alive); media-control payloads go to the
// registered packet observers instead.
//
// Thread: no worker; every operation runs on its caller's thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"
#include "sek_sdk/src/engine_adapter/video/video_node_base.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/facilities/tools/timing_stats.h"
#include "sek_sdk/src/utils/observer/observer_list.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

// Takes media-control payloads (the control packet source).
class IVideoPacketObserver {
 public:
  virtual void onPacket(const uint8_t* data, size_t length) = 0;

 protected:
  virtual ~IVideoPacketObserver() = default;
};

class VideoNodeNetworkSource : public VideoNodeBase, public IVideoPacketDelivery {
 public:
  // `connection` is kept for the stream manager, not used here.
  VideoNodeNetworkSource(const void* connection,
                         const std::shared_ptr<IVideoStreamBuilder>& builder,
                         commons::TickSource clock = nullptr);
  ~VideoNodeNetworkSource() override;

  // One complete RTP packet; sets `info`'s arrival time.
  void deliverRtpPacket(const std::string& packet, int frame_kind,
                        ReceivedPacketInfo* info) override;
  // RTCP to the call, or (to_observers) a media-control payload to the
  // packet observers.
  void deliverRtcpPacket(const std::string& bytes, bool to_observers);

  int addPacketObserver(IVideoPacketObserver* observer);
  // A null observer clears the set.
  int removePacketObserver(IVideoPacketObserver* observer);

  // The window so far; clears it when more than a second passed.
  std::unordered_map<uint32_t, util::AtomicStats> takeTimingStats();
  // Records one timing sample under `key`.
  void addTimingSample(uint32_t key, int64_t value);

  // Monotonic ms of the first key-frame packet; 0 before.
  int64_t firstKeyFrameTimeMs() const { return first_key_frame_ms_.load(); }

  static void resetLogOnceForTesting();

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }

 private:
  std::atomic<int64_t> first_key_frame_ms_{0};
  const void* connection_;
  std::weak_ptr<IVideoStreamBuilder> builder_;
  commons::TickSource clock_;
  commons::Mutex stats_mutex_;
  std::unordered_map<uint32_t, util::AtomicStats> timing_ GUARDED_BY(stats_mutex_);
  uint64_t last_stats_reset_ms_ GUARDED_BY(stats_mutex_) = 0;
  // Counted registrations; a removal waits for notifications in progress.
  commons::ObserverList<IVideoPacketObserver> observers_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_NETWORK_SOURCE_H_
