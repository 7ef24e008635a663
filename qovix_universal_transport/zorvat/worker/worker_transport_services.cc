#include "qovix_universal_transport/zorvat/worker/worker_transport_services.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/worker/udp_packet_writer.h"
#include "qovix_universal_transport/zorvat/worker/worker_alarm.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace zorvat {
namespace {

// Stops its worker timer when released.
class WorkerPeriodicTimer : public PeriodicTimer {
 public:
  explicit WorkerPeriodicTimer(commons::IoTimerPtr timer) : timer_(std::move(timer)) {}

 private:
  commons::IoTimerPtr timer_;
};

}  // namespace

WorkerTransportServices::WorkerTransportServices(commons::BaseWorker* worker,
                                                 commons::TickSource tick)
    : worker_(worker), tick_(std::move(tick)) {}

int64_t WorkerTransportServices::NowMs() const {
  return static_cast<int64_t>(tick_ ? tick_() : commons::tickMs());
}

RandomGenerator* WorkerTransportServices::GetRandomGenerator() { return DefaultRandomGenerator(); }

std::unique_ptr<Alarm> WorkerTransportServices::CreateAlarm(std::function<void()> callback) {
  return std::make_unique<WorkerAlarm>(worker_ != nullptr ? worker_->ioEngine() : nullptr,
                                       std::move(callback), tick_);
}

std::unique_ptr<PeriodicTimer> WorkerTransportServices::StartPeriodicTimer(
    int64_t interval_ms, std::function<void()> callback) {
  if (worker_ == nullptr || !callback) return nullptr;
  // A repeating worker timer is armed at once.
  commons::IoTimerPtr timer = worker_->createTimer(
      std::move(callback), static_cast<uint64_t>(std::max<int64_t>(interval_ms, 1)), true);
  if (timer == nullptr) return nullptr;
  return std::make_unique<WorkerPeriodicTimer>(std::move(timer));
}

void TransportScheduler::Schedule(int64_t interval_ms, std::function<void()> callback) {
  timer_.reset();
  timer_ = services_->StartPeriodicTimer(interval_ms, std::move(callback));
}

namespace {

// The writer as the builder owns it: datagrams leave through the UDP socket,
// and what the socket receives goes to the builder that owns this object.
class BuilderSocket : public DatagramWriter, public DatagramVisitor {
 public:
  explicit BuilderSocket(std::unique_ptr<UdpPacketWriter> socket) : socket_(std::move(socket)) {
    socket_->SetVisitor(this);
  }
  ~BuilderSocket() override { socket_->SetVisitor(nullptr); }

  void SetBuilder(SessionBuilder* builder) { builder_ = builder; }
  const SocketAddress& local_address() const { return socket_->local_address(); }

  bool WriteDatagram(const SocketAddress& self, const SocketAddress& peer,
                     BufferSliceList&& datagram) override {
    return socket_->WriteDatagram(self, peer, std::move(datagram));
  }

  void ProcessDatagram(UdpPacketWriter* /*writer*/, const ConnectionKey& /*local*/,
                       const ConnectionKey& peer, BufferSliceList&& datagram) override {
    // A datagram arrives as one slice; a list of several is joined first.
    RefBufferSlice slice;
    if (datagram.count() == 1) {
      slice = datagram.slice(0);
    } else {
      const std::vector<uint8_t> bytes = datagram.Flatten();
      slice =
          RefBufferSlice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    if (slice.empty() || builder_ == nullptr) return;
    // The builder may destroy itself (and this object) while it handles the
    // datagram: nothing here is touched afterwards.
    builder_->ProcessDatagram(socket_->local_address(), peer.address(), slice);
  }

 private:
  std::unique_ptr<UdpPacketWriter> socket_;
  SessionBuilder* builder_ = nullptr;
};

}  // namespace

SessionBuilder* CreateSessionBuilder(commons::BaseWorker* worker,
                                     std::unique_ptr<UdpPacketWriter>* writer,
                                     const StreamFactory* factory, SessionBuilderVisitor* visitor,
                                     const ZorvatConnectionOptions& options,
                                     const HandshakeSecurity& security) {
  if (worker == nullptr || writer == nullptr || *writer == nullptr || factory == nullptr) {
    ZORVAT_LOG(kTransportLogWarning) << "no session builder without a worker, socket and streams";
    return nullptr;
  }
  auto services = std::make_unique<WorkerTransportServices>(worker);
  auto socket = std::make_unique<BuilderSocket>(std::move(*writer));
  auto* builder = new SessionBuilder(services.get(), socket.get(), socket->local_address(), factory,
                                     visitor, &options, security);
  socket->SetBuilder(builder);
  builder->AdoptServices(std::move(services));
  builder->AdoptWriter(std::move(socket));
  return builder;
}

std::string EdgeHostName(const std::string& ipv4_text, const std::string& suffix) {
  std::string name = ipv4_text;
  std::replace(name.begin(), name.end(), '.', '-');
  return name + suffix;
}

}  // namespace zorvat
}  // namespace qovix
