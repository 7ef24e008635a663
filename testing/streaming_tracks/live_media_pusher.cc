#include "testing/streaming_tracks/live_media_pusher.h"

#include <chrono>
#include <thread>

#include "testing/streaming_tracks/test_stream_tracks.h"

namespace qovix {
namespace testing {

int pushLiveMedia(streaming::IStreamingKit* kit, const LiveMedia& media) {
  const auto start = std::chrono::steady_clock::now();
  int pictures = 0;
  for (int ms = 0; ms < media.seconds * 1000; ms += 10) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    if (media.audio) {
      const rtc::AudioPcmFrame tone = toneFrame(media.rate, 1, ms / 10);
      streaming::ExternalAudioFrame pushed;
      pushed.samplesPerChannel = media.rate / 100;
      pushed.channels = 1;
      pushed.samplesPerSec = media.rate;
      pushed.buffer = tone.data;
      pushed.renderTimeMs = 1000 + ms;
      if (kit->pushExternalAudioFrame(pushed) != 0) return -1;
    }
    if (media.video && pictures * 1000 / media.fps <= ms) {
      const webrtc::VideoFrame frame =
          patternFrame(media.width, media.height, pictures,
                       (1000 + static_cast<int64_t>(pictures) * 1000 / media.fps) * 1000);
      if (kit->pushExternalVideoFrame(frame) != 0) return -1;
      ++pictures;
    }
  }
  return pictures;
}

}  // namespace testing
}  // namespace qovix
