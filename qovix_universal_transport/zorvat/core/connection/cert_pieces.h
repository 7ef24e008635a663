#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_CERT_PIECES_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_CERT_PIECES_H_

// The compressed certificate chain of a server hello, cut into pieces that
// each fit one handshake packet. Up to kCertPieceLength bytes it travels as
// one piece; longer, as k data and k parity pieces of the Reed-Solomon code
// (k = (C - 1) / 800 + 1 for C bytes), any k of which rebuild it. Each
// piece packet names itself with "PEID": bits 0-7 the piece count N, bits
// 8-15 the piece's index, bits 16-31 the compressed length C.
//
//   std::vector<std::string> pieces = MakeCertPieces(compressed);
//   CertPieceCollector collector;                      // client side
//   if (collector.Add(peid, packet_number, piece) == CertPieceCollector::kRefused) fail();
//   if (collector.complete()) chain = collector.Rebuild();
//
// The client checks every piece against the shape the server must have
// used before it stores it, so nothing a server sends can make it allocate
// or decode more than kMaxCertPieces pieces of at most 800 bytes.
// Thread: the transport's thread; plain values.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qovix {
namespace zorvat {

constexpr size_t kCertPieceLength = 800;
// Most pieces a client takes: compressed chains up to 6400 bytes.
constexpr uint32_t kMaxCertPieces = 16;

// Empty for an empty chain.
std::vector<std::string> MakeCertPieces(std::string_view compressed);
uint32_t CertPieceId(uint32_t count, uint32_t index, uint32_t chain_length);

class CertPieceCollector {
 public:
  enum AddResult : int { kAdded = 0, kDuplicate = 1, kRefused = 2 };

  // `piece_id` is the packet's "PEID", `packet_number` its 24-bit number.
  // Refused: a count of 0, above kMaxCertPieces or odd above 1; an index
  // not below the count; a length that does not give this count; a piece
  // not of the length every piece must have; a count, length or packet
  // number that disagrees with the pieces already held.
  AddResult Add(uint32_t piece_id, uint32_t packet_number, std::string_view piece);
  // Half the pieces (one when the chain is a single piece).
  bool complete() const;
  // The compressed chain; empty unless complete and decodable.
  std::string Rebuild() const;

  size_t held() const { return pieces_.size(); }
  uint32_t count() const { return count_; }

 private:
  std::map<uint8_t, std::string> pieces_;
  uint32_t count_ = 0;
  uint32_t chain_length_ = 0;
  uint32_t base_packet_number_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_CERT_PIECES_H_
