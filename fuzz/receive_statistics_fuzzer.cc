// Drives receive statistics with a run of operations read from the input:
// RTP headers of a few SSRCs with any sequence number, timestamp and payload
// frequency (0 included), FEC packets, clock steps, threshold changes,
// retransmission questions and report calls. Nothing may divide by zero,
// overflow a signed value or stop the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

webrtc::RTPHeader readHeader(qovix::fuzzing::FuzzReader* reader) {
  webrtc::RTPHeader header;
  header.ssrc = reader->read(1) % 4;
  header.sequence_number = static_cast<uint16_t>(reader->read(2));
  header.timestamp = reader->read(4);
  header.header_length = 12;
  header.payload_type_frequency = static_cast<int32_t>(reader->read(4));
  return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader reader(data, size);
  webrtc::SimulatedClock clock(1000000000);
  std::unique_ptr<webrtc::ReceiveStatistics> statistics = webrtc::ReceiveStatistics::Create(&clock);
  while (reader.more()) {
    switch (reader.read(1) % 6) {
      case 0:
      case 1:
        statistics->IncomingPacket(readHeader(&reader), 12 + reader.read(2) % 1500,
                                   reader.read(1) & 1);
        break;
      case 2:
        statistics->FecPacketReceived(readHeader(&reader), 12 + reader.read(1));
        break;
      case 3:
        clock.AdvanceTimeMilliseconds(reader.read(2));
        break;
      case 4:
        statistics->SetMaxReorderingThreshold(static_cast<int>(reader.read(2)));
        break;
      default: {
        const webrtc::RTPHeader header = readHeader(&reader);
        webrtc::StreamStatistician* statistician = statistics->GetStatistician(header.ssrc);
        if (statistician != nullptr) {
          statistician->IsRetransmitOfOldPacket(header);
          statistician->BitrateReceived();
          webrtc::RtcpStatistics stats;
          statistician->GetStatistics(&stats, reader.read(1) & 1);
        }
        const auto blocks = statistics->RtcpReportBlocks(1 + reader.read(1) % 31);
        require(blocks.size() <= 31);
        break;
      }
    }
  }
  return 0;
}
