#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_header_reader_writer.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/sequence_number_util.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_header_reader_writer.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

using Packet = ForwardErrorCorrection::Packet;

// Old FEC packets this far (or farther) from a new packet are dropped.
constexpr uint16_t kOldSequenceThreshold = 0x4000;

// The shorter way round between two sequence numbers.
int CircularDistance(uint16_t a, uint16_t b) {
  const uint16_t forward = static_cast<uint16_t>(a - b);
  const uint16_t backward = static_cast<uint16_t>(b - a);
  return std::min(forward, backward);
}

// Inserts `item` behind every entry that does not sort after it, which keeps
// the list as an append followed by a stable sort would.
template <typename List, typename Item>
typename List::iterator InsertSorted(List* list, Item item) {
  auto position = list->end();
  while (position != list->begin()) {
    auto previous = std::prev(position);
    if (!IsNewerSequenceNumber((*previous)->seq_num, item->seq_num)) break;
    position = previous;
  }
  return list->insert(position, std::move(item));
}

// The P, X, CC, M and PT bits, the payload length and the timestamp of a
// media packet, XORed into (or copied to) the internal header of `target`.
void XorHeaders(const Packet& source, size_t payload_length, Packet* target) {
  target->data[0] ^= source.data[0];
  target->data[1] ^= source.data[1];
  target->data[2] ^= static_cast<uint8_t>(payload_length >> 8);
  target->data[3] ^= static_cast<uint8_t>(payload_length);
  for (int i = 4; i < 8; ++i) target->data[i] ^= source.data[i];
}

void XorPayload(const uint8_t* source, size_t length, uint8_t* target) {
  for (size_t i = 0; i < length; ++i) target[i] ^= source[i];
}

}  // namespace

ForwardErrorCorrection::PacketRef ForwardErrorCorrection::NewPacket() {
  return PacketRef(new rtc::RefCountedObject<Packet>());
}

ForwardErrorCorrection::ForwardErrorCorrection(std::unique_ptr<FecHeaderReader> reader,
                                               std::unique_ptr<FecHeaderWriter> writer,
                                               uint32_t ssrc, uint32_t protected_media_ssrc)
    : fec_header_reader_(std::move(reader)),
      fec_header_writer_(std::move(writer)),
      ssrc_(ssrc),
      protected_media_ssrc_(protected_media_ssrc),
      packet_masks_{},
      tmp_packet_masks_{} {
  generated_fec_packets_.reserve(fec_header_writer_->MaxFecPackets());
  for (size_t i = 0; i < fec_header_writer_->MaxFecPackets(); ++i) {
    generated_fec_packets_.push_back(NewPacket());
  }
}

ForwardErrorCorrection::~ForwardErrorCorrection() = default;

std::unique_ptr<ForwardErrorCorrection> ForwardErrorCorrection::CreateUlpfec(uint32_t ssrc) {
  return std::unique_ptr<ForwardErrorCorrection>(new ForwardErrorCorrection(
      std::make_unique<UlpfecHeaderReader>(), std::make_unique<UlpfecHeaderWriter>(), ssrc, ssrc));
}

std::unique_ptr<ForwardErrorCorrection> ForwardErrorCorrection::CreateFlexfec(
    uint32_t ssrc, uint32_t protected_media_ssrc) {
  return std::unique_ptr<ForwardErrorCorrection>(new ForwardErrorCorrection(
      std::make_unique<FlexfecHeaderReader>(), std::make_unique<FlexfecHeaderWriter>(), ssrc,
      protected_media_ssrc));
}

int ForwardErrorCorrection::NumFecPackets(int num_media_packets, int protection_factor) {
  int num_fec_packets = (num_media_packets * protection_factor + (1 << 7)) >> 8;
  if (protection_factor > 0 && num_fec_packets == 0) num_fec_packets = 1;
  return num_fec_packets;
}

size_t ForwardErrorCorrection::MaxPacketOverhead() const {
  return fec_header_writer_->MaxPacketOverhead();
}

int ForwardErrorCorrection::EncodeFec(const PacketList& media_packets, uint8_t protection_factor,
                                      FecMaskType fec_mask_type,
                                      std::vector<Packet*>* fec_packets) {
  RTC_DCHECK(fec_packets->empty());
  const size_t num_media_packets = media_packets.size();
  if (num_media_packets == 0) return 0;
  const size_t max_media_packets = fec_header_writer_->MaxMediaPackets();
  if (num_media_packets > max_media_packets) {
    RTC_LOG(LS_WARNING) << "Can't protect " << num_media_packets
                        << " media packets per frame. Max is " << max_media_packets << ".";
    return -1;
  }
  for (const PacketRef& media_packet : media_packets) {
    if (media_packet->length < kRtpHeaderSize) {
      RTC_LOG(LS_WARNING) << "Media packet " << media_packet->length << " bytes "
                          << "is smaller than RTP header.";
      return -1;
    }
    if (media_packet->length + MaxPacketOverhead() + kTransportOverhead > kIpPacketSize) {
      RTC_LOG(LS_WARNING) << "Media packet " << media_packet->length << " bytes "
                          << "with overhead is larger than " << kIpPacketSize << " bytes.";
    }
  }

  const int num_fec_packets = NumFecPackets(static_cast<int>(num_media_packets), protection_factor);
  if (num_fec_packets == 0) return 0;

  for (int i = 0; i < num_fec_packets; ++i) {
    Packet* fec_packet = generated_fec_packets_[i].get();
    memset(fec_packet->data, 0, sizeof(fec_packet->data));
    fec_packet->length = 0;  // untouched
    fec_packets->push_back(fec_packet);
  }

  internal::PacketMaskTable mask_table(fec_mask_type, static_cast<int>(num_media_packets));
  packet_mask_size_ = internal::PacketMaskSize(num_media_packets);
  memset(packet_masks_, 0, num_fec_packets * packet_mask_size_);
  internal::GeneratePacketMasks(static_cast<int>(num_media_packets), num_fec_packets, &mask_table,
                                packet_masks_);

  if (InsertZerosInPacketMasks(media_packets, num_fec_packets) < 0) {
    fec_packets->clear();
    return -1;
  }
  if (!GenerateFecPayloads(media_packets, num_fec_packets)) {
    fec_packets->clear();
    return -1;
  }
  const Packet& first = *media_packets.front();
  FinalizeFecHeaders(num_fec_packets, ReadBigEndian32(first.data + 8),
                     ReadBigEndian16(first.data + 2));
  return 0;
}

int ForwardErrorCorrection::InsertZerosInPacketMasks(const PacketList& media_packets,
                                                     int num_fec_packets) {
  const size_t num_media_packets = media_packets.size();
  if (num_media_packets <= 1) return 0;
  const uint16_t first_seq = ReadBigEndian16(media_packets.front()->data + 2);
  const uint16_t last_seq = ReadBigEndian16(media_packets.back()->data + 2);
  const size_t span = static_cast<uint16_t>(last_seq - first_seq) + 1;
  if (span == num_media_packets) return 0;  // no gap
  if (span > fec_header_writer_->MaxMediaPackets()) {
    RTC_LOG(LS_INFO) << "Due to sequence number gaps, cannot protect media packets with a "
                        "single block of FEC packets.";
    return -1;
  }
  const int new_mask_bytes = static_cast<int>(internal::PacketMaskSize(span));
  const int old_mask_bytes = static_cast<int>(packet_mask_size_);
  memset(tmp_packet_masks_, 0, num_fec_packets * new_mask_bytes);
  int new_bit_index = 0;
  int old_bit_index = 0;
  internal::CopyColumn(tmp_packet_masks_, new_mask_bytes, packet_masks_, old_mask_bytes,
                       num_fec_packets, new_bit_index++, old_bit_index++);
  uint16_t previous_seq = first_seq;
  for (size_t i = 1; i < num_media_packets; ++i) {
    const uint16_t seq = ReadBigEndian16(media_packets[i]->data + 2);
    const int zeros = static_cast<uint16_t>(seq - previous_seq - 1);
    if (zeros > 0) {
      internal::InsertZeroColumns(zeros, tmp_packet_masks_, new_mask_bytes, num_fec_packets,
                                  new_bit_index);
    }
    new_bit_index += zeros;
    internal::CopyColumn(tmp_packet_masks_, new_mask_bytes, packet_masks_, old_mask_bytes,
                         num_fec_packets, new_bit_index++, old_bit_index++);
    previous_seq = seq;
  }
  if (new_bit_index % 8 != 0) {
    // Left-align the last, partly filled byte of every row.
    for (int row = 0; row < num_fec_packets; ++row) {
      uint8_t& last = tmp_packet_masks_[row * new_mask_bytes + new_bit_index / 8];
      last = static_cast<uint8_t>(last << (7 - new_bit_index % 8));
    }
  }
  memcpy(packet_masks_, tmp_packet_masks_, num_fec_packets * new_mask_bytes);
  packet_mask_size_ = internal::PacketMaskSize(new_bit_index);
  return 0;
}

bool ForwardErrorCorrection::GenerateFecPayloads(const PacketList& media_packets,
                                                 size_t num_fec_packets) {
  const uint16_t first_seq = ReadBigEndian16(media_packets.front()->data + 2);
  for (size_t i = 0; i < num_fec_packets; ++i) {
    Packet* fec_packet = generated_fec_packets_[i].get();
    const uint8_t* mask = packet_masks_ + i * packet_mask_size_;
    const size_t fec_header_size = fec_header_writer_->FecHeaderSize(
        fec_header_writer_->MinPacketMaskSize(mask, packet_mask_size_));
    for (const PacketRef& media_packet : media_packets) {
      const size_t column =
          static_cast<uint16_t>(ReadBigEndian16(media_packet->data + 2) - first_seq);
      if ((mask[column / 8] & (0x80 >> (column % 8))) == 0) continue;
      const size_t payload_length = media_packet->length - kRtpHeaderSize;
      if (fec_header_size + payload_length > kIpPacketSize) {
        // The FEC packet would not fit its buffer: the block goes without.
        RTC_LOG(LS_WARNING) << "Media packet " << media_packet->length << " bytes "
                            << "with overhead is larger than " << kIpPacketSize << " bytes.";
        return false;
      }
      if (fec_packet->length == 0) {
        memcpy(fec_packet->data, media_packet->data, 2);
        WriteBigEndian16(fec_packet->data + 2, static_cast<uint16_t>(payload_length));
        memcpy(fec_packet->data + 4, media_packet->data + 4, 4);
        memcpy(fec_packet->data + fec_header_size, media_packet->data + kRtpHeaderSize,
               payload_length);
      } else {
        XorHeaders(*media_packet, payload_length, fec_packet);
        XorPayload(media_packet->data + kRtpHeaderSize, payload_length,
                   fec_packet->data + fec_header_size);
      }
      fec_packet->length = std::max(fec_packet->length, fec_header_size + payload_length);
    }
  }
  return true;
}

void ForwardErrorCorrection::FinalizeFecHeaders(size_t num_fec_packets, uint32_t media_ssrc,
                                                uint16_t seq_num_base) {
  for (size_t i = 0; i < num_fec_packets; ++i) {
    fec_header_writer_->FinalizeFecHeader(media_ssrc, seq_num_base,
                                          packet_masks_ + i * packet_mask_size_, packet_mask_size_,
                                          generated_fec_packets_[i].get());
  }
}

void ForwardErrorCorrection::ResetState(RecoveredPacketList* recovered_packets) {
  recovered_packets->clear();
  received_fec_packets_.clear();
}

void ForwardErrorCorrection::DecodeFec(const ReceivedPacket& received_packet,
                                       RecoveredPacketList* recovered_packets) {
  RTC_DCHECK(received_packet.pkt);
  const size_t length = received_packet.pkt->length;
  if (length > kIpPacketSize || (!received_packet.is_fec && length < kRtpHeaderSize)) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Dropping a received packet of " << length << " bytes.";
    return;
  }

  const size_t max_media_packets = fec_header_reader_->MaxMediaPackets();
  if (recovered_packets->size() == max_media_packets) {
    const RecoveredPacket& newest = *recovered_packets->back();
    if (received_packet.ssrc == newest.ssrc &&
        CircularDistance(received_packet.seq_num, newest.seq_num) >
            static_cast<int>(max_media_packets)) {
      RTC_LOG(LS_INFO) << "Big gap in media/ULPFEC sequence numbers. No need to keep the old "
                          "packets in the FEC buffers, thus resetting them.";
      ResetState(recovered_packets);
    }
  }

  InsertPacket(received_packet, recovered_packets);
  AttemptRecovery(recovered_packets);
}

void ForwardErrorCorrection::InsertPacket(const ReceivedPacket& received_packet,
                                          RecoveredPacketList* recovered_packets) {
  // Old FEC packets are of no use against this one.
  if (!received_fec_packets_.empty() &&
      received_packet.ssrc == received_fec_packets_.front()->ssrc) {
    auto it = received_fec_packets_.begin();
    while (it != received_fec_packets_.end() &&
           CircularDistance(received_packet.seq_num, (*it)->seq_num) >= kOldSequenceThreshold) {
      it = received_fec_packets_.erase(it);
    }
  }
  if (received_packet.is_fec) {
    InsertFecPacket(*recovered_packets, received_packet);
  } else {
    InsertMediaPacket(received_packet, recovered_packets);
  }
  DiscardOldRecoveredPackets(recovered_packets);
}

void ForwardErrorCorrection::InsertMediaPacket(const ReceivedPacket& received_packet,
                                               RecoveredPacketList* recovered_packets) {
  for (const auto& recovered : *recovered_packets) {
    if (recovered->seq_num == received_packet.seq_num) return;  // duplicate
  }
  auto packet = std::make_unique<RecoveredPacket>();
  packet->ssrc = received_packet.ssrc;
  packet->seq_num = received_packet.seq_num;
  packet->was_recovered = false;
  packet->returned = true;  // the owner delivers arrived packets itself
  packet->pkt = received_packet.pkt;
  const RecoveredPacket& inserted = **InsertSorted(recovered_packets, std::move(packet));
  UpdateCoveringFecPackets(inserted);
}

void ForwardErrorCorrection::UpdateCoveringFecPackets(const RecoveredPacket& packet) {
  for (const auto& fec_packet : received_fec_packets_) {
    auto& protected_packets = fec_packet->protected_packets;
    auto it = std::lower_bound(protected_packets.begin(), protected_packets.end(), packet.seq_num,
                               [](const ProtectedPacket& a, uint16_t seq) {
                                 return IsNewerSequenceNumber(seq, a.seq_num);
                               });
    if (it != protected_packets.end() && it->seq_num == packet.seq_num) it->pkt = packet.pkt;
  }
}

void ForwardErrorCorrection::InsertFecPacket(const RecoveredPacketList& recovered_packets,
                                             const ReceivedPacket& received_packet) {
  for (const auto& existing : received_fec_packets_) {
    if (existing->seq_num == received_packet.seq_num) return;  // duplicate
  }
  auto fec_packet = std::make_unique<ReceivedFecPacket>();
  fec_packet->ssrc = received_packet.ssrc;
  fec_packet->seq_num = received_packet.seq_num;
  fec_packet->pkt = received_packet.pkt;
  if (!fec_header_reader_->ReadFecHeader(fec_packet.get())) return;
  if (fec_packet->protected_ssrc != protected_media_ssrc_) {
    RTC_LOG_RATE_LIMITED(LS_INFO)
        << "Received FEC packet is protecting an unknown media SSRC; dropping.";
    return;
  }
  if (fec_packet->packet_mask_offset + fec_packet->packet_mask_size > fec_packet->pkt->length) {
    RTC_LOG_RATE_LIMITED(LS_INFO) << "Received corrupted FEC packet; dropping.";
    return;
  }
  const uint8_t* mask = fec_packet->pkt->data + fec_packet->packet_mask_offset;
  for (size_t byte = 0; byte < fec_packet->packet_mask_size; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((mask[byte] & (0x80 >> bit)) == 0) continue;
      ProtectedPacket protected_packet;
      protected_packet.ssrc = protected_media_ssrc_;
      protected_packet.seq_num = static_cast<uint16_t>(fec_packet->seq_num_base + 8 * byte + bit);
      fec_packet->protected_packets.push_back(std::move(protected_packet));
    }
  }
  if (fec_packet->protected_packets.empty()) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Received FEC packet has an all-zero packet mask.";
    return;
  }
  // Both lists are in sequence order: one merge walk finds what is here.
  auto protected_it = fec_packet->protected_packets.begin();
  auto recovered_it = recovered_packets.begin();
  while (protected_it != fec_packet->protected_packets.end() &&
         recovered_it != recovered_packets.end()) {
    if (IsNewerSequenceNumber(protected_it->seq_num, (*recovered_it)->seq_num)) {
      ++recovered_it;
    } else if (IsNewerSequenceNumber((*recovered_it)->seq_num, protected_it->seq_num)) {
      ++protected_it;
    } else {
      protected_it->pkt = (*recovered_it)->pkt;
      ++protected_it;
      ++recovered_it;
    }
  }
  InsertSorted(&received_fec_packets_, std::move(fec_packet));
  if (received_fec_packets_.size() > fec_header_reader_->MaxFecPackets()) {
    received_fec_packets_.pop_front();
  }
}

void ForwardErrorCorrection::DiscardOldRecoveredPackets(RecoveredPacketList* recovered_packets) {
  while (recovered_packets->size() > fec_header_reader_->MaxMediaPackets()) {
    recovered_packets->pop_front();
  }
}

void ForwardErrorCorrection::AttemptRecovery(RecoveredPacketList* recovered_packets) {
  auto it = received_fec_packets_.begin();
  while (it != received_fec_packets_.end()) {
    int missing = 0;
    for (const ProtectedPacket& protected_packet : (*it)->protected_packets) {
      if (!protected_packet.pkt && ++missing > 1) break;
    }
    if (missing == 0) {
      it = received_fec_packets_.erase(it);  // nothing left to rebuild
      continue;
    }
    if (missing > 1) {
      ++it;
      continue;
    }
    auto recovered = std::make_unique<RecoveredPacket>();
    if (!RecoverPacket(**it, recovered.get())) {
      it = received_fec_packets_.erase(it);
      continue;
    }
    const RecoveredPacket& inserted = **InsertSorted(recovered_packets, std::move(recovered));
    UpdateCoveringFecPackets(inserted);
    DiscardOldRecoveredPackets(recovered_packets);
    received_fec_packets_.erase(it);
    // The rebuilt packet may complete FEC packets earlier in the list.
    it = received_fec_packets_.begin();
  }
}

bool ForwardErrorCorrection::RecoverPacket(const ReceivedFecPacket& fec_packet,
                                           RecoveredPacket* recovered) {
  const Packet& fec = *fec_packet.pkt;
  if (fec.length < fec_packet.fec_header_size) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "The FEC packet is truncated: it does not contain enough room "
        << "for its own header.";
    return false;
  }
  const size_t max_protection_length =
      std::min(kMaxRecoveredPacketLength, kIpPacketSize - fec_packet.fec_header_size);
  // Only payload bytes that are present are read.
  if (fec_packet.protection_length > max_protection_length ||
      fec_packet.protection_length > fec.length - fec_packet.fec_header_size) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Incorrect protection length, dropping FEC packet.";
    return false;
  }

  PacketRef packet = NewPacket();
  memcpy(packet->data, fec.data, kRtpHeaderSize);
  memcpy(packet->data + kRtpHeaderSize, fec.data + fec_packet.fec_header_size,
         fec_packet.protection_length);
  // Longest payload XORed in: a rebuilt length beyond it was never protected.
  size_t rebuilt_payload_length = fec_packet.protection_length;
  uint16_t seq_num = 0;
  for (const ProtectedPacket& protected_packet : fec_packet.protected_packets) {
    if (!protected_packet.pkt) {
      seq_num = protected_packet.seq_num;
      continue;
    }
    const Packet& media = *protected_packet.pkt;
    const size_t payload_length = media.length - kRtpHeaderSize;
    XorHeaders(media, payload_length, packet.get());
    XorPayload(media.data + kRtpHeaderSize, payload_length, packet->data + kRtpHeaderSize);
    rebuilt_payload_length = std::max(rebuilt_payload_length, payload_length);
  }

  packet->data[0] = static_cast<uint8_t>((packet->data[0] | 0x80) & 0xBF);  // version 2
  const size_t payload_length = ReadBigEndian16(packet->data + 2);
  packet->length = payload_length + kRtpHeaderSize;
  if (packet->length > kMaxRecoveredPacketLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "The recovered packet had a length larger than a "
                                     << "typical IP packet, and is thus dropped.";
    return false;
  }
  if (payload_length > rebuilt_payload_length) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "The recovered packet is longer than the bytes protected, and is thus dropped.";
    return false;
  }
  WriteBigEndian16(packet->data + 2, seq_num);
  WriteBigEndian32(packet->data + 8, fec_packet.protected_ssrc);
  recovered->ssrc = fec_packet.protected_ssrc;
  recovered->seq_num = seq_num;
  recovered->was_recovered = true;
  recovered->returned = false;
  recovered->pkt = std::move(packet);
  return true;
}

FecHeaderReader::FecHeaderReader(size_t max_media_packets, size_t max_fec_packets)
    : max_media_packets_(max_media_packets), max_fec_packets_(max_fec_packets) {}

FecHeaderReader::~FecHeaderReader() = default;

FecHeaderWriter::FecHeaderWriter(size_t max_media_packets, size_t max_fec_packets,
                                 size_t max_packet_overhead)
    : max_media_packets_(max_media_packets),
      max_fec_packets_(max_fec_packets),
      max_packet_overhead_(max_packet_overhead) {}

FecHeaderWriter::~FecHeaderWriter() = default;

}  // namespace webrtc
