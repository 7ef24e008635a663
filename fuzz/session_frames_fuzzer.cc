// Peer input into a transport session: arbitrary STREAM frames (id, option
// and meta blocks, data) and control frames of any kind, interleaved with
// peer closes, acknowledged closes, local stream creation, writes, clock
// ticks and write-blocked spells. Covers the receive path, the cache of
// frames for unknown streams with its caps, pairing by key and the write
// scheduler.
//
// Input: byte 0 picks the perspective (bit 0); the rest is a list of
// operations, each a selector byte and its arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/security/key_derivation.h"
#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"
#include "testing/transport/fake_transport_connection.h"
#include "testing/transport/virtual_clock_services.h"

namespace {

using qovix::testing::FakeTransportConnection;
using qovix::testing::VirtualClockServices;
using namespace qovix::zorvat;  // NOLINT

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  uint8_t readByte() { return position_ < size_ ? data_[position_++] : 0; }
  uint16_t readU16() { return static_cast<uint16_t>(readByte() << 8 | readByte()); }
  std::vector<uint8_t> readBytes(size_t n) {
    n = n < size_ - position_ ? n : size_ - position_;
    std::vector<uint8_t> out(data_ + position_, data_ + position_ + n);
    position_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Small limits so that the caps are reached within one input.
SessionLimits fuzzLimits() {
  SessionLimits limits;
  limits.cache.max_frames = 16;
  limits.cache.max_bytes = 4096;
  limits.cache.max_closed_ids = 8;
  limits.max_incoming_streams = 12;
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const int32_t perspective = (input.readByte() & 1) != 0 ? kPerspectiveServer : kPerspectiveClient;
  VirtualClockServices clock(1);
  FakeTransportConnection connection(perspective);
  KemStreamFactory factory;
  auto* session = new TransportSession(&connection, &factory, nullptr, &clock,
                                       ZorvatConnectionOptions(), fuzzLimits());
  std::vector<uint16_t> own;
  while (!input.empty()) {
    const uint8_t op = input.readByte();
    switch (op % 9) {
      case 0: {  // a STREAM frame: id, options (kind, key), meta, data
        StreamFrame frame(input.readU16());
        const uint8_t shape = input.readByte();
        if ((shape & 1) != 0) {
          TagValueMap options;
          if ((shape & 2) != 0) options.Set(kStreamTagKind, input.readByte() % 8);
          if ((shape & 4) != 0) options.Set(kStreamTagPair, input.readU16());
          frame.SetParams(options.Serialize());
        } else if ((shape & 8) != 0) {
          frame.SetParams(input.readBytes(input.readByte() % 16));  // raw option bytes
        }
        if ((shape & 16) != 0) frame.SetMeta(input.readBytes(input.readByte() % 16));
        const std::vector<uint8_t> bytes = input.readBytes(input.readByte());
        frame.data = BufferSliceList(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        session->OnStreamFrame(FakeTransportConnection::overTheWire(frame));
        break;
      }
      case 1: {  // a control frame of any kind
        ControlFrame frame;
        frame.kind = input.readByte();
        frame.stream_id = input.readU16();
        frame.payload = input.readBytes(input.readByte() % 12);
        session->OnControlFrame(frame);
        break;
      }
      case 2:  // the peer closes a stream
        session->OnStreamClose(input.readU16(), false, input.readByte() % 6, "peer");
        break;
      case 3: {  // our CLOSE frames are acknowledged
        // Taken out first: an acknowledged close may send another (a
        // paired stream's), which a later acknowledgement covers.
        std::vector<FakeTransportConnection::Close> closes;
        closes.swap(connection.stream_closes);
        for (const auto& close : closes) {
          session->OnStreamClose(close.stream_id, true, close.error, close.detail);
        }
        break;
      }
      case 4: {  // local streams and pairs
        const uint16_t kind = input.readByte() % 6;
        TransportStream* stream =
            (op & 0x10) != 0 ? session->CreateOutgoingStream(kind, {}) : nullptr;
        StreamHandle* handle =
            stream == nullptr ? session->CreateOutgoingStreamHandle(kind, {}) : nullptr;
        if (stream != nullptr) own.push_back(stream->GetId());
        if (handle != nullptr) own.push_back(handle->GetId());
        break;
      }
      case 5: {  // writes on a live local stream
        if (own.empty()) break;
        TransportStream* stream = session->FindStream(own[input.readByte() % own.size()]);
        if (stream == nullptr) break;
        const std::vector<uint8_t> bytes = input.readBytes(input.readByte());
        stream->Write(RefBufferSlice(
                          RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()))),
                      kWriteEndOfBatch, 0);
        break;
      }
      case 6:  // time passes
        clock.runFor(1 + input.readByte() * 8);
        break;
      case 7: {  // the connection refuses writes, then takes them again
        connection.accept_writes = (op & 0x10) != 0;
        int32_t pending = 0;
        if (connection.accept_writes) session->OnCanWrite(&pending);
        break;
      }
      case 8:  // a local close of one of ours
        if (!own.empty()) {
          session->CloseOutgoingStream(own[input.readByte() % own.size()], input.readByte() % 3,
                                       "local");
        }
        break;
    }
    connection.takeFrames();
  }
  // A short grace period, so the delayed close and its alarm run too.
  session->CloseSession(0, "end", TimeDelta::FromMilliseconds(50));
  session->Release();
  clock.runFor(100);
  return 0;
}
