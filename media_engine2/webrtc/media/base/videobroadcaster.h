#ifndef MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_VIDEOBROADCASTER_H_
#define MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_VIDEOBROADCASTER_H_

// The video source side of the media engine: the broadcaster that fans frames
// out to sinks (this header), the adapter that scales and drops frames to what
// the sinks want (videoadapter.h), the adapting source over it
// (adapting_video_source.h) and the codec descriptions (codec_description.h).

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {
class I420Buffer;
}  // namespace webrtc

namespace rtc {

// An ordered list of (sink, wants) pairs: the sink side of a video source.
// Not locked; the broadcaster below guards it.
class VideoSourceSinkList : public webrtc::VideoFrameSource {
 public:
  struct SinkPair {
    webrtc::VideoFrameSink* sink;
    VideoSinkWants wants;
  };

  VideoSourceSinkList();
  ~VideoSourceSinkList() override;

  // Replaces the wants of a known sink, or appends the pair.
  void AddOrUpdateSink(webrtc::VideoFrameSink* sink, const VideoSinkWants& wants) override;
  // Removes every pair of `sink`; the others keep their order.
  void RemoveSink(webrtc::VideoFrameSink* sink) override;

 protected:
  const std::vector<SinkPair>& sink_pairs() const { return sinks_; }

 private:
  std::vector<SinkPair> sinks_;
};

// Fans each frame out to its sinks, honouring each sink's wants (upright
// frames only, black frames), and merges the sinks' wants for the producer.
//
// Thread: any. Sink changes and deliveries take one mutex, but sinks are
// called after it is released, on the delivering thread, so a sink may add
// or remove sinks from inside OnFrame. RemoveSink returns only once no
// delivery to that sink runs on another thread; afterwards the sink is never
// called. A sink that removes itself from inside its own OnFrame does not
// wait for itself. A sink must not block in OnFrame on a thread that is
// removing it.
class VideoBroadcaster : public VideoSourceSinkList, public webrtc::VideoFrameSink {
 public:
  VideoBroadcaster();
  ~VideoBroadcaster() override;

  void AddOrUpdateSink(webrtc::VideoFrameSink* sink, const VideoSinkWants& wants) override;
  void RemoveSink(webrtc::VideoFrameSink* sink) override;

  // Whether any sink is registered.
  bool FrameWanted() const;
  // The merged wants of all sinks (black_frames is never merged).
  VideoSinkWants Wants() const;
  VideoSinkWants wants() const { return Wants(); }

  void OnFrame(const webrtc::VideoFrame& frame) override;
  // Tells every sink that a frame was dropped.
  void OnFrameDiscarded();
  void OnDiscardedFrame() override { OnFrameDiscarded(); }

 private:
  struct Delivery {
    webrtc::VideoFrameSink* sink;
    std::thread::id thread;
  };

  void UpdateWants();  // under mutex_
  bool IsRegistered(webrtc::VideoFrameSink* sink) const;
  std::vector<SinkPair> Snapshot() const;
  // Marks a call to `sink` on this thread as running (under mutex_); false
  // when the sink is no longer registered.
  bool BeginDelivery(webrtc::VideoFrameSink* sink);
  void EndDelivery(webrtc::VideoFrameSink* sink);
  // The black frame for `frame`'s size, made or reused under mutex_.
  webrtc::VideoFrame BlackFrameFor(const webrtc::VideoFrame& frame);

  mutable std::mutex mutex_;
  std::condition_variable delivery_done_;
  std::vector<Delivery> deliveries_;  // sinks being called right now
  VideoSinkWants current_wants_;
  rtc::scoped_refptr<webrtc::I420Buffer> black_frame_buffer_;
};

}  // namespace rtc

namespace qovix {
// The name the SDK's video nodes use for the sink fan-out.
using SinkBroadcaster = ::rtc::VideoBroadcaster;
}  // namespace qovix

#endif  // MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_VIDEOBROADCASTER_H_
