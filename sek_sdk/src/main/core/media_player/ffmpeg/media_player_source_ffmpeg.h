#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_MEDIA_PLAYER_SOURCE_FFMPEG_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_MEDIA_PLAYER_SOURCE_FFMPEG_H_

// The media player source of platforms without a Java media layer: it
// decodes the media itself (FfmpegMediaReader) and, while playing, pushes
// one 10 ms interval of PCM per 10 ms of wall clock into the PCM sender and
// each decoded picture, when the audio reaches its time, into the video
// frame sender.
//
//   MediaPlayerSourceFfmpeg::install();  // the default and simple types
//   auto source = factory->createMediaPlayerSource(MEDIA_PLAYER_SOURCE_DEFAULT);

#include <cstdint>
#include <vector>

#include "sek_sdk/src/main/core/media_player/ffmpeg/ffmpeg_media_reader.h"
#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"

namespace qovix {
namespace rtc {

// Owned by the source's worker ("PlayerWorker"): every do-operation, the
// pull timer and the reader run there.
class MediaPlayerSourceFfmpeg : public MediaPlayerSourceImpl {
 public:
  // Makes this the concrete source of types 0 and 2, and the media node
  // factory's media player source maker. Any thread.
  static void install();

  MediaPlayerSourceFfmpeg(qovix_refptr<IMediaNodeFactory> factory, const WorkerRef& worker);
  ~MediaPlayerSourceFfmpeg() override;

  // Intervals pushed since the source was made; any thread.
  int64_t intervalsSent() const { return intervals_sent_.load(); }

 protected:
  bool doOpen(const char* url, int64_t start_pos) override;
  void doPlay() override;
  void doPause() override;
  bool doStop() override;
  void doResume() override;
  void doSeek(int64_t pos_ms) override;
  void doGetDuration(int64_t* out) override;
  void doGetPlayPosition(int64_t* out) override;
  void doGetStreamCount(int64_t* out) override;
  void doGetStreamInfo(int64_t index, media::base::MediaStreamInfo* info) override;

 private:
  void onTick();
  // One interval; false when the run must end (the source stopped or
  // failed).
  bool pullInterval();
  void sendDuePictures();

  FfmpegMediaReader reader_;
  commons::IoTimerPtr pull_timer_;
  bool paused_ = false;
  uint64_t last_position_report_ = 0;
  int64_t intervals_pulled_ = 0;
  uint64_t pull_start_ = 0;
  std::vector<int16_t> interval_;
  std::atomic<int64_t> intervals_sent_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_MEDIA_PLAYER_SOURCE_FFMPEG_H_
