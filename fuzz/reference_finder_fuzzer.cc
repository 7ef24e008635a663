// Frames assembled by a packet buffer from packets read from the input go
// through the frame reference finder (VP8, VP9, frame numbers, sequence
// numbers; codec headers that do not match the codec included), interleaved
// with padding and ClearTo. Every handed-off frame has at most five
// references.
//
// Input: records, an opcode byte then its fields: opcode % 4 < 2 a packet
// (fuzz/video_packet_reader.h); 2 padding (seq u16); 3 ClearTo (seq u16).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_reader.h"
#include "fuzz/video_packet_reader.h"
#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/rtp_frame_reference_finder.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

class Chain : public webrtc::OnAssembledFrameCallback, public webrtc::OnCompleteFrameCallback {
 public:
  Chain() : finder_(this) {}
  void OnAssembledFrame(std::unique_ptr<webrtc::RtpFrameObject> frame) override {
    finder_.ManageFrame(std::move(frame));
  }
  void OnCompleteFrame(std::unique_ptr<webrtc::EncodedFrame> frame) override {
    if (frame->num_references > webrtc::EncodedFrame::kMaxFrameReferences) abort();
  }
  webrtc::RtpFrameReferenceFinder finder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  qovix::fuzzing::FuzzReader in(data, size);
  webrtc::SimulatedClock clock(1000000);
  auto chain = std::make_unique<Chain>();
  auto buffer = webrtc::PacketBuffer::Create(&clock, 64, 64, chain.get());
  while (in.more()) {
    const uint32_t opcode = in.read(1) % 4;
    if (opcode < 2) {
      webrtc::VCMPacket packet = qovix::fuzzing::readVideoPacket(&in);
      packet.video_header.fec_type = 0;  // sequence continuity only
      buffer->InsertPacket(&packet);
    } else if (opcode == 2) {
      const uint16_t seq = static_cast<uint16_t>(in.read(2));
      buffer->PaddingReceived(seq);
      chain->finder_.PaddingReceived(seq);
    } else {
      chain->finder_.ClearTo(static_cast<uint16_t>(in.read(2)));
    }
  }
  return 0;
}
