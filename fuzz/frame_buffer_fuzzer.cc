// The frame buffer fed with frames whose keys, references, timestamps, sizes
// and playout limits come from the input, interleaved with decoding passes,
// clock steps, RTT updates and stop/start, all on one thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/video_coding/frame_buffer2.h"
#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video/fake_encoded_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  qovix::fuzzing::FuzzReader reader(data, size);
  webrtc::SimulatedClock clock(1000000000);
  webrtc::VCMJitterEstimator jitter(&clock);
  webrtc::VCMTiming timing(&clock);
  webrtc::FrameBuffer buffer(&clock, &jitter, &timing, nullptr, reader.read(1) & 1);
  bool stopped = false;
  while (reader.more()) {
    switch (reader.read(1) % 6) {
      case 0:
      case 1: {
        const int64_t picture_id = static_cast<int16_t>(reader.read(2));
        const uint8_t flags = static_cast<uint8_t>(reader.read(1));
        auto frame = qovix::testing::makeFakeFrame(picture_id, flags % 3, {}, reader.read(4),
                                                   clock.TimeInMilliseconds(), reader.read(2));
        const size_t references = (flags >> 2) % 6;
        for (size_t i = 0; i < references; ++i) {
          frame->references[frame->num_references++] =
              picture_id - static_cast<int8_t>(reader.read(1));
        }
        frame->inter_layer_predicted = (flags & 0x20) != 0;
        frame->retransmitted = (flags & 0x40) != 0;
        if (flags & 0x80) {
          frame->min_playout_delay_ms = static_cast<int16_t>(reader.read(2));
          frame->max_playout_delay_ms = static_cast<int16_t>(reader.read(2));
        }
        frame->frame_number = static_cast<int32_t>(picture_id);
        buffer.InsertFrame(std::move(frame));
        break;
      }
      case 2: {
        std::unique_ptr<webrtc::EncodedFrame> frame;
        std::vector<webrtc::FrameArrivalReport> reports;
        buffer.NextFrame(0, &frame, &reports, reader.read(1) & 1);
        break;
      }
      case 3:
        clock.AdvanceTimeMilliseconds(reader.read(2));
        break;
      case 4:
        buffer.UpdateRtt(reader.read(2));
        buffer.SetProtectionMode(reader.read(1) & 1 ? 3 : 1);
        break;
      default:
        stopped = !stopped;
        if (stopped) {
          buffer.Stop();
        } else {
          buffer.Start();
        }
        break;
    }
  }
  return 0;
}
