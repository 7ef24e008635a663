#include "media_engine2/webrtc/modules/video_coding/utility/ivf_file_writer.h"

#include <algorithm>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const char* FourCcOf(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
      return "VP80";
    case kVideoCodecVP9:
      return "VP90";
    case kVideoCodecH264:
      return "H264";
    default:
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<IvfFileWriter> IvfFileWriter::Wrap(int fd, uint32_t byte_limit) {
  return std::unique_ptr<IvfFileWriter>(new IvfFileWriter(fd, byte_limit));
}

IvfFileWriter::IvfFileWriter(int fd, uint32_t byte_limit) : byte_limit_(byte_limit), file_(fd) {}

IvfFileWriter::~IvfFileWriter() { Close(); }

bool IvfFileWriter::WriteHeader() {
  if (!file_.Seek(0)) {
    RTC_LOG(LS_WARNING) << "Unable to rewind ivf output file.";
    return false;
  }
  const char* fourcc = FourCcOf(codec_type_);
  if (fourcc == nullptr) {
    RTC_LOG(LS_ERROR) << "Unknown CODEC type: " << static_cast<int>(codec_type_);
    return false;
  }
  uint8_t header[kIvfHeaderSize] = {};
  static constexpr uint8_t kSignature[4] = {'D', 'K', 'I', 'F'};
  std::copy(kSignature, kSignature + 4, header);
  PutLe16(&header[4], 0);
  PutLe16(&header[6], static_cast<uint16_t>(kIvfHeaderSize));
  std::copy(fourcc, fourcc + 4, &header[8]);
  PutLe16(&header[12], width_);
  PutLe16(&header[14], height_);
  PutLe32(&header[16], using_capture_timestamps_ ? 1000 : 90000);
  PutLe32(&header[20], 1);
  PutLe32(&header[24], num_frames_);
  PutLe32(&header[28], 0);
  if (file_.Write(header, kIvfHeaderSize) != kIvfHeaderSize) {
    RTC_LOG(LS_ERROR) << "Unable to write IVF header for ivf output file.";
    return false;
  }
  if (bytes_written_ < kIvfHeaderSize) bytes_written_ = kIvfHeaderSize;
  return true;
}

bool IvfFileWriter::InitFromFirstFrame(const EncodedImage& image, VideoCodecType codec_type) {
  // A size that does not fit the header's 16-bit fields, or none at all,
  // would make a file no reader can play: refuse the frame.
  if (image.encoded_width == 0 || image.encoded_height == 0 || image.encoded_width > 0xFFFF ||
      image.encoded_height > 0xFFFF) {
    RTC_LOG(LS_WARNING) << "Refusing IVF frame of size " << image.encoded_width << "x"
                        << image.encoded_height;
    return false;
  }
  if (FourCcOf(codec_type) == nullptr) {
    RTC_LOG(LS_ERROR) << "Unknown CODEC type: " << static_cast<int>(codec_type);
    return false;
  }
  width_ = static_cast<uint16_t>(image.encoded_width);
  height_ = static_cast<uint16_t>(image.encoded_height);
  using_capture_timestamps_ = image.rtp_timestamp == 0;
  codec_type_ = codec_type;
  if (!WriteHeader()) return false;
  RTC_LOG(LS_WARNING) << "Created IVF file for codec data of type " << CodecTypeToName(codec_type_)
                      << " at resolution " << width_ << "x" << height_ << ", using "
                      << (using_capture_timestamps_ ? "1" : "90") << "kHz clock resolution.";
  return true;
}

bool IvfFileWriter::WriteFrame(const EncodedImage& image, VideoCodecType codec_type) {
  if (!file_.IsOpen()) return false;
  if (num_frames_ == 0 && !InitFromFirstFrame(image, codec_type)) return false;
  if (image._length > 0 && image.buffer == nullptr) return false;

  if ((image.encoded_width > 0 || image.encoded_height > 0) &&
      (image.encoded_width != width_ || image.encoded_height != height_)) {
    RTC_LOG(LS_WARNING) << "Incomig frame has diffferent resolution then previous: (" << width_
                        << "x" << height_ << ") -> (" << image.encoded_width << "x"
                        << image.encoded_height << ")";
  }

  const int64_t timestamp =
      using_capture_timestamps_ ? image.capture_time_ms : wrap_handler_.Unwrap(image.rtp_timestamp);
  if (last_timestamp_ != -1 && timestamp <= last_timestamp_) {
    RTC_LOG(LS_WARNING) << "Timestamp no increasing: " << last_timestamp_ << " -> " << timestamp;
  }
  last_timestamp_ = timestamp;

  const uint64_t record_size = kFrameHeaderSize + static_cast<uint64_t>(image._length);
  if (byte_limit_ != 0 && bytes_written_ + record_size > byte_limit_) {
    RTC_LOG(LS_WARNING) << "Closing IVF file due to reaching size limit: " << byte_limit_
                        << " bytes.";
    Close();
    return false;
  }
  uint8_t frame_header[kFrameHeaderSize];
  PutLe32(&frame_header[0], image._length);
  PutLe64(&frame_header[4], static_cast<uint64_t>(timestamp));
  if (file_.Write(frame_header, kFrameHeaderSize) != kFrameHeaderSize ||
      (image._length > 0 && file_.Write(image.buffer, image._length) != image._length)) {
    RTC_LOG(LS_ERROR) << "Unable to write frame to file.";
    // A partial record would corrupt every later one: finish the file here.
    Close();
    return false;
  }
  bytes_written_ += static_cast<uint32_t>(record_size);
  ++num_frames_;
  return true;
}

bool IvfFileWriter::Close() {
  if (!file_.IsOpen()) return false;
  bool ok = true;
  if (num_frames_ > 0) ok = WriteHeader();
  return file_.Close() && ok;
}

}  // namespace webrtc
