// Configuration values as a Java application may hand them to the
// streaming kit (any ints, in the order the Java readers fill the records)
// through the audio and video parameter checks. What comes out must be a
// configuration the encoders and FLV take, and checking the video again
// must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtmp_streaming_kit/src/main/parameters_checker.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"

namespace {

int32_t take(const uint8_t* data, size_t size, size_t* offset) {
  int32_t value = 0;
  if (*offset + sizeof(value) <= size) std::memcpy(&value, data + *offset, sizeof(value));
  *offset += sizeof(value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qovix::rtmp::AudioParametersChecker;
  using qovix::rtmp::VideoParametersChecker;
  size_t offset = 0;
  qovix::rtmp::AudioStreamConfiguration audio;
  audio.sampleRateHz = take(data, size, &offset);
  audio.numberOfChannels = take(data, size, &offset);
  audio.bytesPerSample = take(data, size, &offset);
  audio.bitrate = take(data, size, &offset);
  qovix::rtmp::VideoStreamConfiguration video;
  video.width = take(data, size, &offset);
  video.height = take(data, size, &offset);
  video.framerate = take(data, size, &offset);
  video.bitrate = take(data, size, &offset);
  video.orientationMode = take(data, size, &offset);
  video.mirrorMode = take(data, size, &offset);
  video.videoEncodingMode = take(data, size, &offset);
  const bool alternate = (take(data, size, &offset) & 1) != 0;

  AudioParametersChecker::check(&audio);
  if (audio.sampleRateHz != 11025 && audio.sampleRateHz != 22050 && audio.sampleRateHz != 44100) {
    std::abort();
  }
  if (audio.numberOfChannels < 1 || audio.numberOfChannels > 2 || audio.bitrate <= 0) std::abort();
  // A second audio check may move the bitrate once more (its limits follow
  // the channel count it has just clipped), but stays within range.
  AudioParametersChecker::check(&audio);
  if (audio.numberOfChannels < 1 || audio.numberOfChannels > 2 || audio.bitrate <= 0) std::abort();

  VideoParametersChecker::check(&video, alternate);
  if (video.width < 64 || video.height < 64 || video.width > 1920 || video.height > 1920 ||
      video.width % 4 != 0 || video.height % 4 != 0) {
    std::abort();
  }
  // The wider limits can bring the bitrate of the smallest, slowest video
  // down to 0; it never goes negative.
  if (video.framerate < 1 || video.framerate > 60 || video.bitrate < 0) std::abort();
  const qovix::rtmp::VideoStreamConfiguration video_once = video;
  if (VideoParametersChecker::check(&video, alternate) != 0 ||
      std::memcmp(&video, &video_once, sizeof(video)) != 0) {
    std::abort();
  }
  return 0;
}
