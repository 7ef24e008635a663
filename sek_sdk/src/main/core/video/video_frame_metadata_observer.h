#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_METADATA_OBSERVER_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_METADATA_OBSERVER_H_

// The filter that carries the application's per-frame metadata. On a local
// track (owner uid 0) it asks the metadata observers for metadata at most
// once every 66 ms and attaches it to the outgoing frame; on a remote track
// it hands the metadata found in incoming frames to the observers on the
// callback worker. The size is bounded by the observers' answer to
// getMaxMetadataSize(), itself at most 1024 (otherwise metadata is off).
//
//   auto filter = VideoFrameMetadataObserver::create(observers, remote_uid);
//   filter->setEnabled(true);
//   track->addVideoFilter(filter, POSITION_POST_CAPTURER);
//
// Thread: adaptFrame on the track's data worker; setEnabled anywhere.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/stream_manager_notifier.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

class VideoFrameMetadataObserver : public IVideoFilter {
 public:
  static constexpr const char* kTag = "[VMO]";
  static constexpr int32_t kMaxMetadataLimit = 1024;
  // Metadata is attached at most once in this many ms.
  static constexpr int64_t kSendIntervalMs = 66;

  // `clock` in ms (default: the monotonic clock). The second and third
  // owner values are kept for the creator.
  static ::rtc::scoped_refptr<VideoFrameMetadataObserver> create(
      std::shared_ptr<commons::ObserverManager<IMetadataObserver>> observers, uint64_t owner_uid,
      uint64_t owner_value2 = 0, uint64_t owner_value3 = 0, commons::TickSource clock = nullptr);

  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override {
    out = in;
    return true;
  }
  bool usesRawFrames() override { return false; }
  bool adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) override;
  void setEnabled(bool enabled) override { enabled_.store(enabled); }
  bool isEnabled() override { return enabled_.load(); }

  int32_t maxMetadataSize() const { return max_size_.load(); }

 protected:
  VideoFrameMetadataObserver(std::shared_ptr<commons::ObserverManager<IMetadataObserver>> observers,
                             uint64_t owner_uid, uint64_t owner_value2, uint64_t owner_value3,
                             commons::TickSource clock);
  ~VideoFrameMetadataObserver() override = default;

 private:
  void deliverReceived(const webrtc::VideoFrame& in);
  void attachOutgoing(webrtc::VideoFrame& out);

  std::shared_ptr<commons::ObserverManager<IMetadataObserver>> observers_;
  StreamManagerNotifier<IMetadataObserver> notifier_;
  const uint64_t owner_uid_;
  const uint64_t owner_value2_;
  const uint64_t owner_value3_;
  commons::TickSource clock_;
  std::atomic<bool> enabled_{false};
  // -1 until the observers have answered.
  std::atomic<int32_t> max_size_{-1};
  // Data worker only.
  int64_t last_send_ms_;
  LogRateLimiter drop_log_{1000};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_METADATA_OBSERVER_H_
