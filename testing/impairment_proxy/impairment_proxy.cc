#include "testing/impairment_proxy/impairment_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

void sendToPort(int fd, uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)!sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof(to));
}

}  // namespace

ImpairmentProxy::ImpairmentProxy(uint16_t target_port, uint32_t seed)
    : target_port_(target_port), random_(seed) {}

ImpairmentProxy::~ImpairmentProxy() { stop(); }

bool ImpairmentProxy::start() {
  fd_ = bindLoopback(SOCK_DGRAM, &port_);
  if (fd_ < 0 || pipe(wake_) != 0) return false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void ImpairmentProxy::stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (auto& entry : upstream_) close(entry.second);
  upstream_.clear();
  clients_.clear();
  for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void ImpairmentProxy::setImpairment(Direction direction, const Impairment& impairment) {
  std::lock_guard<std::mutex> lock(mutex_);
  impairments_[direction] = impairment;
}

int ImpairmentProxy::upstreamFor(uint16_t client_port) {
  auto it = upstream_.find(client_port);
  if (it != upstream_.end()) return it->second;
  const int fd = bindLoopback(SOCK_DGRAM, nullptr);
  if (fd < 0) return -1;
  upstream_[client_port] = fd;
  clients_[fd] = client_port;
  return fd;
}

void ImpairmentProxy::onDatagram(Direction direction, int out_fd, uint16_t to_port,
                                 std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Impairment& impairment = impairments_[direction];
  std::uniform_int_distribution<int> percent(0, 99);
  // A datagram counts as received only once its fate is decided, so that a
  // reader who sees the count move also sees whether it was dropped.
  if (impairment.blackhole || percent(random_) < impairment.lossPercent) {
    dropped_[direction].fetch_add(1);
    received_[direction].fetch_add(1);
    decided_.notify_all();
    return;
  }
  // The bottleneck sends one datagram after the other at its rate; the
  // delay starts when it has sent the datagram.
  Clock::time_point sent = Clock::now();
  if (impairment.rateKbps > 0) {
    const Clock::time_point start = std::max(sent, link_free_[direction]);
    const auto bits = static_cast<int64_t>(bytes.size() + kHeaderBytes) * 8;
    const int64_t waiting_bytes =
        std::chrono::duration_cast<std::chrono::microseconds>(start - sent).count() *
        impairment.rateKbps / 8000;
    if (waiting_bytes + static_cast<int64_t>(bytes.size() + kHeaderBytes) > impairment.queueBytes) {
      queue_drops_[direction].fetch_add(1);
      dropped_[direction].fetch_add(1);
      received_[direction].fetch_add(1);
      decided_.notify_all();
      return;
    }
    link_free_[direction] = start + std::chrono::microseconds(bits * 1000 / impairment.rateKbps);
    sent = link_free_[direction];
  }
  // A reordered datagram is held back, so that what follows within the
  // hold overtakes it.
  int delay_ms = impairment.delayMs;
  if (percent(random_) < impairment.reorderPercent) delay_ms += impairment.reorderHoldMs;
  // Drawn only with jitter asked for, so that the other impairments meet
  // the same draws as before for the same seed.
  if (impairment.jitterMs > 0) {
    std::uniform_int_distribution<int> spread(-impairment.jitterMs, impairment.jitterMs);
    delay_ms = std::max(0, delay_ms + spread(random_));
  }
  Pending packet;
  packet.due = sent + std::chrono::milliseconds(delay_ms);
  if (impairment.keepOrder) packet.due = std::max(packet.due, last_due_[direction]);
  last_due_[direction] = packet.due;
  packet.fd = out_fd;
  packet.toPort = to_port;
  packet.bytes = std::move(bytes);
  pending_.push_back(std::move(packet));
  received_[direction].fetch_add(1);
  decided_.notify_all();
}

bool ImpairmentProxy::waitReceived(Direction direction, int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return decided_.wait_for(lock, kWaitLimit, [&] { return received_[direction].load() >= count; });
}

void ImpairmentProxy::flushDue() {
  std::vector<Pending> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Kept in arrival order: equal delays never reorder.
    auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                       [&](const Pending& p) { return p.due <= now; });
    std::move(pending_.begin(), split, std::back_inserter(due));
    pending_.erase(pending_.begin(), split);
  }
  // Those due together leave in the order of their due times (a late
  // flush must not undo the jitter's overtaking), equal ones in arrival
  // order.
  std::stable_sort(due.begin(), due.end(),
                   [](const Pending& a, const Pending& b) { return a.due < b.due; });
  for (const Pending& packet : due) sendToPort(packet.fd, packet.toPort, packet.bytes);
}

void ImpairmentProxy::loop() {
  std::vector<uint8_t> buffer(65536);
  while (!stopping_.load()) {
    std::vector<pollfd> fds = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const auto& entry : clients_) fds.push_back({entry.first, POLLIN, 0});
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!pending_.empty()) timeout = 2;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n =
          recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      const int upstream = n > 0 ? upstreamFor(ntohs(from.sin_port)) : -1;
      if (upstream >= 0) {
        onDatagram(kUp, upstream, target_port_,
                   std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) continue;
      onDatagram(kDown, fd_, clients_[fds[i].fd],
                 std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
    }
    flushDue();
  }
}

}  // namespace testing
}  // namespace qovix
