#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_receiver_impl.h"

#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {
namespace {

using Packet = ForwardErrorCorrection::Packet;
using ReceivedPacket = ForwardErrorCorrection::ReceivedPacket;

constexpr size_t kRedHeaderSize = 1;
constexpr size_t kTwoBlockRedHeaderSize = 5;  // 4-byte header of block 1, 1 byte of block 2
constexpr uint8_t kRedFBit = 0x80;

std::unique_ptr<ReceivedPacket> NewInput(const RTPHeader& header) {
  auto input = std::make_unique<ReceivedPacket>();
  input->ssrc = header.ssrc;
  input->seq_num = header.sequence_number;
  input->pkt = ForwardErrorCorrection::NewPacket();
  return input;
}

// The RTP header with the RED payload type replaced by the block's (marker
// kept), followed by `length` bytes from `block`.
void WriteMediaInput(const uint8_t* rtp_header, size_t header_length, uint8_t block_payload_type,
                     const uint8_t* block, size_t length, Packet* packet) {
  memcpy(packet->data, rtp_header, header_length);
  packet->data[1] = static_cast<uint8_t>((packet->data[1] & 0x80) | block_payload_type);
  memcpy(packet->data + header_length, block, length);
  packet->length = header_length + length;
}

}  // namespace

std::unique_ptr<UlpfecReceiver> UlpfecReceiver::Create(uint32_t ssrc,
                                                       RecoveredPacketReceiver* callback) {
  return std::make_unique<UlpfecReceiverImpl>(ssrc, callback);
}

UlpfecReceiverImpl::UlpfecReceiverImpl(uint32_t ssrc, RecoveredPacketReceiver* callback)
    : ssrc_(ssrc),
      recovered_packet_callback_(callback),
      fec_(ForwardErrorCorrection::CreateUlpfec(ssrc)) {}

UlpfecReceiverImpl::~UlpfecReceiverImpl() {
  rtc::ScopedMutexLock lock(&mutex_);
  received_packets_.clear();
  fec_->ResetState(&recovered_packets_);
}

FecPacketCounter UlpfecReceiverImpl::GetPacketCounter() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return packet_counter_;
}

int UlpfecReceiverImpl::AddReceivedRedPacket(const RTPHeader& header,
                                             const uint8_t* incoming_rtp_packet,
                                             size_t packet_length, uint8_t ulpfec_payload_type) {
  if (header.ssrc != ssrc_) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Received RED packet with different SSRC than expected; dropping.";
    return -1;
  }
  if (packet_length > ForwardErrorCorrection::kIpPacketSize) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Received RED packet with length exceeds maximum IP packet size; dropping.";
    return -1;
  }
  rtc::ScopedMutexLock lock(&mutex_);
  const size_t header_length = header.header_length;
  // A header the packet does not hold is as corrupt as an empty payload.
  if (header_length < ForwardErrorCorrection::kRtpHeaderSize || header_length >= packet_length) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Corrupt/truncated FEC packet.";
    return -1;
  }
  const size_t payload_length = packet_length - header_length;
  const uint8_t* red = incoming_rtp_packet + header_length;
  const uint8_t block_payload_type = red[0] & 0x7F;
  const bool is_fec = block_payload_type == ulpfec_payload_type;

  size_t block_length = 0;
  if (red[0] & kRedFBit) {
    // Two blocks: a 4-byte header for the first, 1 byte for the second.
    if (payload_length < kTwoBlockRedHeaderSize) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Corrupt/truncated FEC packet.";
      return -1;
    }
    const uint16_t timestamp_offset = static_cast<uint16_t>(ReadBigEndian16(red + 1) >> 2);
    if (timestamp_offset != 0) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Corrupt payload found.";
      return -1;
    }
    block_length = static_cast<size_t>((red[2] & 0x03) << 8 | red[3]);
    if (red[4] & kRedFBit) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "More than 2 blocks in packet not supported.";
      return -1;
    }
    if (block_length > payload_length - kTwoBlockRedHeaderSize) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Block length longer than packet.";
      return -1;
    }
  }

  ++packet_counter_.num_packets;
  if (packet_counter_.first_packet_time_ms == -1) {
    packet_counter_.first_packet_time_ms = rtc::ClockNowMillis();
  }

  std::unique_ptr<ReceivedPacket> first = NewInput(header);
  std::unique_ptr<ReceivedPacket> second;
  if (block_length > 0) {
    first->is_fec = false;
    WriteMediaInput(incoming_rtp_packet, header_length, block_payload_type,
                    red + kTwoBlockRedHeaderSize, block_length, first->pkt.get());
    second = NewInput(header);
    second->is_fec = true;
    const size_t fec_length = payload_length - kTwoBlockRedHeaderSize - block_length;
    memcpy(second->pkt->data, red + kTwoBlockRedHeaderSize + block_length, fec_length);
    second->pkt->length = fec_length;
    ++packet_counter_.num_fec_packets;
  } else if (is_fec) {
    ++packet_counter_.num_fec_packets;
    first->is_fec = true;
    const size_t fec_length = payload_length - kRedHeaderSize;
    memcpy(first->pkt->data, red + kRedHeaderSize, fec_length);
    first->pkt->length = fec_length;
    first->ssrc = ReadBigEndian32(incoming_rtp_packet + 8);
  } else {
    first->is_fec = false;
    WriteMediaInput(incoming_rtp_packet, header_length, block_payload_type, red + kRedHeaderSize,
                    payload_length - kRedHeaderSize, first->pkt.get());
  }

  if (first->pkt->length == 0) return 0;  // an FEC block with no bytes
  received_packets_.push_back(std::move(first));
  if (second) received_packets_.push_back(std::move(second));
  return 0;
}

int UlpfecReceiverImpl::ProcessReceivedFec() {
  std::vector<std::unique_ptr<ReceivedPacket>> received_packets;
  {
    rtc::ScopedMutexLock lock(&mutex_);
    // Taken whole, so a nested call from the callback never sees them again.
    received_packets.swap(received_packets_);
  }
  for (const auto& received_packet : received_packets) {
    if (!received_packet->is_fec) {
      recovered_packet_callback_->OnRecoveredPacket(received_packet->pkt->data,
                                                    received_packet->pkt->length);
    }
    rtc::ScopedMutexLock lock(&mutex_);
    fec_->DecodeFec(*received_packet, &recovered_packets_);
  }

  // Rebuilt packets not yet delivered. Each is marked before delivery: one
  // that is itself RED leads back into this receiver.
  while (true) {
    ForwardErrorCorrection::PacketRef packet;
    {
      rtc::ScopedMutexLock lock(&mutex_);
      for (const auto& recovered : recovered_packets_) {
        if (recovered->returned) continue;
        recovered->returned = true;
        ++packet_counter_.num_recovered_packets;
        packet = recovered->pkt;
        break;
      }
    }
    if (!packet) break;
    recovered_packet_callback_->OnRecoveredPacket(packet->data, packet->length);
  }
  return 0;
}

}  // namespace webrtc
