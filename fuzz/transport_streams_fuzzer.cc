// Peer input into the transport's streams: arbitrary STREAM frames (id,
// flags, parameter and meta blocks, sequence, offset, data), WindowUpdates
// and Finishes, interleaved with local writes, acknowledgements, losses and
// clock ticks, into a stream of every kind of both factories.
//
// Input: byte 0 picks the factory (bit 7) and the kind (low bits), byte 1
// the meta length (at most 12), then the meta; the rest is a list of
// operations, each a selector byte and its arguments.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"
#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"
#include "testing/transport/fake_stream_owner.h"
#include "testing/transport/manual_transport_services.h"

namespace {

using qovix::testing::FakeStreamOwner;
using qovix::testing::ManualTransportServices;
using qovix::testing::StreamReleaser;
using namespace qovix::zorvat;  // NOLINT
using StreamPtr = std::unique_ptr<TransportStream, StreamReleaser>;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  uint8_t readByte() { return position_ < size_ ? data_[position_++] : 0; }
  uint64_t readNumber(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | readByte();
    return value;
  }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const uint8_t selector = input.readByte();
  const uint16_t kind = selector & 0x07;
  const std::vector<uint8_t> meta = input.readBytes(input.readByte() % 13);
  ManualTransportServices clock;
  FakeStreamOwner sender_owner;
  FakeStreamOwner receiver_owner;
  KemStreamFactory kem;
  LinkStreamFactory link;
  const StreamFactory& factory = (selector & 0x80) ? static_cast<const StreamFactory&>(link) : kem;
  StreamPtr sender(factory.CreateStream(1, &sender_owner, kind, meta, &clock));
  StreamPtr receiver(factory.CreateStream(1, &receiver_owner, kind, meta, &clock));
  if (sender == nullptr || receiver == nullptr) return 0;
  sender->SetupWriter(false);
  receiver->SetupWriter(true);
  receiver->SetReadableCallback(
      [](const RefBufferSlice& message) { return message.length() % 3 != 0; },
      selector & 0x08 ? 1 : 0);
  std::vector<StreamFrame> sent;
  while (!input.empty()) {
    switch (input.readByte() % 8) {
      case 0: {  // A peer's frame, header made to fit, the rest as given.
        std::vector<uint8_t> frame = input.readBytes(input.readNumber(2) % 600);
        const size_t length = frame.size() + 2;
        const auto word = static_cast<uint16_t>(length << 5 | kStreamFrame);
        frame.insert(frame.begin(), {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
        StreamFrame parsed;
        RefBufferSlice slice(
            RefBuffer::CreateCopy(frame.data(), static_cast<uint32_t>(frame.size())));
        if (parsed.Parse(slice)) receiver->OnStreamFrame(parsed);
        break;
      }
      case 1:
        sender->OnWindowUpdate(input.readNumber(8));
        receiver->OnWindowUpdate(input.readNumber(8));
        break;
      case 2:
        receiver->OnFinishFrame(input.readNumber(8));
        sender->OnBlockedFrame(input.readNumber(2));
        break;
      case 3: {
        const std::vector<uint8_t> message = input.readBytes(input.readNumber(2) % 3000);
        sender->Write(CopyToSlice(message.data(), static_cast<uint32_t>(message.size())),
                      input.readByte() & 3, 0);
        for (StreamFrame& frame : sender_owner.takeFrames()) sent.push_back(std::move(frame));
        break;
      }
      case 4:
      case 5:
        if (!sent.empty()) {
          const size_t index = input.readByte() % sent.size();
          if (input.readByte() & 1) {
            sender->OnStreamFrameAcked(sent[index], 0, TimeDelta::FromMilliseconds(clock.now_ms));
          } else {
            sender->OnStreamFrameLost(sent[index]);
          }
          for (StreamFrame& frame : sender_owner.takeFrames()) sent.push_back(std::move(frame));
          if (sent.size() > 256) sent.erase(sent.begin(), sent.begin() + 128);
        }
        break;
      case 6: {
        clock.now_ms += input.readByte() * 10;
        const TimeDelta now = TimeDelta::FromMilliseconds(clock.now_ms);
        sender->Tick(now);
        receiver->Tick(now);
        for (StreamFrame& frame : sender_owner.takeFrames()) sent.push_back(std::move(frame));
        break;
      }
      default: {
        std::vector<RefBufferSlice> out;
        receiver->Read(&out, static_cast<uint32_t>(input.readNumber(2)));
        sender->SetRedundancy(input.readByte() % 5, input.readByte() % 5);
        break;
      }
    }
  }
  return 0;
}
