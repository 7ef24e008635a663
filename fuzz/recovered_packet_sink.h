#ifndef FUZZ_RECOVERED_PACKET_SINK_H_
#define FUZZ_RECOVERED_PACKET_SINK_H_

// The FEC receivers' fuzz targets hand rebuilt packets here: each is read to
// its end (so a short buffer shows) and none may exceed one IP packet.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"

namespace qovix {
namespace fuzz {

class RecoveredPacketSink : public webrtc::RecoveredPacketReceiver {
 public:
  void OnRecoveredPacket(const uint8_t* data, size_t length) override {
    if (length > 1500) abort();
    for (size_t i = 0; i < length; ++i) sum_ += data[i];
  }

 private:
  unsigned sum_ = 0;
};

}  // namespace fuzz
}  // namespace qovix

#endif  // FUZZ_RECOVERED_PACKET_SINK_H_
