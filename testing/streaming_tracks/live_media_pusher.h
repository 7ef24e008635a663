#ifndef TESTING_STREAMING_TRACKS_LIVE_MEDIA_PUSHER_H_
#define TESTING_STREAMING_TRACKS_LIVE_MEDIA_PUSHER_H_

// The moving pattern and the 1 kHz tone of test_stream_tracks.h pushed into
// a streaming kit as a live source would: 10 ms of audio at a time on the
// wall clock, a picture whenever one is due.
//
//   LiveMedia media;
//   media.width = 640; media.height = 360; media.seconds = 5;
//   const int pictures = pushLiveMedia(kit, media);   // -1: a push refused

#include "rtmp_streaming_kit/src/main/i_streaming_kit.h"

namespace qovix {
namespace testing {

struct LiveMedia {
  int width = 640;
  int height = 360;
  int fps = 15;
  int rate = 44100;  // mono
  int seconds = 5;
  bool audio = true;
  bool video = true;
};

// Picture i carries the capture time 1000 + i x 1000 / fps ms, the audio of
// t ms the time 1000 + t. The pictures pushed, or -1 once the kit refused a
// push.
int pushLiveMedia(streaming::IStreamingKit* kit, const LiveMedia& media);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_STREAMING_TRACKS_LIVE_MEDIA_PUSHER_H_
