#include "testing/streaming_tracks/test_stream_tracks.h"

#include <cmath>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"

namespace qovix {
namespace testing {

int TestStreamTracks::addAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink,
                                   const rtc::AudioSinkWants& wants) {
  std::lock_guard<std::mutex> guard(mutex_);
  last_wants_ = wants;
  if (result_ != 0) return result_;
  audio_.push_back({type, sink});
  return 0;
}

int TestStreamTracks::removeAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (result_ != 0) return result_;
  for (auto it = audio_.begin(); it != audio_.end(); ++it) {
    if (it->type == type && it->sink == sink) {
      audio_.erase(it);
      return 0;
    }
  }
  return -1;
}

int TestStreamTracks::addVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                                   int position) {
  std::lock_guard<std::mutex> guard(mutex_);
  last_position_ = position;
  if (result_ != 0) return result_;
  video_.push_back({type, sink});
  return 0;
}

int TestStreamTracks::removeVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                                      int position) {
  std::lock_guard<std::mutex> guard(mutex_);
  last_position_ = position;
  if (result_ != 0) return result_;
  for (auto it = video_.begin(); it != video_.end(); ++it) {
    if (it->type == type && it->sink == sink) {
      video_.erase(it);
      return 0;
    }
  }
  return -1;
}

int TestStreamTracks::pushAudio(int type, const rtc::AudioPcmFrame& frame) {
  // A few sinks on the stack, so that delivering a frame allocates nothing
  // (the streaming benchmark counts allocations per audio frame); more go
  // through a vector.
  constexpr size_t kInline = 4;
  qovix_refptr<rtc::IAudioSinkBase> inline_sinks[kInline];
  size_t count = 0;
  std::vector<qovix_refptr<rtc::IAudioSinkBase>> more;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const AudioEntry& entry : audio_) {
      if (entry.type != type) continue;
      if (count < kInline) {
        inline_sinks[count] = entry.sink;
      } else {
        more.push_back(entry.sink);
      }
      ++count;
    }
  }
  for (size_t i = 0; i < count && i < kInline; ++i) inline_sinks[i]->onAudioFrame(frame);
  for (const auto& sink : more) sink->onAudioFrame(frame);
  return static_cast<int>(count);
}

int TestStreamTracks::pushVideo(int type, const webrtc::VideoFrame& frame) {
  std::vector<qovix_refptr<rtc::IVideoSinkBase>> sinks;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const VideoEntry& entry : video_) {
      if (entry.type == type) sinks.push_back(entry.sink);
    }
  }
  for (const auto& sink : sinks) sink->onEngineFrame(frame);
  return static_cast<int>(sinks.size());
}

int TestStreamTracks::audioSinks(int type) {
  std::lock_guard<std::mutex> guard(mutex_);
  int count = 0;
  for (const AudioEntry& entry : audio_) count += entry.type == type ? 1 : 0;
  return count;
}

int TestStreamTracks::videoSinks(int type) {
  std::lock_guard<std::mutex> guard(mutex_);
  int count = 0;
  for (const VideoEntry& entry : video_) count += entry.type == type ? 1 : 0;
  return count;
}

rtc::AudioSinkWants TestStreamTracks::lastWants() {
  std::lock_guard<std::mutex> guard(mutex_);
  return last_wants_;
}

int TestStreamTracks::lastPosition() {
  std::lock_guard<std::mutex> guard(mutex_);
  return last_position_;
}

rtc::AudioPcmFrame toneFrame(int rate, int channels, int index) {
  rtc::AudioPcmFrame frame;
  frame.sampleRateHz = rate;
  frame.numChannels = static_cast<uint32_t>(channels);
  frame.bytesPerSample = 2;
  frame.samplesPerChannel = static_cast<uint32_t>(rate / 100);
  frame.captureTimestamp = static_cast<uint32_t>(1000 + 10 * index);
  const int64_t first = static_cast<int64_t>(index) * (rate / 100);
  for (uint32_t i = 0; i < frame.samplesPerChannel; ++i) {
    const double t = static_cast<double>(first + i) / rate;
    const auto value = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 1000.0 * t)));
    for (int c = 0; c < channels; ++c) frame.data[i * static_cast<uint32_t>(channels) + c] = value;
  }
  return frame;
}

webrtc::VideoFrame patternFrame(int width, int height, int index, int64_t timestamp_us) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer->MutableDataY() + y * buffer->StrideY();
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(((x + 4 * index) / 16) * 32);
  }
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  for (int y = 0; y < chroma_height; ++y) {
    uint8_t* u = buffer->MutableDataU() + y * buffer->StrideU();
    uint8_t* v = buffer->MutableDataV() + y * buffer->StrideV();
    for (int x = 0; x < chroma_width; ++x) {
      u[x] = static_cast<uint8_t>(64 + (y * 4) % 128);
      v[x] = static_cast<uint8_t>(64 + (x * 4) % 128);
    }
  }
  return webrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_us(timestamp_us)
      .build();
}

std::vector<uint8_t> patternPicture(int width, int height, int index) {
  const webrtc::VideoFrame frame = patternFrame(width, height, index, 0);
  ::rtc::scoped_refptr<webrtc::I420BufferInterface> buffer = frame.video_frame_buffer()->ToI420();
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
  auto plane = [&out](const uint8_t* data, int stride, int plane_width, int plane_height) {
    for (int y = 0; y < plane_height; ++y) {
      out.insert(out.end(), data + y * stride, data + y * stride + plane_width);
    }
  };
  plane(buffer->DataY(), buffer->StrideY(), width, height);
  plane(buffer->DataU(), buffer->StrideU(), (width + 1) / 2, (height + 1) / 2);
  plane(buffer->DataV(), buffer->StrideV(), (width + 1) / 2, (height + 1) / 2);
  return out;
}

}  // namespace testing
}  // namespace qovix
