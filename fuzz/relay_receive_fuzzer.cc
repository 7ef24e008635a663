// Bytes decoded into relayed video packets, data-stream packets and clock
// steps, driving one VideoStreamCache and one ordered DataStreamReceiver:
// nothing may crash, and no table may grow past its bound.
//
// Input: records, each an opcode byte then its fields (little-endian):
//   0: video packet: seq u16, frame packets u8, index u8, stamp u16,
//      kind u8, flags u32, local flags u8, stamp ms u16
//   1: data packet: seq u16 (added to 1000), payload length u8
//   2: latest sequence announcement: seq u16 (added to 1000)
//   3: clock step: ms u16; then the NACK tick, retransfer collection,
//      give-up check and house keeping run
//   4: ramp tick
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_engine/relay_receive/data_stream_receiver.h"
#include "sek_sdk_private/src/call_engine/relay_receive/video_stream_cache.h"

namespace {

using qovix::rtc::DataPacketRexferList;
using qovix::rtc::DataStreamReceiver;
using qovix::rtc::VideoStreamCache;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  // Missing bytes read as 0.
  uint32_t read(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t byte = at_ < size_ ? data_[at_] : 0;
      ++at_;
      value |= byte << (8 * i);
    }
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class Sinks : public qovix::rtc::VideoStreamCacheSink, public qovix::rtc::DataStreamSink {
 public:
  void requestVideoRetransmission(uint32_t, int64_t, const std::vector<uint16_t>& seqs,
                                  uint8_t) override {
    if (seqs.empty() || seqs.size() > VideoStreamCache::kMaxNacksPerTick) abort();
  }
  void setMinimumPlayoutDelay(int32_t delay) override {
    if (delay > VideoStreamCache::kMaxPlayoutDelayMs) abort();
  }
  void deliverStreamMessage(uint32_t, uint16_t, const std::string&) override {}
  void onStreamMessageError(uint32_t, uint16_t, int, int missed, int cached) override {
    if (missed < 0 || cached < 0) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t now = 1000000;
  auto tick = [&now] { return now; };
  Sinks sinks;
  VideoStreamCache cache(&sinks, 1, 7, 5000, 5, 400, nullptr, tick);
  DataStreamReceiver receiver(&sinks, 7, 0x4001, tick);
  Reader in(data, size);
  while (in.more()) {
    switch (in.read(1) % 5) {
      case 0: {
        qovix::rtc::MediaVideoPacket packet;
        packet.streamNo = 1;
        packet.seq = in.read(2);
        packet.framePackets = static_cast<uint16_t>(in.read(1));
        packet.frameIndex = static_cast<uint16_t>(in.read(1));
        packet.frameStamp = in.read(2);
        packet.frameKind = static_cast<uint8_t>(in.read(1) & 0x0F);
        packet.flags = in.read(4);
        packet.localFlags = static_cast<uint8_t>(in.read(1));
        packet.stampMs = static_cast<uint32_t>(now) - in.read(2);
        cache.onVideoPacket(packet);
        break;
      }
      case 1: {
        qovix::rtc::DataStreamPacket packet;
        packet.seq = 1000 + in.read(2);
        packet.payload.assign(in.read(1), 'd');
        packet.receiveMs = static_cast<int64_t>(now);
        receiver.onPacket(packet);
        break;
      }
      case 2:
        receiver.onLatestSeq(1000 + in.read(2));
        break;
      case 3: {
        now += in.read(2);
        cache.onNackTimer(static_cast<int64_t>(now));
        std::vector<uint32_t> request;
        if (receiver.collectRexfer(static_cast<int64_t>(now), 100, request) >
            DataStreamReceiver::kMaxRexferBatch) {
          abort();
        }
        receiver.checkGiveUp(static_cast<int64_t>(now));
        receiver.houseKeeping(static_cast<int64_t>(now), false);
        break;
      }
      default:
        cache.onRampTimer();
        break;
    }
    if (cache.windowSize() > VideoStreamCache::kMaxWindow ||
        cache.scheduledCount() > cache.windowSize() ||
        cache.keyFrameCount() > VideoStreamCache::kMaxKeyFrames + 1 ||
        receiver.duplicateCount() > DataStreamReceiver::kMaxDuplicates ||
        receiver.cachedCount() > DataStreamReceiver::kMaxCached ||
        receiver.rexferList().size() > DataPacketRexferList::kMaxListed ||
        receiver.rexferList().dueSize() != receiver.rexferList().size()) {
      abort();
    }
  }
  return 0;
}
