#include "qovix_universal_transport/zorvat/core/transport_packet.h"

#include <atomic>
#include <utility>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/security/crypter.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

// Oversized STREAM frames taken into empty packets that are still logged.
std::atomic<int> g_oversized_stream_logs{10};

template <typename Frame>
bool WriteAll(const std::vector<Frame>& frames, DataWriter& writer) {
  for (const Frame& frame : frames) {
    if (!frame.Serialize(writer)) return false;
  }
  return true;
}

}  // namespace

TransportPacket::TransportPacket(PacketNumber number, uint32_t max_packet_size,
                                 const CrypterPair* crypters)
    : header_(((number.value() & PacketNumber::kMask) << 8) | kHeaderDataPacket),
      crypters_(crypters),
      max_packet_size_(max_packet_size) {}

TransportPacket::TransportPacket(const CrypterPair* crypters) : crypters_(crypters) {}

void TransportPacket::ResetToSend(PacketNumber number, uint32_t max_packet_size,
                                  const CrypterPair* crypters) {
  ResetToReceive(crypters);
  header_ = ((number.value() & PacketNumber::kMask) << 8) | kHeaderDataPacket;
  max_packet_size_ = max_packet_size;
}

void TransportPacket::ResetToReceive(const CrypterPair* crypters) {
  // Member by member, as the receiving constructor and the initializers in
  // the class set them (a new member must be reset here too; the packet
  // tests parse different packets into one object to catch a stale one).
  header_ = kHeaderDataPacket;
  crypters_ = crypters;
  packet_size_ = 8;
  max_packet_size_ = kDefaultMaxPacketSize;
  padding_bytes_ = 0;
  retransmittable_bytes_ = 0;
  stream_bytes_ = 0;
  ack_bytes_ = 0;
  stream_frames_.clear();
  if (spare_ack_frames_.empty() && ack_frames_.size() <= kSpareAckFrames) {
    // The usual case (the one spare went into the frame just read or sent):
    // the lists trade places, no frame moves.
    ack_frames_.swap(spare_ack_frames_);
  } else {
    for (AckFrame& frame : ack_frames_) {
      if (spare_ack_frames_.size() >= kSpareAckFrames) break;
      spare_ack_frames_.push_back(std::move(frame));
    }
  }
  ack_frames_.clear();
  close_frames_.clear();
  cc_frames_.clear();
  control_frames_.clear();
  has_ping_ = false;
  parsing_ = false;
  unencrypted_test_mode_ = false;
  least_unacked_ = PacketNumber();
  connection_id_ = 0;
  extra_word_ = 0;
  seal_number_ = 0;
  has_seal_number_ = false;
}

void TransportPacket::set_connection_id(uint64_t connection_id) {
  if (!has_connection_id()) packet_size_ += 8;
  header_ |= kHeaderConnectionId;
  connection_id_ = connection_id;
}

uint32_t TransportPacket::HeaderLength() const {
  return 4 + (has_connection_id() ? 8 : 0) + ((header_ & kHeaderExtraWord) != 0 ? 4 : 0);
}

size_t TransportPacket::frame_count() const {
  return stream_frames_.size() + ack_frames_.size() + close_frames_.size() + cc_frames_.size() +
         control_frames_.size() + (has_ping_ ? 1 : 0);
}

bool TransportPacket::Fits(size_t n) const {
  return parsing_ || uint64_t{packet_size_} + n <= max_packet_size_;
}

bool TransportPacket::IsEmpty() const { return frame_count() == 0; }

bool TransportPacket::AddStreamFrame(StreamFrame&& frame) {
  const size_t n = frame.SerializedSize();
  if (!Fits(n)) {
    if (!IsEmpty()) return false;
    if (g_oversized_stream_logs.load(std::memory_order_relaxed) > 0 &&
        g_oversized_stream_logs.fetch_sub(1, std::memory_order_relaxed) > 0) {
      ZORVAT_LOG(kTransportLogInfo)
          << "Add StreamFrame size " << n << ", larger than max packet size: " << max_packet_size_;
    }
  }
  CountStreamFrame(frame, n);
  stream_frames_.push_back(std::move(frame));
  return true;
}

void TransportPacket::CountStreamFrame(const StreamFrame& frame, size_t size) {
  const auto bytes = static_cast<uint32_t>(size);
  packet_size_ += bytes;
  retransmittable_bytes_ += bytes;
  stream_bytes_ += bytes;
  if (frame.stream_id == StreamFrame::kPaddingStreamId) padding_bytes_ += bytes;
}

bool TransportPacket::AddAckFrame(AckFrame&& frame) {
  const size_t n = frame.SerializedSize();
  if (!Fits(n)) return false;
  packet_size_ += static_cast<uint32_t>(n);
  ack_bytes_ += static_cast<uint32_t>(n);
  ack_frames_.push_back(std::move(frame));
  return true;
}

bool TransportPacket::TakeAckFrame(AckFrame& frame) {
  if (spare_ack_frames_.empty()) return AddAckFrame(std::move(frame));
  const size_t n = frame.SerializedSize();
  if (!Fits(n)) return false;
  packet_size_ += static_cast<uint32_t>(n);
  ack_bytes_ += static_cast<uint32_t>(n);
  ack_frames_.push_back(std::move(spare_ack_frames_.back()));
  spare_ack_frames_.pop_back();
  std::swap(ack_frames_.back(), frame);
  return true;
}

bool TransportPacket::AddCloseFrame(CloseFrame&& frame) {
  const size_t n = frame.SerializedSize();
  if (!Fits(n)) return false;
  packet_size_ += static_cast<uint32_t>(n);
  retransmittable_bytes_ += static_cast<uint32_t>(n);
  close_frames_.push_back(std::move(frame));
  return true;
}

bool TransportPacket::AddCcFrame(CcFrame&& frame) {
  const size_t n = frame.SerializedSize();
  if (!Fits(n)) return false;
  packet_size_ += static_cast<uint32_t>(n);
  retransmittable_bytes_ += static_cast<uint32_t>(n);
  cc_frames_.push_back(std::move(frame));
  return true;
}

bool TransportPacket::AddControlFrame(ControlFrame&& frame) {
  const size_t n = frame.SerializedSize();
  if (!Fits(n)) return false;
  packet_size_ += static_cast<uint32_t>(n);
  retransmittable_bytes_ += static_cast<uint32_t>(n);
  control_frames_.push_back(std::move(frame));
  return true;
}

bool TransportPacket::AddPing() {
  if (has_ping_) return true;
  if (!Fits(kPingFrameSize)) return false;
  has_ping_ = true;
  packet_size_ += kPingFrameSize;
  return true;
}

bool TransportPacket::Serialize(BufferSliceList& out, bool skip_stream_frames) const {
  RefBufferSlice slice;
  return WriteImage(skip_stream_frames, &slice) && out.Append(std::move(slice));
}

bool TransportPacket::WriteImage(bool skip_stream_frames, RefBufferSlice* image,
                                 RefBufferSlice* spare) const {
  const size_t count = frame_count();
  const uint32_t header_length = HeaderLength();
  if (count > kMaxFrameCount || packet_size_ < header_length + 4) return false;
  const uint32_t plaintext =
      packet_size_ - header_length - (skip_stream_frames ? stream_bytes_ : 0);
  const Encrypter* encrypter = crypters_ != nullptr ? crypters_->encrypter.get() : nullptr;
  const uint64_t size =
      uint64_t{header_length} +
      (encrypter != nullptr ? encrypter->GetCiphertextSize(plaintext) : plaintext);
  if (size > kMaxRefBufferSliceLength || size < uint64_t{header_length} + plaintext) return false;
  // Our reference is the spare's only one: no datagram made from it is
  // still held, so its bytes may be written again.
  const bool reuse = spare != nullptr && spare->buffer() != nullptr &&
                     spare->buffer()->ref_count() == 1 && spare->buffer()->size() >= size;
  // Built in place either way (no empty slice assigned over).
  RefBufferSlice slice = reuse ? *spare : RefBufferSlice::Allocate(static_cast<uint32_t>(size));
  if (!reuse) {
    if (slice.buffer() == nullptr) return false;
    if (spare != nullptr) *spare = slice;
  }
  slice.SetLength(static_cast<uint32_t>(size));
  DataWriter writer(size, slice.buffer()->data());
  const uint32_t least_unacked =
      least_unacked_.IsInitialized() ? least_unacked_.value() & PacketNumber::kMask : 0;
  bool ok = writer.WriteUInt32(header_);
  if (has_connection_id()) ok = ok && writer.WriteUInt64(connection_id_);
  if ((header_ & kHeaderExtraWord) != 0) ok = ok && writer.WriteUInt32(extra_word_);
  ok = ok && writer.WriteUInt32(least_unacked | static_cast<uint32_t>(count) << 24);
  if (has_ping_) ok = ok && WritePingFrame(writer);
  ok = ok && WriteAll(ack_frames_, writer) && WriteAll(close_frames_, writer) &&
       WriteAll(cc_frames_, writer) && WriteAll(control_frames_, writer);
  if (!skip_stream_frames) ok = ok && WriteAll(stream_frames_, writer);
  // The sizes counted on adding must match what the frames wrote.
  if (!ok || writer.length() != uint64_t{header_length} + plaintext) return false;
  *image = std::move(slice);
  return true;
}

bool TransportPacket::SerializeAndEncrypt(BufferSliceList& out, RefBufferSlice* spare) const {
  Encrypter* encrypter = crypters_ != nullptr ? crypters_->encrypter.get() : nullptr;
  if (encrypter == nullptr) {
    BufferSliceList datagram;
    for (auto it = stream_frames_.rbegin(); it != stream_frames_.rend(); ++it) {
      if (!it->AppendTo(datagram)) return false;
    }
    if (!Serialize(datagram, /*skip_stream_frames=*/true)) return false;
    for (uint32_t i = 0; i < datagram.count(); ++i) {
      if (!out.Append(datagram.slice(i))) return false;
    }
    return true;
  }
  RefBufferSlice slice;
  if (!WriteImage(/*skip_stream_frames=*/false, &slice, spare)) return false;
  const uint32_t header_length = HeaderLength();
  char* bytes = reinterpret_cast<char*>(slice.buffer()->data() + slice.begin());
  uint32_t sealed_length = 0;
  if (!encrypter->EncryptPacket(
          seal_number(), std::string_view(bytes, header_length),
          std::string_view(bytes + header_length, packet_size_ - header_length),
          bytes + header_length, &sealed_length, slice.length() - header_length)) {
    return false;
  }
  return out.Append(std::move(slice));
}

bool TransportPacket::Parse(const RefBufferSlice& datagram) {
  parsing_ = true;
  struct Reset {
    bool* flag;
    ~Reset() { *flag = false; }
  } reset{&parsing_};

  DataReader reader(datagram.data(), datagram.length());
  if (!reader.ReadUInt32(header_)) return false;
  if (has_connection_id()) {
    if (!reader.ReadUInt64(connection_id_)) return false;
    packet_size_ += 8;
  }
  if ((header_ & kHeaderExtraWord) != 0) {
    if (!reader.ReadUInt32(extra_word_)) return false;
    packet_size_ += 4;
  }
  const auto header_length = static_cast<uint32_t>(reader.position());
  uint32_t end = datagram.length();
  Decrypter* decrypter = crypters_ != nullptr ? crypters_->decrypter.get() : nullptr;
  if (decrypter != nullptr) {
    // A number set for opening must be the one the header carries.
    if (has_seal_number_ && (seal_number_ & PacketNumber::kMask) != (header_ >> 8)) return false;
    char* bytes = reinterpret_cast<char*>(datagram.buffer()->data() + datagram.begin());
    const uint32_t sealed = datagram.length() - header_length;
    uint32_t opened = 0;
    if (!decrypter->DecryptPacket(seal_number(), std::string_view(bytes, header_length),
                                  std::string_view(bytes + header_length, sealed),
                                  bytes + header_length, &opened, sealed) ||
        opened > sealed) {
      return false;
    }
    // Frames end where the plaintext ends, never inside the tag.
    end = header_length + opened;
  } else if (!unencrypted_test_mode_) {
    return false;
  }
  return ParseFrames(datagram, header_length, end);
}

bool TransportPacket::ParseFrames(const RefBufferSlice& datagram, uint32_t header_length,
                                  uint32_t end) {
  DataReader reader(datagram.data(), end);
  uint32_t word = 0;
  if (!reader.Seek(header_length) || !reader.ReadUInt32(word)) return false;
  least_unacked_ = PacketNumber(word & PacketNumber::kMask);
  const uint32_t count = word >> 24;
  for (uint32_t i = 0; i < count; ++i) {
    const auto position = static_cast<uint32_t>(reader.position());
    FrameHeader header;
    if (!ReadFrameHeaderAt(datagram.data() + position, end - position, &header) ||
        header.type > kCtlFrame) {
      return false;
    }
    bool ok = true;
    if (header.type == kStreamFrame) {
      // Read in place from the datagram (no slice of the frame's own) into
      // the list's new last frame, which a failed read takes back.
      StreamFrame& stream = stream_frames_.emplace_back();
      if (!stream.ParseIn(datagram, position, header.length)) {
        stream_frames_.pop_back();
        return false;
      }
      CountStreamFrame(stream, stream.SerializedSize());
      if (!reader.Seek(header.length)) return false;
      continue;
    }
    RefBufferSlice frame = datagram;
    frame.RemovePrefix(position);
    frame.SetLength(header.length);
    switch (header.type) {
      case kAckFrame: {
        // Read in the list's new last frame, into the storage of an earlier
        // datagram's frame when there is one (Parse clears it first); a
        // failed read takes it back.
        if (spare_ack_frames_.empty()) {
          ack_frames_.emplace_back();
        } else {
          ack_frames_.push_back(std::move(spare_ack_frames_.back()));
          spare_ack_frames_.pop_back();
        }
        AckFrame& ack = ack_frames_.back();
        if (!ack.Parse(frame)) {
          spare_ack_frames_.push_back(std::move(ack));
          ack_frames_.pop_back();
          return false;
        }
        const auto n = static_cast<uint32_t>(ack.SerializedSize());
        packet_size_ += n;
        ack_bytes_ += n;
        break;
      }
      case kPingFrame:
        ok = AddPing();
        break;
      case kCloseFrame: {
        CloseFrame close;
        ok = close.Parse(frame) && AddCloseFrame(std::move(close));
        break;
      }
      case kCcFrame: {
        CcFrame cc;
        ok = cc.Parse(frame) && AddCcFrame(std::move(cc));
        break;
      }
      default: {
        ControlFrame control;
        ok = control.Parse(frame) && AddControlFrame(std::move(control));
        break;
      }
    }
    if (!ok || !reader.Seek(header.length)) return false;
  }
  return true;
}

void TransportPacket::DebugString(TransportLogStream& stream) const {
  stream << "pkt no: ";
  packet_number().Print(stream);
  stream << ", STREAM: " << stream_frames_.size() << ", ACK: " << ack_frames_.size()
         << ", CLOSE: " << close_frames_.size() << ", CC: " << cc_frames_.size()
         << ", CTL: " << control_frames_.size() << ", PING: " << (has_ping_ ? 1 : 0)
         << ", size: " << packet_size_;
}

std::string TransportPacket::DebugString() const {
  TransportLogStream stream;
  DebugString(stream);
  return stream.str();
}

}  // namespace zorvat
}  // namespace qovix
