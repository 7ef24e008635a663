#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_IVF_FILE_WRITER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_IVF_FILE_WRITER_H_

// Records encoded video frames into an IVF file (a 32-byte "DKIF" header and
// a 12-byte record before each frame, little-endian) for debugging.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/rtc_base/platform_file.h"
#include "media_engine2/webrtc/rtc_base/wrap_around_unwrapper.h"

namespace webrtc {

// Owned by the stream that records; used from one thread at a time.
class IvfFileWriter {
 public:
  static constexpr size_t kIvfHeaderSize = 32;
  static constexpr size_t kFrameHeaderSize = 12;

  // Takes over `fd`. `byte_limit` 0 means no limit.
  static std::unique_ptr<IvfFileWriter> Wrap(int fd, uint32_t byte_limit);
  ~IvfFileWriter();
  IvfFileWriter(const IvfFileWriter&) = delete;
  IvfFileWriter& operator=(const IvfFileWriter&) = delete;

  bool WriteFrame(const EncodedImage& image, VideoCodecType codec_type);
  // Rewrites the header with the frame count (when a frame was written) and
  // closes the file. False when it was not open or a write failed.
  bool Close();

 private:
  IvfFileWriter(int fd, uint32_t byte_limit);

  bool WriteHeader();
  bool InitFromFirstFrame(const EncodedImage& image, VideoCodecType codec_type);

  VideoCodecType codec_type_ = kVideoCodecGeneric;
  uint32_t bytes_written_ = 0;
  const uint32_t byte_limit_;
  uint32_t num_frames_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  int64_t last_timestamp_ = -1;
  bool using_capture_timestamps_ = false;
  rtc::WrapAroundUnwrapper wrap_handler_;
  rtc::EngineFile file_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_IVF_FILE_WRITER_H_
