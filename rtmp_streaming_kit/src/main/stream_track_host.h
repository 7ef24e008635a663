#ifndef RTMP_STREAMING_KIT_SRC_MAIN_STREAM_TRACK_HOST_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_STREAM_TRACK_HOST_H_

// What the stream managers need of the object that owns the kit's local
// tracks (the low-level SDK): attaching their sinks to the track of a source
// type, and the observers the kit's application registers for frames.
// Thread: the major worker calls it.

#include <cstddef>
#include <cstdint>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtmp {

class IStreamTrackHost {
 public:
  // 0 when the sink was attached to the track of `type`; negative otherwise.
  virtual int addAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink,
                           const rtc::AudioSinkWants& wants) = 0;
  virtual int removeAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink) = 0;
  virtual int addVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                           int position) = 0;
  virtual int removeVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                              int position) = 0;

 protected:
  virtual ~IStreamTrackHost() = default;
};

// The application's observer of the captured audio, given each 10 ms frame
// as the track delivered it.
// Thread: the major worker calls it.
class IStreamAudioFrameObserver {
 public:
  virtual bool onFrame(const rtc::AudioPcmFrame& frame) = 0;

 protected:
  virtual ~IStreamAudioFrameObserver() = default;
};

// The application's observer of the captured video; the planes are valid
// during the call.
// Thread: the major worker calls it while the capturing thread waits.
class IStreamVideoFrameObserver {
 public:
  virtual bool onFrame(const media::base::VideoFrame& frame) = 0;

 protected:
  virtual ~IStreamVideoFrameObserver() = default;
};

// Answered once with the next captured frame as RGBA (R, G, B, A bytes;
// rows of width x 4 bytes).
// Thread: the major worker calls it (the frame task).
class ISnapshotCallback {
 public:
  virtual void onSnapshot(const uint8_t* rgba, size_t size, int width, int height) = 0;

 protected:
  virtual ~ISnapshotCallback() = default;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_STREAM_TRACK_HOST_H_
