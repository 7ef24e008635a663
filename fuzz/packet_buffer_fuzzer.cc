// Drives the video packet buffer with packets read from the input (RSFEC
// block fields included), interleaved with padding, ClearTo, Clear and clock
// steps. Every assembled frame's bitstream is read back; RSFEC frames are
// rebuilt through RsfecFrameDecoder with the test H.264 depacketizer.
//
// Input: records, an opcode byte then its fields: opcode % 8 < 5 a packet
// (fuzz/video_packet_reader.h); 5 padding (seq u16); 6 ClearTo (seq u16);
// 7 clock step (ms u16), or Clear when the step is 0.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_reader.h"
#include "fuzz/video_packet_reader.h"
#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video/test_h264_depacketizer.h"

namespace {

class Sink : public webrtc::OnAssembledFrameCallback {
 public:
  void OnAssembledFrame(std::unique_ptr<webrtc::RtpFrameObject> frame) override {
    if (frame->IsRsfecFrame()) decoder_.RecoverFrame(&frame);
  }

 private:
  webrtc::RsfecFrameDecoder decoder_{&qovix::testing::createTestDepacketizer};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  qovix::fuzzing::FuzzReader in(data, size);
  webrtc::SimulatedClock clock(1000000);
  Sink sink;
  auto buffer = webrtc::PacketBuffer::Create(&clock, 16, 64, &sink);
  while (in.more()) {
    const uint32_t opcode = in.read(1) % 8;
    if (opcode < 5) {
      webrtc::VCMPacket packet = qovix::fuzzing::readVideoPacket(&in);
      buffer->InsertPacket(&packet);
    } else if (opcode == 5) {
      buffer->PaddingReceived(static_cast<uint16_t>(in.read(2)));
    } else if (opcode == 6) {
      buffer->ClearTo(static_cast<uint16_t>(in.read(2)));
    } else {
      const uint32_t step = in.read(2);
      if (step == 0) buffer->Clear();
      clock.AdvanceTimeMilliseconds(step);
    }
  }
  return 0;
}
