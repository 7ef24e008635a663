#include "media_engine2/webrtc/common_audio/wav_file.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "media_engine2/webrtc/common_audio/audio_util.h"
#include "media_engine2/webrtc/common_audio/wav_header.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/platform_file.h"

namespace webrtc {
namespace {

constexpr size_t kBytesPerSample = 2;
constexpr WavFormat kWavFormat = kWavFormatPcm;
// Samples converted to bytes per fwrite.
constexpr size_t kWriteChunkSamples = 2048;

// The largest whole-frame sample count a header can describe.
size_t MaxHeaderSamples(size_t num_channels) {
  const size_t limit = (std::numeric_limits<uint32_t>::max() - 36) / kBytesPerSample;
  return num_channels == 0 ? 0 : limit - limit % num_channels;
}

}  // namespace

WavWriter::WavWriter(const std::string& filename, int sample_rate, size_t num_channels)
    : sample_rate_(sample_rate), num_channels_(num_channels), name_(filename) {
  if (!CheckWavParameters(num_channels_, sample_rate_, kWavFormat, kBytesPerSample, 0)) {
    RTC_LOG(LS_ERROR) << "Invalid wav parameters for " << name_ << ": " << sample_rate_ << " Hz, "
                      << num_channels_ << " channels.";
    stopped_ = true;
    return;
  }
  const int fd = rtc::EngineFile::Create(filename.c_str());
  if (fd == rtc::kInvalidPlatformFileValue) {
    RTC_LOG_ERRNO(LS_ERROR) << "Could not create wav file " << name_ << ".";
    stopped_ = true;
    return;
  }
  Open(fd);
}

WavWriter::WavWriter(int fd, int sample_rate, size_t num_channels)
    : sample_rate_(sample_rate),
      num_channels_(num_channels),
      name_("descriptor " + std::to_string(fd)) {
  if (fd == rtc::kInvalidPlatformFileValue) {
    RTC_LOG(LS_ERROR) << "Invalid file. Could not create wav file.";
    stopped_ = true;
    return;
  }
  if (!CheckWavParameters(num_channels_, sample_rate_, kWavFormat, kBytesPerSample, 0)) {
    RTC_LOG(LS_ERROR) << "Invalid wav parameters for " << name_ << ": " << sample_rate_ << " Hz, "
                      << num_channels_ << " channels.";
    if (!rtc::EngineFile::CloseDescriptor(fd)) RTC_LOG(LS_ERROR) << "Can't close file.";
    stopped_ = true;
    return;
  }
  Open(fd);
}

void WavWriter::Open(int fd) {
  file_handle_ = rtc::EngineFile::OpenStream(fd, "wb");
  if (file_handle_ == nullptr) {
    RTC_LOG(LS_ERROR) << "Could not open wav file for writing.";
    if (!rtc::EngineFile::CloseDescriptor(fd)) RTC_LOG(LS_ERROR) << "Can't close file.";
    stopped_ = true;
    return;
  }
  max_samples_ = MaxHeaderSamples(num_channels_);
  const uint8_t blank_header[kWavHeaderSize] = {};
  if (fwrite(blank_header, kWavHeaderSize, 1, file_handle_) != 1) {
    Stop("cannot write the header");
  }
}

WavWriter::~WavWriter() { Close(); }

void WavWriter::SetMaxFileBytes(size_t max_file_bytes) {
  if (file_handle_ == nullptr) return;  // never opened: nothing to cap
  const size_t payload_samples =
      max_file_bytes > kWavHeaderSize ? (max_file_bytes - kWavHeaderSize) / kBytesPerSample : 0;
  const size_t whole_frames = payload_samples - payload_samples % num_channels_;
  max_samples_ = std::min(MaxHeaderSamples(num_channels_), whole_frames);
}

void WavWriter::Stop(const char* reason) {
  if (stopped_) return;
  stopped_ = true;
  RTC_LOG(LS_ERROR) << "Wav file " << name_ << " stops taking samples: " << reason << " after "
                    << num_samples_ << " samples.";
}

void WavWriter::WriteSamples(const int16_t* samples, size_t num_samples) {
  if (!accepting() || num_samples == 0) return;
  // A cap lowered below what is written already leaves no room.
  const size_t room = max_samples_ > num_samples_ ? max_samples_ - num_samples_ : 0;
  const size_t allowed = std::min(num_samples, room);
  uint8_t bytes[kWriteChunkSamples * kBytesPerSample];
  for (size_t done = 0; done < allowed;) {
    const size_t chunk = std::min(kWriteChunkSamples, allowed - done);
    for (size_t i = 0; i < chunk; ++i) {
      const uint16_t v = static_cast<uint16_t>(samples[done + i]);
      bytes[2 * i] = static_cast<uint8_t>(v);
      bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    const size_t written = fwrite(bytes, kBytesPerSample, chunk, file_handle_);
    num_samples_ += written;
    done += written;
    if (written != chunk) {
      Stop(strerror(errno));
      return;
    }
  }
  if (allowed < num_samples) Stop("size limit reached");
}

void WavWriter::WriteSamples(const float* samples, size_t num_samples) {
  int16_t converted[kFloatChunkSamples];
  for (size_t done = 0; done < num_samples && accepting(); done += kFloatChunkSamples) {
    const size_t chunk = std::min(kFloatChunkSamples, num_samples - done);
    FloatS16ToS16(samples + done, chunk, converted);
    WriteSamples(converted, chunk);
  }
}

void WavWriter::Close() {
  if (file_handle_ == nullptr) return;
  // A failed write can leave a partial frame; the header covers whole frames
  // and the file is cut to match.
  const size_t header_samples = num_samples_ - num_samples_ % num_channels_;
  uint8_t header[kWavHeaderSize];
  WriteWavHeader(header, num_channels_, sample_rate_, kWavFormat, kBytesPerSample, header_samples);
  if (fseek(file_handle_, 0, SEEK_SET) != 0 ||
      fwrite(header, kWavHeaderSize, 1, file_handle_) != 1) {
    RTC_LOG_ERRNO(LS_ERROR) << "Cannot complete the header of wav file " << name_ << ".";
  } else if (header_samples != num_samples_) {
    const off_t length = static_cast<off_t>(kWavHeaderSize + header_samples * kBytesPerSample);
    if (fflush(file_handle_) != 0 || ftruncate(fileno(file_handle_), length) != 0) {
      RTC_LOG_ERRNO(LS_ERROR) << "Cannot cut wav file " << name_ << " to whole frames.";
    }
  }
  if (fclose(file_handle_) != 0) {
    RTC_LOG_ERRNO(LS_ERROR) << "Cannot close wav file " << name_ << ".";
  }
  file_handle_ = nullptr;
}

}  // namespace webrtc
