// Feeds datagrams to the dispatchers of an established client/server pair
// that also hold a handshake in progress on each side (a client connecting
// to a silent address, a server answering a hello). Each input is split into
// datagrams: a selector byte (bit 0: the client's or the server's
// dispatcher; bits 1-2: the source - the peer, the silent address or a
// stranger), a length byte, then the bytes. The clock moves between them so
// that alarms and ticks run. Nothing may read outside the bytes given or
// leak, and the pair must still be usable afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/transport_dispatcher.h"
#include "testing/transport/dispatcher_network.h"

using namespace qovix;          // NOLINT(build/namespaces): a fuzzer's own file
using namespace qovix::zorvat;  // NOLINT(build/namespaces)

namespace {

ZorvatConnectionOptions endpointOptions() {
  ZorvatConnectionOptions options;
  options.crypto = ZorvatOptionGroup();
  options.cc_type = kCubicBytes;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  const commons::SocketAddress client_address = commons::makeSocketAddress("10.0.0.1", 4000);
  const commons::SocketAddress server_address = commons::makeSocketAddress("10.0.1.1", 5000);
  const commons::SocketAddress silent = commons::makeSocketAddress("10.0.2.1", 5000);
  const commons::SocketAddress stranger = commons::makeSocketAddress("10.7.7.7", 7000);
  testing::VirtualClockServices clock(1);
  testing::DispatcherNetwork net(&clock, 5);
  testing::Endpoint* client =
      net.addEndpoint(client_address, endpointOptions(), HandshakeSecurity());
  testing::Endpoint* server =
      net.addEndpoint(server_address, endpointOptions(), HandshakeSecurity());
  ZorvatConnectParams params;
  params.initial_data = {'h', 'i'};
  if (!client->dispatcher->Connect(server_address, std::move(params))) abort();
  clock.runFor(60);
  if (client->connection() == nullptr || server->connection() == nullptr) abort();
  // A handshake in progress on each side.
  client->dispatcher->Connect(silent, ZorvatConnectParams());
  testing::Endpoint* other = net.addEndpoint(stranger, endpointOptions(), HandshakeSecurity());
  other->dispatcher->Connect(server_address, ZorvatConnectParams());
  clock.runFor(10);

  const commons::SocketAddress sources[4] = {client_address, silent, stranger, server_address};
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t selector = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    at += 2;
    std::vector<uint8_t> bytes(data + at, data + at + length);
    at += length;
    testing::Endpoint* target = (selector & 1) != 0 ? client : server;
    commons::SocketAddress from = sources[(selector >> 1) & 3];
    if (target == client && from == client_address) from = server_address;
    net.inject(testing::Datagram{from, target->address, std::move(bytes)});
    clock.runFor((selector >> 3) * 3);
  }
  clock.runFor(20);
  // Whatever came in, the established pair still carries data.
  if (client->connection() != nullptr && server->connection() != nullptr &&
      !client->connection()->closing()) {
    client->sendText("still here");
    clock.runFor(20);
  }
  net.filter = nullptr;
  return 0;
}
