#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_TRANSCEIVER_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_TRANSCEIVER_H_

// The frame transceiver behind a transcoded local track: the decoded video
// of the remote tracks added as inputs goes, frame by frame, to the sinks
// the track's source node adds.
//
//   auto transceiver = makeVideoFrameTransceiver();
//   transceiver->addInputTrack(remote_track);   // a renderer at POST_FILTERS
//   auto track = service->createTranscodedVideoTrack(transceiver);
//
// The renderer and the track observer reach the transceiver through proxies
// whose back pointer is cleared (under their locks) when it goes, so a late
// frame or notification from a track that outlives it touches nothing.
//
// `valueSum()` is the first value plus the second, both 20 at the start: the
// latest receive delay (decode plus jitter buffer, ms) an input track
// reported, and the latest send delay (ms) the transcoded track it is
// registered with reported, so the sum is the delay the transcoding adds
// end to end.
//
// Thread: inputs are added and removed on any thread (the tracks run their
// own work on the major worker); frames arrive on the input tracks' render
// threads and are delivered there, under the sink lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/counted_frame_sinks.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class VideoFrameTransceiverImpl : public IVideoFrameTransceiver {
 public:
  static constexpr int32_t kInitialValue = 20;

  VideoFrameTransceiverImpl();
  VideoFrameTransceiverImpl(const VideoFrameTransceiverImpl&) = delete;
  VideoFrameTransceiverImpl& operator=(const VideoFrameTransceiverImpl&) = delete;

  int valueSum() const;
  // 0; -8 for a null track; -1 when the track refuses the renderer. The
  // track's observer is registered when it is one of ours.
  int addInputTrack(const qovix_refptr<IRemoteVideoTrack>& track);
  // 0; -8 for a null track; -1 when the track refuses the removal.
  int removeInputTrack(const qovix_refptr<IRemoteVideoTrack>& track);
  // Registers the track observer with a local track (null is ignored).
  void registerWithLocalTrack(LocalVideoTrackImpl* track);
  // Every sink gets the frame.
  void forwardFrame(const webrtc::VideoFrame& frame);

  // The sinks: counted; a null sink removes them all.
  void addVideoReceiver(webrtc::VideoFrameSink* sink) override;
  void removeVideoReceiver(webrtc::VideoFrameSink* sink) override;

  // The renderer an input track gets and the observer tracks call.
  qovix_refptr<IVideoSinkBase> sinkProxy() const;
  std::shared_ptr<IVideoTrackObserver> trackObserver() const;

 protected:
  ~VideoFrameTransceiverImpl() override;

 private:
  class SinkProxy;
  class ObserverProxy;
  friend class ObserverProxy;

  const qovix_refptr<SinkProxy> sink_proxy_;
  const std::shared_ptr<ObserverProxy> observer_proxy_;
  CountedFrameSinks sinks_;
  std::atomic<int32_t> first_value_{kInitialValue};
  std::atomic<int32_t> second_value_{kInitialValue};
};

qovix_refptr<VideoFrameTransceiverImpl> makeVideoFrameTransceiver();
// Fills the media node factory's frame transceiver slot. Any thread.
void installVideoFrameTransceiverMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_TRANSCEIVER_H_
