#include "qovix_universal_transport/zorvat/core/connection/cert_pieces.h"

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/reed_solomon_shards.h"

namespace qovix {
namespace zorvat {
namespace {

// Data pieces for a compressed length; 0 when it needs no code.
uint32_t DataPieces(uint32_t chain_length) {
  return chain_length <= kCertPieceLength
             ? 0
             : static_cast<uint32_t>((chain_length - 1) / kCertPieceLength + 1);
}

}  // namespace

std::vector<std::string> MakeCertPieces(std::string_view compressed) {
  if (compressed.empty() || compressed.size() > 0xFFFF) return {};
  const uint32_t k = DataPieces(static_cast<uint32_t>(compressed.size()));
  if (k == 0) return {std::string(compressed)};
  return ReedSolomonEncode(compressed, static_cast<int>(k), static_cast<int>(k));
}

uint32_t CertPieceId(uint32_t count, uint32_t index, uint32_t chain_length) {
  return (count & 0xFF) | (index & 0xFF) << 8 | (chain_length & 0xFFFF) << 16;
}

CertPieceCollector::AddResult CertPieceCollector::Add(uint32_t piece_id, uint32_t packet_number,
                                                      std::string_view piece) {
  const uint32_t count = piece_id & 0xFF;
  const uint32_t index = (piece_id >> 8) & 0xFF;
  const uint32_t length = piece_id >> 16;
  if (count == 0 || count > kMaxCertPieces || index >= count || length == 0) return kRefused;
  const uint32_t k = DataPieces(length);
  if (count == 1) {
    if (k != 0 || piece.size() != length) return kRefused;
  } else if (count != 2 * k || piece.size() != (length + k - 1) / k) {
    return kRefused;
  }
  const uint32_t base = (packet_number - index) & PacketNumber::kMask;
  if (count_ != 0) {
    if (count != count_ || length != chain_length_ || base != base_packet_number_) {
      return kRefused;
    }
  } else {
    count_ = count;
    chain_length_ = length;
    base_packet_number_ = base;
  }
  if (!pieces_.emplace(static_cast<uint8_t>(index), std::string(piece)).second) return kDuplicate;
  return kAdded;
}

bool CertPieceCollector::complete() const {
  if (count_ == 0) return false;
  return pieces_.size() >= (count_ < 2 ? 1 : count_ / 2);
}

std::string CertPieceCollector::Rebuild() const {
  if (!complete()) return std::string();
  if (count_ == 1) return pieces_.begin()->second;
  const int k = static_cast<int>(count_ / 2);
  std::string all = ReedSolomonDecode(pieces_, k, k);
  if (all.empty()) return all;
  all.resize(chain_length_);
  return all;
}

}  // namespace zorvat
}  // namespace qovix
