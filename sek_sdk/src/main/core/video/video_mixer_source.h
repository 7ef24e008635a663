#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_MIXER_SOURCE_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_MIXER_SOURCE_H_

// Composes the video of several remote users into one 1280x720 picture that
// a mixed local track can publish. One input passes through unchanged; with
// two or more the mixer draws them 35 times a second on its own worker:
//
//   two inputs: side by side, 640x360 each, starting at row 180;
//   three or four: a 2x2 grid of 640x360 tiles at rows 0 and 360;
//   a fifth and later input is not drawn.
//
//   auto mixer = makeVideoMixerSource();
//   mixer->addVideoTrack(remote_track);   // attaches an input receiver
//   mixer->addVideoReceiver(sink);        // the mixed track's node
//   mixer->startMixer();
//
// Each composition draws into a fresh pooled buffer cleared to black, so a
// frame already handed out never changes. The receivers hold a detachable
// handle, not the mixer: after the mixer is gone a late frame answers -8.
//
// Thread: tracks are added and removed on the major worker (synchronous
// tasks); input frames arrive on the tracks' rendering threads; compositions
// run on "MixerForwardThread". The inputs and the sinks have locks of their
// own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/media/base/videoadapter.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/counted_frame_sinks.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

class VideoMixerSourceImpl;

// What the receivers reach the mixer through; the mixer detaches it when it
// goes, waiting for a frame in progress.
// Thread: any.
class MixerHandle {
 public:
  explicit MixerHandle(VideoMixerSourceImpl* mixer) : mixer_(mixer) {}
  // 0, or -8 once detached.
  int deliver(uint32_t id, const webrtc::VideoFrame& frame);
  void detach();

 private:
  commons::Mutex mutex_;
  VideoMixerSourceImpl* mixer_ GUARDED_BY(mutex_);
};

// The renderer the mixer attaches to each added track.
class MixerInputReceiver : public IVideoSinkBase {
 public:
  static constexpr uint32_t kNoInput = 0xffffffffu;
  MixerInputReceiver(uint32_t id, std::shared_ptr<MixerHandle> handle)
      : id_(id), handle_(std::move(handle)) {}
  // Plain frames are not taken: the mixer works on the engine's frames.
  int onFrame(const media::base::VideoFrame& frame) override {
    (void)frame;
    return -4;
  }
  bool wantsPlainFrames() override { return false; }
  // 0, or -8 without a mixer or an input id.
  int onEngineFrame(const webrtc::VideoFrame& frame) override;

 protected:
  ~MixerInputReceiver() override = default;

 private:
  const uint32_t id_;
  const std::shared_ptr<MixerHandle> handle_;
};

class VideoMixerSourceImpl : public IVideoMixerSource {
 public:
  static constexpr int kMixingRate = 35;
  static constexpr int kCanvasWidth = 1280;
  static constexpr int kCanvasHeight = 720;
  static constexpr size_t kMaxDrawnInputs = 4;

  // `worker` runs the compositions; the pool's "MixerForwardThread" when
  // null.
  explicit VideoMixerSourceImpl(std::shared_ptr<commons::BaseWorker> worker = nullptr);
  VideoMixerSourceImpl(const VideoMixerSourceImpl&) = delete;
  VideoMixerSourceImpl& operator=(const VideoMixerSourceImpl&) = delete;

  // The input is the track's owner uid; a second track of the same owner
  // replaces the first one's receiver entry. Null tracks are ignored.
  void addVideoTrack(const qovix_refptr<IRemoteVideoTrack>& track);
  void removeVideoTrack(const qovix_refptr<IRemoteVideoTrack>& track);

  // The mixed picture's sinks: counted; a null sink removes them all.
  void addVideoReceiver(webrtc::VideoFrameSink* sink) override;
  void removeVideoReceiver(webrtc::VideoFrameSink* sink) override;
  // Counted; the first start makes the mixing timer, the last stop drops it.
  void startMixer() override;
  void stopMixer() override;

  // A frame of input `id` (the tracks' rendering threads).
  void onInputFrame(uint32_t id, const webrtc::VideoFrame& frame);
  // One composition, as the timer runs it: false when fewer than two inputs
  // leave nothing to compose.
  bool composeOnce();
  size_t inputCount();

 protected:
  ~VideoMixerSourceImpl() override;

 private:
  struct Input {
    ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> latest;
    int32_t order = 0;
  };
  struct Receiver {
    qovix_refptr<MixerInputReceiver> receiver;
    qovix_refptr<IRemoteVideoTrack> track;
  };

  void deliver(const webrtc::VideoFrame& frame);
  static int runOnMajor(const std::function<int()>& task);

  std::shared_ptr<commons::BaseWorker> worker_;
  const std::shared_ptr<MixerHandle> handle_;
  cricket::VideoAdapter adapter_;

  commons::Mutex inputs_mutex_;
  std::unordered_map<uint32_t, Input> inputs_ GUARDED_BY(inputs_mutex_);
  int32_t next_order_ GUARDED_BY(inputs_mutex_) = 0;
  bool overflow_logged_ GUARDED_BY(inputs_mutex_) = false;

  CountedFrameSinks sinks_;

  commons::Mutex timer_mutex_;
  int mixing_ GUARDED_BY(timer_mutex_) = 0;
  commons::IoTimerPtr timer_ GUARDED_BY(timer_mutex_);

  // Major worker only.
  std::unordered_map<uint32_t, Receiver> receivers_;
};

qovix_refptr<VideoMixerSourceImpl> makeVideoMixerSource(
    std::shared_ptr<commons::BaseWorker> worker = nullptr);
// Fills the media node factory's mixer slot with this mixer. Any thread.
void installVideoMixerMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_MIXER_SOURCE_H_
