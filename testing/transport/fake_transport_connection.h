#ifndef TESTING_TRANSPORT_FAKE_TRANSPORT_CONNECTION_H_
#define TESTING_TRANSPORT_FAKE_TRANSPORT_CONNECTION_H_

// A transport connection that records what its session asks of it: the
// STREAM frames it sends (so a test can hand them to another session in any
// order), control and CLOSE frames, the connection close and the release.
//
//   FakeTransportConnection connection(zorvat::kPerspectiveClient);
//   auto* session = new TransportSession(&connection, &factory, &visitor, &clock, options);
//   ...
//   for (const StreamFrame& frame : connection.frames) peer_session->OnStreamFrame(frame);
//
// Used on the test's thread.

#include <cstdint>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/transport_connection.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace testing {

class FakeTransportConnection : public zorvat::TransportConnectionInterface {
 public:
  struct Close {
    uint16_t stream_id;
    uint16_t error;
    std::string detail;
  };

  explicit FakeTransportConnection(int32_t perspective)
      : perspective_(perspective),
        peer_(commons::makeSocketAddress("10.0.0.2", 4000)),
        self_(commons::makeSocketAddress("10.0.0.1", 5000)) {}

  zorvat::TransportConnectionVisitor* SetVisitor(
      zorvat::TransportConnectionVisitor* visitor) override {
    zorvat::TransportConnectionVisitor* previous = visitor_;
    visitor_ = visitor;
    return previous;
  }
  bool SendStreamData(const zorvat::StreamFrame& frame) override {
    if (!accept_writes) return false;
    frames.push_back(overTheWire(frame));
    return true;
  }
  bool SendStreamDataGroup(const std::vector<zorvat::StreamFrame>& group) override {
    if (!accept_writes) return false;
    for (const zorvat::StreamFrame& frame : group) frames.push_back(overTheWire(frame));
    return true;
  }
  // The frame as the peer's connection parses it from a packet.
  static zorvat::StreamFrame overTheWire(const zorvat::StreamFrame& frame) {
    std::vector<uint8_t> bytes(frame.SerializedSize());
    zorvat::DataWriter writer(bytes.size(), bytes.data());
    zorvat::StreamFrame parsed;
    if (!frame.Serialize(writer)) return parsed;
    parsed.Parse(zorvat::RefBufferSlice(
        zorvat::RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()))));
    return parsed;
  }
  void WriteControlFrame(const zorvat::ControlFrame& frame) override {
    control_frames.push_back(frame);
  }
  void CloseConnection(uint16_t error_code, const std::string& detail) override {
    ++close_calls;
    close_error = error_code;
    close_detail = detail;
    visitor_ = nullptr;
  }
  bool SendCloseFrame(uint16_t stream_id, uint16_t error_code, const std::string& detail) override {
    stream_closes.push_back({stream_id, error_code, detail});
    return true;
  }
  void ApplyConfig(const zorvat::ZorvatConnectionOptions&) override { ++configs; }
  void SetBitrateConstraints(zorvat::Bandwidth, zorvat::Bandwidth) override {}
  void SetPaddingLimits(zorvat::Bandwidth, zorvat::Bandwidth) override {}
  void SetCongestionControlType(int32_t) override {}
  void SetLossDetection(int32_t) override {}
  void SetMtuDiscoveryTarget(uint32_t) override {}
  const commons::SocketAddress& PeerAddress() const override { return peer_; }
  const commons::SocketAddress& SelfAddress() const override { return self_; }
  zorvat::TimeDelta SmoothedRtt() const override { return smoothed_rtt; }
  zorvat::Bandwidth PacingRate() const override { return zorvat::Bandwidth(0); }
  zorvat::Bandwidth BandwidthEstimate() const override { return zorvat::Bandwidth(0); }
  const zorvat::ConnectionStats& GetStats() const override { return stats_; }
  int32_t GetPerspective() const override { return perspective_; }
  void Release() override {
    ++releases;
    visitor_ = nullptr;
  }

  zorvat::TransportConnectionVisitor* visitor() const { return visitor_; }
  // Frames sent since the last call, which forgets them.
  std::vector<zorvat::StreamFrame> takeFrames() {
    std::vector<zorvat::StreamFrame> taken;
    taken.swap(frames);
    return taken;
  }

  bool accept_writes = true;
  zorvat::TimeDelta smoothed_rtt;
  std::vector<zorvat::StreamFrame> frames;
  std::vector<zorvat::ControlFrame> control_frames;
  std::vector<Close> stream_closes;
  int close_calls = 0;
  uint16_t close_error = 0;
  std::string close_detail;
  int configs = 0;
  int releases = 0;

 private:
  int32_t perspective_;
  commons::SocketAddress peer_;
  commons::SocketAddress self_;
  zorvat::ConnectionStats stats_;
  zorvat::TransportConnectionVisitor* visitor_ = nullptr;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_FAKE_TRANSPORT_CONNECTION_H_
