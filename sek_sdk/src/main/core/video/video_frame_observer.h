#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_OBSERVER_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_OBSERVER_H_

// The sink a track hands its frames to for an application frame observer
// (as to a renderer). Each frame is copied into the sink's own buffer in the
// layout the observer prefers, so the observer may write into it while
// other sinks read the shared frame:
//
//   1  I420 as delivered;
//   16 I422 unpacked from a frame that carries a 4:2:2 picture in 4:2:0
//      form: the picture's luma is the lower half of the luma plane and its
//      chroma rows are split, even rows in the upper half of each chroma
//      plane and odd rows in the lower half.
//
// Frames of the local user (owner uid 0) go to onCaptureVideoFrame, others
// to onRenderVideoFrame.
//
//   auto sink = VideoFrameObserverImpl::create(&observer, track_info);
//   track->addRenderer(sink, POSITION_POST_FILTERS);
//
// Thread: the track's data worker.

#include <atomic>
#include <cstdint>
#include <vector>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace media {

// The application's frame observer.
class IVideoFrameObserver {
 public:
  static constexpr int kFormatI420 = 1;
  static constexpr int kFormatI422 = 16;

  virtual bool onCaptureVideoFrame(base::VideoFrame& frame) = 0;
  virtual bool onRenderVideoFrame(rtc::uid_t uid, rtc::conn_id_t connection_id,
                                  base::VideoFrame& frame) = 0;
  virtual int getVideoFormatPreference() { return kFormatI420; }
  // False: the observer takes the media engine's frames (the two below).
  virtual bool wantsPlainFrames() { return true; }
  virtual bool onCaptureEngineFrame(const webrtc::VideoFrame& frame) {
    (void)frame;
    return true;
  }
  virtual bool onRenderEngineFrame(rtc::uid_t uid, rtc::conn_id_t connection_id,
                                   const webrtc::VideoFrame& frame) {
    (void)uid;
    (void)connection_id;
    (void)frame;
    return true;
  }

 protected:
  virtual ~IVideoFrameObserver() = default;
};

}  // namespace media

namespace rtc {

class VideoFrameObserverImpl : public IVideoSinkBase {
 public:
  // `observer` must outlive the sink.
  static ::rtc::scoped_refptr<VideoFrameObserverImpl> create(media::IVideoFrameObserver* observer,
                                                             const VideoTrackInfo& info);

  // 0, or -1 for a format preference it cannot serve (the observer is not
  // called).
  int onFrame(const media::base::VideoFrame& frame) override;
  bool wantsPlainFrames() override;
  int onEngineFrame(const webrtc::VideoFrame& frame) override;

  // True until the first frame arrives.
  bool awaitingFirstFrame() const { return first_frame_.load(); }

  // The I422 form of a packed frame (see above) in `storage`; the record
  // points into it.
  static media::base::VideoFrame unpackI422(const media::base::VideoFrame& in,
                                            std::vector<uint8_t>* storage);
  // A copy of an I420 frame in `storage`.
  static media::base::VideoFrame copyI420(const media::base::VideoFrame& in,
                                          std::vector<uint8_t>* storage);

  // Frames of every such sink in the process, for the trace's limit.
  static std::atomic<uint32_t> trace_calls_;

 protected:
  VideoFrameObserverImpl(media::IVideoFrameObserver* observer, const VideoTrackInfo& info)
      : observer_(observer), info_(info) {}
  ~VideoFrameObserverImpl() override = default;

 private:
  media::IVideoFrameObserver* const observer_;
  const VideoTrackInfo info_;
  std::atomic<bool> first_frame_{true};
  // Data worker only: the frame the observer gets, reused.
  std::vector<uint8_t> storage_;
};

// The sink the media node factory's createObservableVideoSink makes for a
// frame observer registered through the media engine: each valid plain
// frame goes, with the track's information, to the observer, which tells
// local from remote frames by the owner uid. The frame is valid during the
// call only.
//
//   installObservableSinkMaker();   // start-up, once
//
// Thread: the track's data worker.
class TrackFrameObserverSink : public IVideoSinkBase {
 public:
  // `observer` must outlive the sink.
  static ::rtc::scoped_refptr<TrackFrameObserverSink> create(IVideoFrameObserver* observer,
                                                             const VideoTrackInfo& info);

  // 0 once the observer had the frame, -1 for a frame without planes.
  int onFrame(const media::base::VideoFrame& frame) override;

 protected:
  TrackFrameObserverSink(IVideoFrameObserver* observer, const VideoTrackInfo& info)
      : observer_(observer), info_(info) {}
  ~TrackFrameObserverSink() override = default;

 private:
  IVideoFrameObserver* const observer_;
  const VideoTrackInfo info_;
};

// Makes the factory's observable sinks TrackFrameObserverSinks (none for a
// null observer).
void installObservableSinkMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_OBSERVER_H_
