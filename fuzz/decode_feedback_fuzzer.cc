// Decode feedback as receivers send it: the input is a script of frames sent,
// back-channel messages (payload bytes from the input, any identifier or
// receiver), clock steps and evaluations, run against one tracker.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_parser.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_tracker.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  webrtc::SimulatedClock clock(1000000);
  webrtc::VideoDecodeFbTracker tracker(&clock);
  qovix::fuzzing::FuzzReader reader(data, size);
  while (reader.more()) {
    switch (reader.read(1) % 5) {
      case 0:
        tracker.OnFrameSent(reader.read(4));
        break;
      case 1:
        // Mostly small ids, so that sent frames and reports meet.
        tracker.OnFrameSent(reader.read(1));
        break;
      case 2: {
        const uint32_t key = reader.read(1) % 80;
        const uint16_t identifier = (reader.read(1) & 1) ? 0xAAAA : 0x1234;
        const std::vector<uint8_t> payload = reader.bytes(reader.read(1) % 20);
        webrtc::VideoDecodeFb parsed;
        webrtc::VideoDecodeFbParser::Parse(payload.data(), payload.size(), &parsed);
        tracker.OnBackChannelMessage(key, identifier, payload.data(), payload.size());
        break;
      }
      case 3:
        clock.AdvanceTimeMilliseconds(reader.read(2));
        break;
      default:
        tracker.BuildReferenceFeedback();
        break;
    }
  }
  return 0;
}
