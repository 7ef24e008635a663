#include "media_engine2/qovix/video_frame_buffer/plugin_video_frame.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

PluginVideoFrame::PluginVideoFrame() : frame_(builder_.build()) {}

rtc::scoped_refptr<PluginVideoFrame> PluginVideoFrame::create(int kind, int width, int height) {
  rtc::scoped_refptr<PluginVideoFrame> frame(new PluginVideoFrame());
  frame->builder_.set_video_frame_buffer(createRawPixelBuffer(kind, width, height));
  frame->frame_ = frame->builder_.build();
  return frame;
}

int PluginVideoFrame::Release() const {
  if (!ref_count_.DecRef()) return 1;
  delete this;
  return 0;
}

RawBuffer* PluginVideoFrame::buffer() const {
  // Only raw buffers are ever installed.
  return static_cast<RawBuffer*>(frame_.video_frame_buffer().get());
}

int PluginVideoFrame::kind() const { return buffer() ? buffer()->kind() : 0; }
int PluginVideoFrame::width() const { return buffer() ? buffer()->width() : 0; }
int PluginVideoFrame::height() const { return buffer() ? buffer()->height() : 0; }
size_t PluginVideoFrame::size() const { return buffer() ? buffer()->size() : 0; }
const uint8_t* PluginVideoFrame::data() const { return buffer() ? buffer()->data() : nullptr; }
uint8_t* PluginVideoFrame::mutableData() { return buffer() ? buffer()->mutableData() : nullptr; }

void PluginVideoFrame::Rebuild(const rtc::scoped_refptr<RawBuffer>& buffer, VideoRotation rotation,
                               int64_t timestamp_us) {
  builder_.set_video_frame_buffer(buffer).set_rotation(rotation).set_timestamp_us(timestamp_us);
  frame_ = builder_.build();
}

int PluginVideoFrame::resize(int width, int height) {
  if (width <= 0 || height <= 0) return kInvalidArgument;
  RawBuffer* current = buffer();
  if (current == nullptr) return kNoBuffer;
  const int kind = current->kind();
  if (current->reshape(kind, width, height)) return 0;
  rtc::scoped_refptr<RawBuffer> resized = createRawPixelBuffer(kind, width, height);
  if (!resized || resized->mutableData() == nullptr) return kNoBuffer;
  std::memcpy(resized->mutableData(), current->data(), std::min(current->size(), resized->size()));
  Rebuild(resized, frame_.rotation(), frame_.timestamp_us());
  return 0;
}

int PluginVideoFrame::fill(int kind, int width, int height, int rotation, const uint8_t* src) {
  if (width <= 0 || height <= 0 || src == nullptr) return kInvalidArgument;
  RawBuffer* current = buffer();
  if (current == nullptr) return kNoBuffer;
  if (current->reshape(kind, width, height)) {
    if (src != current->data()) std::memcpy(current->mutableData(), src, current->size());
    frame_.set_rotation(static_cast<VideoRotation>(rotation));
    return 0;
  }
  rtc::scoped_refptr<RawBuffer> filled = createRawPixelBuffer(kind, width, height);
  if (!filled || filled->mutableData() == nullptr) return kNoBuffer;
  std::memcpy(filled->mutableData(), src, filled->size());
  Rebuild(filled, static_cast<VideoRotation>(rotation), rtc::ClockNowMicros());
  return 0;
}

}  // namespace webrtc
