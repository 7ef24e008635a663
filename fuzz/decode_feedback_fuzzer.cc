// Decode feedback as receivers send it: the input is a script of frames sent,
// back-channel messages (payload bytes from the input, any identifier or
// receiver), clock steps and evaluations, run against one tracker.
#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_parser.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_tracker.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint32_t Read(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | (pos_ < size_ ? data_[pos_++] : 0);
    return value;
  }
  // Up to `n` bytes at the current position (fewer at the end).
  const uint8_t* Take(size_t* n) {
    if (*n > size_ - pos_) *n = size_ - pos_;
    const uint8_t* start = data_ + pos_;
    pos_ += *n;
    return start;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  webrtc::SimulatedClock clock(1000000);
  webrtc::VideoDecodeFbTracker tracker(&clock);
  Reader reader(data, size);
  while (!reader.empty()) {
    switch (reader.Read(1) % 5) {
      case 0:
        tracker.OnFrameSent(reader.Read(4));
        break;
      case 1:
        // Mostly small ids, so that sent frames and reports meet.
        tracker.OnFrameSent(reader.Read(1));
        break;
      case 2: {
        const uint32_t key = reader.Read(1) % 80;
        const uint16_t identifier = (reader.Read(1) & 1) ? 0xAAAA : 0x1234;
        size_t n = reader.Read(1) % 20;
        const uint8_t* payload = reader.Take(&n);
        webrtc::VideoDecodeFb parsed;
        webrtc::VideoDecodeFbParser::Parse(payload, n, &parsed);
        tracker.OnBackChannelMessage(key, identifier, payload, n);
        break;
      }
      case 3:
        clock.AdvanceTimeMilliseconds(reader.Read(2));
        break;
      default:
        tracker.BuildReferenceFeedback();
        break;
    }
  }
  return 0;
}
