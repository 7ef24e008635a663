#include "testing/dnsmasq/dnsmasq_runner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr int kStartAttempts = 5;
// Probes of a starting dnsmasq: each waits this long for its reply, and the
// start gives up after this many (dnsmasq answers within milliseconds).
constexpr int kProbeWaitMs = 100;
constexpr int kProbeCount = 100;

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void putU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v & 0xFF));
}

// The offset after the name at `offset` (labels, ending in a zero label or a
// compression pointer), or 0 when it runs past the datagram.
size_t skipName(const uint8_t* data, size_t length, size_t offset) {
  while (offset < length) {
    const uint8_t label = data[offset];
    if (label == 0) return offset + 1;
    if ((label & 0xC0) == 0xC0) return offset + 2 <= length ? offset + 2 : 0;
    if ((label & 0xC0) != 0) return 0;
    offset += 1 + static_cast<size_t>(label);
  }
  return 0;
}

bool buildQuestion(const std::string& name, uint16_t id, std::vector<uint8_t>* query) {
  query->clear();
  putU16(query, id);
  putU16(query, 0x0100);  // standard query, recursion desired
  putU16(query, 1);
  for (int i = 0; i < 3; ++i) putU16(query, 0);
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const size_t label = dot - start;
    if (label == 0 || label > 63) return false;
    query->push_back(static_cast<uint8_t>(label));
    query->insert(query->end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                  name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  query->push_back(0);
  putU16(query, kTypeA);
  putU16(query, kClassIn);
  return query->size() <= 512;
}

}  // namespace

bool parseDnsAReply(const uint8_t* data, size_t length, uint16_t id, DnsAReply* reply) {
  *reply = DnsAReply();
  if (data == nullptr || length < kHeaderSize || readU16(data) != id || (data[2] & 0x80) == 0) {
    return false;
  }
  const uint16_t questions = readU16(data + 4);
  const uint16_t answers = readU16(data + 6);
  size_t offset = kHeaderSize;
  for (uint16_t i = 0; i < questions; ++i) {
    offset = skipName(data, length, offset);
    if (offset == 0 || length - offset < 4) return false;
    offset += 4;
  }
  std::vector<std::string> addresses;
  for (uint16_t i = 0; i < answers; ++i) {
    offset = skipName(data, length, offset);
    if (offset == 0 || length - offset < 10) return false;
    const uint16_t type = readU16(data + offset);
    const uint16_t rclass = readU16(data + offset + 2);
    const uint16_t rdlength = readU16(data + offset + 8);
    offset += 10;
    if (length - offset < rdlength) return false;
    if (type == kTypeA && rclass == kClassIn && rdlength == 4) {
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, data + offset, text, sizeof(text)) != nullptr) {
        addresses.push_back(text);
      }
    }
    offset += rdlength;
  }
  reply->answered = true;
  reply->rcode = data[3] & 0x0F;
  reply->addresses = std::move(addresses);
  return true;
}

DnsAReply askLoopbackA(uint16_t port, const std::string& name, int timeout_ms) {
  DnsAReply reply;
  static std::mt19937 ids{std::random_device{}()};
  const uint16_t id = static_cast<uint16_t>(ids());
  std::vector<uint8_t> query;
  if (!buildQuestion(name, id, &query)) return reply;
  uint16_t own_port = 0;
  const int fd = bindLoopback(SOCK_DGRAM, &own_port);
  if (fd < 0) return reply;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
      static_cast<ssize_t>(query.size())) {
    pollfd item{fd, POLLIN, 0};
    uint8_t buffer[1500];
    // Datagrams that are not the reply (a stale one) are read and passed by.
    while (poll(&item, 1, timeout_ms) == 1) {
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got > 0 && parseDnsAReply(buffer, static_cast<size_t>(got), id, &reply)) break;
    }
  }
  close(fd);
  return reply;
}

bool DnsmasqRunner::start(const std::vector<std::string>& options) {
  std::string program = findPeerProgram("dnsmasq");
  if (program.empty()) program = "/usr/sbin/dnsmasq";
  failures_.clear();
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (startOnce(program, options)) return true;
    // Only a lost port race is worth another try.
    if (failures_.find("in use") == std::string::npos) return false;
  }
  return false;
}

bool DnsmasqRunner::startAnswering(const std::string& domain, const std::string& ipv4) {
  return start({"--address=/" + domain + "/" + ipv4});
}

bool DnsmasqRunner::startOnce(const std::string& program, const std::vector<std::string>& options) {
  // The port is free now; if another test binds it first, dnsmasq exits and
  // the next attempt takes another.
  uint16_t port = 0;
  const int probe = bindLoopback(SOCK_DGRAM, &port);
  if (probe < 0) return false;
  close(probe);
  std::vector<std::string> argv = {program,
                                   "--no-daemon",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--user=root",
                                   "--listen-address=127.0.0.1",
                                   "--bind-interfaces",
                                   "--port=" + std::to_string(port)};
  argv.insert(argv.end(), options.begin(), options.end());
  peer_ = std::make_unique<PeerProcess>();
  if (!peer_->start(argv)) {
    failures_ += "cannot start " + program + "\n";
    return false;
  }
  port_ = port;
  for (int probe_round = 0; probe_round < kProbeCount; ++probe_round) {
    // Answered by our dnsmasq, not by another test's server that took the
    // port first: it must hold the port itself.
    if (askLoopbackA(port_, "probe.invalid", kProbeWaitMs).answered) {
      const std::vector<uint16_t> bound = udpPortsBoundBy(peer_->pid());
      if (std::find(bound.begin(), bound.end(), port_) != bound.end()) return true;
    }
    if (peer_->exited()) break;
  }
  peer_->wait(std::chrono::milliseconds(1000));
  failures_ += peer_->errorOutput();
  port_ = 0;
  return false;
}

std::string DnsmasqRunner::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string DnsmasqRunner::resolvConf() const { return "nameserver " + address() + "\n"; }

std::string DnsmasqRunner::errorOutput() {
  return failures_ + (peer_ != nullptr && port_ != 0 ? peer_->errorOutput() : std::string());
}

}  // namespace testing
}  // namespace qovix
