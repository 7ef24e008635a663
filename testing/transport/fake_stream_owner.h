#ifndef TESTING_TRANSPORT_FAKE_STREAM_OWNER_H_
#define TESTING_TRANSPORT_FAKE_STREAM_OWNER_H_

// A recording stand-in of the session that owns transport streams, and a
// pipe that moves what one side's streams send to the other side's streams
// under the test's virtual clock, with seeded loss, duplication and
// reordering.
//
//   FakeStreamOwner a, b;
//   ManualTransportServices clock;
//   StreamPipe pipe(&clock, 7);
//   pipe.connect(&a, sender, &b, receiver);
//   pipe.loss = 0.1;
//   pipe.run(200);            // rounds of delivery, acks, window updates and ticks
//
// Every frame is recorded in its wire form: serialised and parsed back, so
// the receiving stream sees exactly what a peer would. Used on the test's
// thread only.

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace testing {

// A frame as the peer would parse it from the wire.
inline zorvat::StreamFrame wireCopy(const zorvat::StreamFrame& frame) {
  zorvat::BufferSliceList list;
  frame.AppendTo(list);
  const std::vector<uint8_t> bytes = list.Flatten();
  zorvat::RefBufferSlice slice(
      zorvat::RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
  zorvat::StreamFrame parsed;
  parsed.Parse(slice);
  return parsed;
}

class FakeStreamOwner : public zorvat::StreamOwner {
 public:
  struct Close {
    uint16_t id;
    int32_t error;
    uint16_t code;
    std::string detail;
  };
  struct Control {
    uint16_t id;
    uint64_t offset;
  };

  int SendStreamFrame(const zorvat::StreamFrame& frame) override {
    if (blocked) return zorvat::kStreamSendBlocked;
    frames.push_back(wireCopy(frame));
    ++single_sends;
    return zorvat::kStreamSendOk;
  }
  int SendStreamFrames(const std::vector<zorvat::StreamFrame>& list) override {
    if (blocked) return zorvat::kStreamSendBlocked;
    for (const zorvat::StreamFrame& frame : list) frames.push_back(wireCopy(frame));
    batches.push_back(list.size());
    return zorvat::kStreamSendOk;
  }
  void SendWindowUpdate(uint16_t id, uint64_t offset) override {
    window_updates.push_back({id, offset});
  }
  void SendFinish(uint16_t id, uint64_t offset) override { finishes.push_back({id, offset}); }
  void SendOption(uint16_t id, const zorvat::TagValueMap& map) override {
    options.emplace_back(id, map);
  }
  void CloseStream(uint16_t id, int32_t error, uint16_t code, const std::string& detail) override {
    closes.push_back({id, error, code, detail});
  }
  void AddConsumedBytes(uint32_t bytes) override { consumed += bytes; }
  void ReportHandshake(uint16_t id, zorvat::TimeDelta network, zorvat::TimeDelta write) override {
    handshakes.push_back({id, network.ToMilliseconds(), write.ToMilliseconds()});
  }
  void SetStreamPriority(uint16_t id, uint8_t priority) override { priorities[id] = priority; }
  uint32_t MaxStreamFrameLength() const override { return max_frame_length; }
  zorvat::TimeDelta RoundTripTime() const override { return rtt; }
  const zorvat::ConnectionStats& GetConnectionStats() const override { return stats; }

  // Takes the frames sent so far.
  std::vector<zorvat::StreamFrame> takeFrames() {
    std::vector<zorvat::StreamFrame> out;
    out.swap(frames);
    return out;
  }

  bool blocked = false;
  uint32_t max_frame_length = 1200;
  zorvat::TimeDelta rtt = zorvat::TimeDelta::FromMilliseconds(40);
  zorvat::ConnectionStats stats;
  std::vector<zorvat::StreamFrame> frames;
  std::vector<size_t> batches;
  uint32_t single_sends = 0;
  std::vector<Control> window_updates;
  std::vector<Control> finishes;
  std::vector<std::pair<uint16_t, zorvat::TagValueMap>> options;
  std::vector<Close> closes;
  uint64_t consumed = 0;
  struct Handshake {
    uint16_t id;
    int64_t network_ms;
    int64_t write_ms;
  };
  std::vector<Handshake> handshakes;
  std::map<uint16_t, uint8_t> priorities;
};

// Moves one stream's frames to its peer stream and the peer's window
// updates and finishes back, like a session pair over a lossy network.
class StreamPipe {
 public:
  StreamPipe(ManualTransportServices* clock, uint32_t seed) : clock_(clock), random_(seed) {}

  // `a` sends through `a_owner`; its frames reach `b`, whose owner sends
  // the window updates back to `a`. Either direction may be connected.
  void connect(FakeStreamOwner* a_owner, zorvat::TransportStream* a, FakeStreamOwner* b_owner,
               zorvat::TransportStream* b) {
    a_owner_ = a_owner;
    a_ = a;
    b_owner_ = b_owner;
    b_ = b;
  }

  // One round: the sender writes what its scheduler allows, the frames in
  // flight arrive (or are lost, duplicated, reordered), acknowledgements and
  // control frames travel back, the clock moves by `step_ms` and both
  // streams tick. Answers whether anything moved.
  bool round(int64_t step_ms = 10) {
    while (a_->HasPendingData(nullptr) && a_->WriteNext() != 0) {
    }
    std::vector<zorvat::StreamFrame> frames = a_owner_->takeFrames();
    std::vector<FakeStreamOwner::Control> updates;
    updates.swap(b_owner_->window_updates);
    std::vector<FakeStreamOwner::Control> finishes;
    finishes.swap(a_owner_->finishes);
    const bool moved = !frames.empty() || !updates.empty() || !finishes.empty();
    if (reorder > 0) {
      for (size_t i = 0; i + 1 < frames.size(); ++i) {
        if (chance(reorder))
          std::swap(frames[i], frames[i + 1 + below(std::min<size_t>(3, frames.size() - i - 1))]);
      }
    }
    for (const zorvat::StreamFrame& frame : frames) {
      ++frames_carried;
      if (chance(loss)) {
        a_->OnStreamFrameLost(frame);
        continue;
      }
      b_->OnStreamFrame(frame);
      if (chance(duplicate)) b_->OnStreamFrame(frame);
      if (chance(ack_loss)) {
        a_->OnStreamFrameLost(frame);
      } else {
        a_->OnStreamFrameAcked(frame, 0, now());
      }
    }
    for (const auto& update : updates) a_->OnWindowUpdate(update.offset);
    for (const auto& finish : finishes) b_->OnFinishFrame(finish.offset);
    clock_->now_ms += step_ms;
    a_->Tick(now());
    b_->Tick(now());
    return moved;
  }

  // Rounds until nothing moves or `max_rounds` ran.
  int run(int max_rounds) {
    int rounds = 0;
    int idle = 0;
    while (rounds < max_rounds && idle < 3) {
      idle = round() ? 0 : idle + 1;
      ++rounds;
    }
    return rounds;
  }

  zorvat::TimeDelta now() const { return zorvat::TimeDelta::FromMilliseconds(clock_->now_ms); }

  double loss = 0;
  double duplicate = 0;
  double reorder = 0;
  double ack_loss = 0;
  uint64_t frames_carried = 0;

 private:
  bool chance(double p) {
    return p > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < p;
  }
  size_t below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_);
  }

  ManualTransportServices* clock_;
  std::mt19937 random_;
  FakeStreamOwner* a_owner_ = nullptr;
  zorvat::TransportStream* a_ = nullptr;
  FakeStreamOwner* b_owner_ = nullptr;
  zorvat::TransportStream* b_ = nullptr;
};

// Releases a stream made by a factory at the end of a scope.
struct StreamReleaser {
  void operator()(zorvat::TransportStream* stream) const {
    if (stream != nullptr) stream->Release();
  }
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_FAKE_STREAM_OWNER_H_
