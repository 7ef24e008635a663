#include "testing/transport_server/loopback_session_endpoint.h"

#include <utility>

namespace qovix {
namespace testing {

LoopbackSessionEndpoint::LoopbackSessionEndpoint(VirtualClockServices* clock,
                                                 const zorvat::ZorvatConnectionOptions& options,
                                                 bool echo, const zorvat::StreamFactory* factory)
    : clock_(clock),
      options_(options),
      factory_(factory != nullptr ? factory : &kem_factory_),
      owner_(echo) {}

LoopbackSessionEndpoint::~LoopbackSessionEndpoint() {
  // The session first: its connection writes through this endpoint.
  owner_.releaseSession();
  if (builder_ != nullptr) zorvat::DestroyOrDefer(builder_);
}

bool LoopbackSessionEndpoint::open(uint16_t port, const char* ip) {
  if (!socket_.open(port, ip)) return false;
  builder_ = new zorvat::SessionBuilder(clock_, this, socket_.address(), factory_, &owner_,
                                        &options_, security_);
  return true;
}

bool LoopbackSessionEndpoint::adopt(int fd) {
  if (!socket_.adopt(fd)) return false;
  builder_ = new zorvat::SessionBuilder(clock_, this, socket_.address(), factory_, &owner_,
                                        &options_, security_);
  return true;
}

int LoopbackSessionEndpoint::drain() {
  const auto deliver = [this](const commons::SocketAddress& peer,
                              const zorvat::RefBufferSlice& datagram) {
    if (builder_ == nullptr) return false;
    builder_->ProcessDatagram(socket_.address(), peer, datagram);
    return true;
  };
  int total = 0;
  int count = 0;
  // What the datagrams read together make leaves together once they are
  // handled.
  socket_.beginBatch();
  do {
    count = builder_ != nullptr ? socket_.receiveBatch(deliver) : 0;
    total += count;
  } while (count > 0 && socket_.lastReadFull());
  socket_.endBatch();
  return total;
}

bool LoopbackSessionEndpoint::WriteDatagram(const commons::SocketAddress& /*self*/,
                                            const commons::SocketAddress& peer,
                                            zorvat::BufferSliceList&& datagram) {
  return socket_.send(peer, std::move(datagram));
}

bool pumpSessions(VirtualClockServices* clock,
                  const std::vector<LoopbackSessionEndpoint*>& endpoints,
                  const std::function<bool()>& done, int64_t limit_ms) {
  std::vector<int> fds;
  fds.reserve(endpoints.size());
  for (LoopbackSessionEndpoint* endpoint : endpoints) fds.push_back(endpoint->fd());
  return pumpDatagrams(
      clock, fds,
      [&endpoints] {
        int read = 0;
        for (LoopbackSessionEndpoint* endpoint : endpoints) read += endpoint->drain();
        return read;
      },
      done, limit_ms);
}

}  // namespace testing
}  // namespace qovix
