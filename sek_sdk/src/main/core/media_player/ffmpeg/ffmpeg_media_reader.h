#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_FFMPEG_MEDIA_READER_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_FFMPEG_MEDIA_READER_H_

// Demuxes and decodes one media file (or an allowed network URL, or bytes in
// memory) with libavformat and libavcodec into 10 ms blocks of interleaved
// 16-bit PCM at the file's own rate, mono or stereo, and I420 pictures
// stamped with their presentation time.
//
//   FfmpegMediaReader reader;
//   if (reader.open("/tmp/song.mp4")) {
//     std::vector<int16_t> pcm;
//     while (reader.readInterval(&pcm) == FfmpegMediaReader::kPulled) push(pcm);
//   }
//
// Media is outside input: every size read from it is checked before use and
// a corrupt stream ends in kError or kEnd, never in a read past a buffer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qovix {
namespace rtc {

// One thread at a time (the player source's worker).
class FfmpegMediaReader {
 public:
  enum Pull { kPulled, kEnd, kError };
  // The protocols a URL may use; anything else (pipes, other programs'
  // inputs, concatenations of local files named inside the media) is
  // refused.
  static constexpr char kAllowedProtocols[] = "file,http,https,tcp,tls,crypto";
  // Larger pictures are not decoded.
  static constexpr int kMaxVideoDimension = 8192;
  // Decoded pictures waiting for their time; the oldest go first beyond.
  static constexpr size_t kMaxQueuedPictures = 32;

  struct Picture {
    int64_t ptsMs = 0;
    ::rtc::scoped_refptr<webrtc::I420Buffer> buffer;
  };

  FfmpegMediaReader();
  ~FfmpegMediaReader();
  FfmpegMediaReader(const FfmpegMediaReader&) = delete;
  FfmpegMediaReader& operator=(const FfmpegMediaReader&) = delete;

  // True when the media opened and has a decodable audio stream.
  bool open(const std::string& url);
  // The same over `size` bytes the caller keeps alive until close().
  bool openMemory(const uint8_t* data, size_t size);
  void close();
  bool isOpen() const;

  // Every stream of the media, in file order; audio streams describe the
  // PCM this reader delivers (16 bits, at most two channels).
  const std::vector<media::base::MediaStreamInfo>& streams() const { return streams_; }
  int sampleRate() const { return out_rate_; }
  int channels() const { return out_channels_; }
  int samplesPer10Ms() const { return out_rate_ / 100; }
  int64_t durationMs() const { return duration_ms_; }
  // Time of the next sample readInterval() delivers.
  int64_t positionMs() const;

  // Moves to `pos_ms` (clamped to the media); false when the demuxer cannot.
  bool seek(int64_t pos_ms);
  // Fills `out` with one 10 ms interval; the last one is padded with
  // silence. kEnd once everything was delivered.
  Pull readInterval(std::vector<int16_t>* out);
  // The pictures whose time has come (at or before positionMs()), oldest
  // first.
  std::vector<Picture> takeDuePictures();

 private:
  struct Media;
  bool finishOpen();
  bool openDecoder(int stream_index, AVCodecContext** out);
  void describeStreams();
  // Reads and decodes until the sample queue holds `needed` samples or the
  // media ended; false on a demuxer error.
  bool fill(size_t needed);
  void decodeAudio(AVPacket* packet);
  void decodeVideo(AVPacket* packet);
  void appendAudio(AVFrame* frame);
  void queuePicture(AVFrame* frame);
  void clearQueues();

  std::unique_ptr<Media> media_;
  std::vector<media::base::MediaStreamInfo> streams_;
  int out_rate_ = 0;
  int out_channels_ = 0;
  int64_t duration_ms_ = 0;
  // Interleaved samples not yet delivered, from pcm_read_.
  std::vector<int16_t> pcm_;
  size_t pcm_read_ = 0;
  std::deque<Picture> pictures_;
  // Position of the first sample after the last seek, and samples per
  // channel delivered since.
  int64_t base_ms_ = 0;
  int64_t delivered_ = 0;
  // Decoded media before this time is dropped (after a seek); -1 none.
  int64_t skip_until_ms_ = -1;
  bool demux_ended_ = false;
  bool drained_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_FFMPEG_MEDIA_READER_H_
