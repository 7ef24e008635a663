#ifndef TESTING_STREAMING_TRACKS_TEST_STREAM_TRACKS_H_
#define TESTING_STREAMING_TRACKS_TEST_STREAM_TRACKS_H_

// Stand-ins of the streaming kit's local tracks: they take the stream
// managers' sinks as the low-level SDK's tracks do and deliver what the test
// pushes through them, 10 ms PCM frames and I420 frames, from the test's
// thread (the "capturing thread").
//
//   TestStreamTracks tracks;
//   RtmpAudioStreamManager audio(&tracks, sender);
//   ... audio.setEnabled(1, true) on the major worker ...
//   tracks.pushAudio(1, toneFrame(44100, 1, 0));
//
// Sink registration runs on the major worker, frames on the test thread:
// the sink lists are behind a lock.

#include <cstdint>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "rtmp_streaming_kit/src/main/stream_track_host.h"

namespace qovix {
namespace testing {

class TestStreamTracks : public rtmp::IStreamTrackHost {
 public:
  // Host results the next add or remove answers (0 by default).
  void setResult(int result) {
    std::lock_guard<std::mutex> guard(mutex_);
    result_ = result;
  }

  int addAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink,
                   const rtc::AudioSinkWants& wants) override;
  int removeAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink) override;
  int addVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink, int position) override;
  int removeVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                      int position) override;

  // Delivers to every sink of `type`; the number of sinks reached.
  int pushAudio(int type, const rtc::AudioPcmFrame& frame);
  int pushVideo(int type, const webrtc::VideoFrame& frame);

  int audioSinks(int type);
  int videoSinks(int type);
  // What the last audio sink added asked for, and the last video position.
  rtc::AudioSinkWants lastWants();
  int lastPosition();

 private:
  struct AudioEntry {
    int type;
    qovix_refptr<rtc::IAudioSinkBase> sink;
  };
  struct VideoEntry {
    int type;
    qovix_refptr<rtc::IVideoSinkBase> sink;
  };
  std::mutex mutex_;
  int result_ = 0;
  std::vector<AudioEntry> audio_;
  std::vector<VideoEntry> video_;
  rtc::AudioSinkWants last_wants_;
  int last_position_ = 0;
};

// 10 ms of a 1 kHz tone (amplitude 8000) at `rate`, frame number `index`,
// with capture time 10 x index + 1000 ms.
rtc::AudioPcmFrame toneFrame(int rate, int channels, int index);
// A moving test pattern (bars that shift with `index`) as an I420 frame with
// the given microsecond timestamp.
webrtc::VideoFrame patternFrame(int width, int height, int index, int64_t timestamp_us);
// The same picture as packed I420 (planes one after the other, no padding),
// as a decoder writes it out.
std::vector<uint8_t> patternPicture(int width, int height, int index);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_STREAMING_TRACKS_TEST_STREAM_TRACKS_H_
