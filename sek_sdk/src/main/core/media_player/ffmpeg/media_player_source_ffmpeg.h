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
//
// Kept out of the product library (Debian's libavformat brings OpenSSL 3, which
// would clash with BoringSSL): tests and desktop programs link it and call
// install(). The reader is ffmpeg_media_reader.h.

#include <cstdint>
#include <vector>

#include "sek_sdk/src/main/core/media_player/ffmpeg/ffmpeg_media_reader.h"
#include "sek_sdk/src/main/core/media_player/pulling_media_player_source.h"

namespace qovix {
namespace rtc {

// Thread: the source's worker ("PlayerWorker") owns it: every do-operation,
// the pull timer and the reader run there.
class MediaPlayerSourceFfmpeg : public PullingMediaPlayerSource {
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
  void doSeek(int64_t pos_ms) override;
  void doGetDuration(int64_t* out) override;
  void doGetPlayPosition(int64_t* out) override;
  void doGetStreamCount(int64_t* out) override;
  void doGetStreamInfo(int64_t index, media::base::MediaStreamInfo* info) override;
  bool pullInterval() override;

 private:
  void sendDuePictures();

  FfmpegMediaReader reader_;
  std::vector<int16_t> interval_;
  std::atomic<int64_t> intervals_sent_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_MEDIA_PLAYER_SOURCE_FFMPEG_H_
