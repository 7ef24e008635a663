// Cuts arbitrary bytes into records and reads each as the peer report its
// uri names (peer state, audio and video network reports). No read may
// leave the record; a report that reads cleanly must pack again and read
// back to the same bytes. The whole input also goes in as an already packed
// record: when it is taken as one whole record, it must pack to exactly
// those bytes, and otherwise pack as an empty record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/message_round_trip.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_peer_reports.h"

namespace {

using namespace qovix::rtc;  // NOLINT
using qovix::commons::PackableMessage;
using qovix::commons::Packer;
using qovix::commons::Unpacker;

std::unique_ptr<PackableMessage> reportFor(uint16_t uri) {
  switch (uri) {
    case kKemPeerStateReportUri:
      return std::make_unique<KemPeerStateReport>();
    case kKemPeerAudioNetworkReportUri:
    case kKemPeerVideoNetworkReportUri:
      return std::make_unique<KemPeerNetworkReport>(uri);
    default:
      return nullptr;
  }
}

void readReport(Unpacker& in, uint16_t, uint16_t uri) {
  qovix::fuzz::readAndRepack(in, [uri] { return reportFor(uri); });
}

void checkPackedRecord(const uint8_t* data, size_t size) {
  const std::string record(reinterpret_cast<const char*>(data), size);
  PackedRecordMessage message(record);
  Packer out;
  const int packed = message.pack(out);
  if (message.valid()) {
    if (packed != 0 || out.packed() != record) abort();
  } else if (packed == 0 && out.length() > qovix::commons::kFrameHeaderSize) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkPackedRecord(data, size);
  size_t pos = 0;
  while (pos < size) {
    int n = qovix::commons::readFrame(data + pos, size - pos, readReport);
    if (n <= 0) break;
    pos += static_cast<size_t>(n);
  }
  return 0;
}
