// Feeds a server's certificate pieces to the client's collector: each
// record is "PEID" (4 bytes), a packet number (3), a piece length (2) and
// the piece. The collector may keep no more pieces than it allows, a
// rebuilt chain has exactly the announced length, and decompressing it
// reads nothing outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/cert_pieces.h"
#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 40000) return 0;
  CertPieceCollector collector;
  uint32_t length = 0;
  size_t at = 0;
  while (size - at >= 9) {
    const uint32_t piece_id = static_cast<uint32_t>(data[at]) | data[at + 1] << 8 |
                              data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    const uint32_t number =
        static_cast<uint32_t>(data[at + 4]) | data[at + 5] << 8 | data[at + 6] << 16;
    size_t piece_length = static_cast<size_t>(data[at + 7]) | static_cast<size_t>(data[at + 8])
                                                                  << 8;
    at += 9;
    if (piece_length > size - at) piece_length = size - at;
    const std::string_view piece(reinterpret_cast<const char*>(data + at), piece_length);
    at += piece_length;
    if (collector.Add(piece_id, number, piece) != CertPieceCollector::kRefused) {
      length = piece_id >> 16;
    }
    if (collector.held() > kMaxCertPieces) abort();
  }
  const std::string chain = collector.Rebuild();
  if (chain.empty()) return 0;
  if (chain.size() != length) abort();
  std::vector<std::string> certificates;
  (void)CertCompressor::DecompressChain(chain, {}, nullptr, &certificates);
  return 0;
}
