#include "sek_sdk/src/utils/net/ping/pinger.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/ping/icmp_echo.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {

namespace {

constexpr size_t kMaxReceive = 65507;

}  // namespace

struct Pinger::Target {
  std::string address;
  uint8_t sequence = 1;
  bool announced = false;
  std::unique_ptr<IoTimer> timeoutTimer;
  std::unique_ptr<IoTimer> sendTimer;
};

Pinger::Pinger(NetworkEngine* engine, Observer observer, int interval_ms)
    : engine_(engine), observer_(std::move(observer)), interval_ms_(interval_ms) {}

Pinger::~Pinger() {
  closeSocket();
  targets_.clear();
}

std::unique_ptr<Pinger> createPinger(NetworkEngine* engine, Pinger::Observer observer,
                                     int interval_ms) {
  std::unique_ptr<Pinger> pinger(new Pinger(engine, std::move(observer), interval_ms));
  pinger->openSocket();
  return pinger;
}

int Pinger::openSocket() {
  datagram_socket_ = true;
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd_ < 0) {
    datagram_socket_ = false;
    fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  }
  if (fd_ < 0) {
    commons::log(kLogWarning, "create socket error: %s", strerror(errno));
    return kNetIoError;
  }
  int flags = fcntl(fd_, F_GETFL, 0);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // Made with the socket rather than at the first reply, so that a long
  // call's heap does not step up at whatever moment that reply comes.
  receive_buffer_.resize(kMaxReceive);

  if (datagram_socket_) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      commons::log(kLogWarning, "bind error: %s", strerror(errno));
      closeSocket();
      return kNetIoError;
    }
    socklen_t length = sizeof(local);
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      commons::log(kLogWarning, "getsockname error: %s", strerror(errno));
      closeSocket();
      return kNetIoError;
    }
    // The kernel puts the socket's port into the identifier field itself.
    identifier_ = local.sin_port;
    int on = 1;
    if (setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on)) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_RETOPTS, &on, sizeof(on)) != 0) {
      closeSocket();
      return kNetIoError;
    }
  } else {
    identifier_ = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(this) & 0xFFFF);
    if (!attachIcmpEchoFilter(fd_, identifier_)) {
      commons::log(kLogWarning, "ICMP filter refused: %s", strerror(errno));
    }
  }

  event_base* base = engine_ != nullptr ? engine_->base() : nullptr;
  read_event_ = base != nullptr
                    ? event_new(base, fd_, EV_READ | EV_PERSIST, &Pinger::readCallback, this)
                    : nullptr;
  if (read_event_ == nullptr || event_add(read_event_, nullptr) != 0) {
    closeSocket();
    return kNetIoError;
  }
  return kNetOk;
}

void Pinger::closeSocket() {
  if (read_event_ != nullptr) {
    event_free(read_event_);
    read_event_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

int Pinger::addTarget(const std::string& address, int timer_interval) {
  if (address.empty()) return kNetInvalidArgument;
  // A dotted quad (values unchecked), "0.0.0.0" or any text holding ':'.
  if (address != "0.0.0.0" && !isIpLiteral(address)) {
    return kNetInvalidArgument;
  }
  if (fd_ < 0) return kNetNoDevice;
  for (const auto& target : targets_) {
    // Present already: its cycle goes on as it is.
    if (target->address == address) return kNetOk;
  }
  commons::log(kLogInfo, "add ping address %s", address.c_str());
  auto target = std::make_unique<Target>();
  Target* raw = target.get();
  uint64_t interval = timer_interval > 0 ? static_cast<uint64_t>(timer_interval) : 0;
  target->address = address;
  target->timeoutTimer =
      engine_->createTimer([this, raw](IoTimer*) { onReplyTimeout(raw); }, interval, false);
  target->sendTimer =
      engine_->createTimer([this, raw](IoTimer*) { sendEcho(raw); }, interval, false);
  if (target->timeoutTimer == nullptr || target->sendTimer == nullptr) return kNetNoDevice;
  targets_.push_back(std::move(target));
  sendEcho(raw);
  return kNetOk;
}

int Pinger::removeAllTargets() {
  targets_.clear();
  return kNetOk;
}

void Pinger::sendEcho(Target* target) {
  if (fd_ < 0) return;
  target->timeoutTimer->stop();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = 0;
  // A text that is no IPv4 address (an IPv6 one, a dotted text out of range)
  // fails here like a refused send: its cycle ends.
  if (inet_pton(AF_INET, target->address.c_str(), &to.sin_addr) != 1) return;
  uint8_t echo[kIcmpEchoLength];
  buildIcmpEcho(echo, identifier_, target->sequence, static_cast<uint64_t>(tickMs()),
                to.sin_addr.s_addr);
  ssize_t sent =
      sendto(fd_, echo, sizeof(echo), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  if (sent != static_cast<ssize_t>(sizeof(echo))) return;
  if (!target->announced) {
    target->announced = true;
    std::string text = target->address + ":0";
    commons::log(kLogInfo, "PING %s %d(%d) bytes of data", text.c_str(), 12, 40);
  }
  target->timeoutTimer->start(static_cast<uint64_t>(reply_timeout_ms_));
}

void Pinger::onReplyTimeout(Target* target) {
  target->sendTimer->start(static_cast<uint64_t>(interval_ms_));
  target->sequence++;
  // Last: the observer may remove the targets.
  std::string address = target->address;
  if (observer_) observer_(address, true, reply_timeout_ms_);
}

void Pinger::readCallback(int, short, void* arg) { static_cast<Pinger*>(arg)->onReadable(); }

void Pinger::onReadable() {
  ssize_t received = recv(fd_, receive_buffer_.data(), receive_buffer_.size(), MSG_DONTWAIT);
  if (received <= 0) return;
  IcmpEchoMessage message;
  if (!parseIcmpEcho(receive_buffer_.data(), static_cast<size_t>(received), !datagram_socket_,
                     identifier_, &message)) {
    return;
  }
  // A raw socket also sees the echo requests themselves (on loopback, our
  // own); they are no answer.
  if (message.type == kIcmpEchoRequest) return;
  char text[INET_ADDRSTRLEN] = {0};
  in_addr addr;
  addr.s_addr = message.ipv4;
  inet_ntop(AF_INET, &addr, text, sizeof(text));
  std::string address = normalizeIpAddress(text);
  if (address.empty()) return;
  auto it = std::find_if(targets_.begin(), targets_.end(),
                         [&](const std::unique_ptr<Target>& t) { return t->address == address; });
  if (it == targets_.end()) return;
  Target* target = it->get();
  if (message.type != kIcmpEchoReply) {
    onReplyTimeout(target);
    return;
  }
  int rtt =
      static_cast<int>(static_cast<uint32_t>(tickMs()) - static_cast<uint32_t>(message.sendTimeMs));
  target->sequence++;
  target->timeoutTimer->stop();
  target->sendTimer->start(static_cast<uint64_t>(interval_ms_));
  if (observer_) observer_(address, false, rtt);
}

}  // namespace commons
}  // namespace qovix
