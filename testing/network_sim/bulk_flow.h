#ifndef TESTING_NETWORK_SIM_BULK_FLOW_H_
#define TESTING_NETWORK_SIM_BULK_FLOW_H_

// Closed loops of the transport's send algorithms over the simulated link:
// a bulk flow that sends 1200-byte packets whenever its pacing wrapper lets
// it, a receiver that acknowledges each packet with its receive time after
// the return delay, and losses declared once three later packets were
// acknowledged. Also the scripted random source those senders draw from.
// Header only: the tests that use it link the send algorithms.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "testing/network_sim/simulated_link.h"

namespace qovix {
namespace testing {

// Hands out the scripted 64-bit values in turn (then zeros), as the bytes
// of each draw.
class ScriptedRandom : public zorvat::RandomGenerator {
 public:
  void RandBytes(void* data, size_t length) override {
    const uint64_t value = next_ < script.size() ? script[next_] : 0;
    ++next_;
    std::memset(data, 0, length);
    std::memcpy(data, &value, std::min(length, sizeof(value)));
  }
  size_t draws() const { return next_; }
  std::vector<uint64_t> script;

 private:
  size_t next_ = 0;
};

// One flow of `Sender` behind the pacing wrapper. Packet ids on the link are
// `id_base` plus the packet number, so flows can share a link.
template <typename Sender>
class BulkFlow {
 public:
  static constexpr uint32_t kPacket = 1200;
  // Makes the sender over the flow's RTT statistics and connection
  // statistics.
  using Maker =
      std::function<std::unique_ptr<Sender>(const zorvat::RttStats*, zorvat::ConnectionStats*)>;

  BulkFlow(const Maker& make, uint64_t id_base = 0) : id_base_(id_base) {
    std::unique_ptr<Sender> sender = make(&rtt, &stats);
    sender_ = sender.get();
    paced_ = std::make_unique<zorvat::PacingSender>(std::move(sender),
                                                    zorvat::TimeDelta::FromMilliseconds(1), 10);
  }

  // Hands an arrived packet of this flow to the return path.
  void arrived(const SimulatedPacket& p, int64_t return_delay_us) {
    acks_.push_back(Ack{p.arrival_us + return_delay_us, static_cast<uint32_t>(p.id - id_base_),
                        p.arrival_us / 1000});
  }

  // Takes the acknowledgements due, reports them and the losses they reveal
  // in one congestion event, then sends one packet if the wrapper lets it.
  void step(int64_t now_us, SimulatedLink* link) {
    const int64_t now_ms = now_us / 1000;
    zorvat::AckedPacketVector acked;
    while (!acks_.empty() && acks_.front().at_us <= now_us) {
      const Ack ack = acks_.front();
      acks_.pop_front();
      auto it = in_flight_.find(ack.number);
      if (it == in_flight_.end()) continue;
      rtt.AddRttSample((now_us - it->second) / 1000, 0, now_ms);
      in_flight_.erase(it);
      delivered += kPacket;
      acked.push_back(
          zorvat::AckedPacket{zorvat::PacketNumber(ack.number), kPacket, ack.receive_ms, 0});
    }
    zorvat::LostPacketVector lost;
    if (!acked.empty()) {
      const uint32_t largest = acked.back().packet_number.value();
      for (auto it = in_flight_.begin(); it != in_flight_.end() && it->first + 3 < largest;) {
        lost.push_back(zorvat::LostPacket{zorvat::PacketNumber(it->first), kPacket, 0, 0});
        it = in_flight_.erase(it);
      }
    }
    if (!acked.empty() || !lost.empty()) {
      const uint32_t prior = bytes_in_flight_;
      bytes_in_flight_ -= kPacket * static_cast<uint32_t>(acked.size() + lost.size());
      paced_->OnCongestionEvent(true, prior, now_ms, acked, lost);
      if (on_event) on_event(now_ms);
    }
    if (paced_->TimeUntilSend(now_ms, bytes_in_flight_, true).IsZero()) {
      paced_->OnPacketSent(now_ms, bytes_in_flight_, zorvat::PacketNumber(next_), kPacket, true);
      in_flight_[next_] = now_us;
      bytes_in_flight_ += kPacket;
      link->send(id_base_ + next_, kPacket, now_us);
      ++next_;
    }
  }

  Sender& sender() { return *sender_; }
  // The number the next packet will carry, for tests that go on driving the
  // sender by hand.
  uint32_t nextPacketNumber() const { return next_; }
  zorvat::PacingSender& paced() { return *paced_; }

  zorvat::RttStats rtt;
  zorvat::ConnectionStats stats;
  uint64_t delivered = 0;
  // Runs after each congestion event with its time in ms.
  std::function<void(int64_t)> on_event;

 private:
  struct Ack {
    int64_t at_us;
    uint32_t number;
    int64_t receive_ms;
  };
  uint64_t id_base_;
  Sender* sender_ = nullptr;
  std::unique_ptr<zorvat::PacingSender> paced_;
  std::map<uint32_t, int64_t> in_flight_;
  std::deque<Ack> acks_;
  uint32_t next_ = 1;
  uint32_t bytes_in_flight_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETWORK_SIM_BULK_FLOW_H_
