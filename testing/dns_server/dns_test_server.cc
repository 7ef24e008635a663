#include "testing/dns_server/dns_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kClassIn = 1;
constexpr uint8_t kRcodeFormErr = 1;
constexpr uint8_t kRcodeNxDomain = 3;
constexpr size_t kHeaderSize = 12;

std::string canonical(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void putU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v & 0xFF));
}

void putU32(std::vector<uint8_t>* out, uint32_t v) {
  putU16(out, static_cast<uint16_t>(v >> 16));
  putU16(out, static_cast<uint16_t>(v & 0xFFFF));
}

// Reads an uncompressed question name; returns the offset after it, or 0.
size_t readName(const uint8_t* data, size_t length, size_t offset, std::string* name) {
  name->clear();
  while (offset < length) {
    uint8_t label = data[offset++];
    if (label == 0) return offset;
    if ((label & 0xC0) != 0 || label > length - offset || name->size() + label + 1 > 255) return 0;
    if (!name->empty()) name->push_back('.');
    name->append(reinterpret_cast<const char*>(data + offset), label);
    offset += label;
  }
  return 0;
}

}  // namespace

DnsTestServer::DnsTestServer() = default;

DnsTestServer::~DnsTestServer() { stop(); }

bool DnsTestServer::start() {
  if (fd_ >= 0) return true;
  fd_ = bindLoopback(SOCK_DGRAM, &port_);
  if (fd_ < 0) return false;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  thread_ = std::thread([this] { serve(); });
  return true;
}

void DnsTestServer::stop() {
  if (fd_ < 0) return;
  char byte = 1;
  if (write(wake_[1], &byte, 1) < 0) {
    // The thread still ends at its next datagram; nothing else to do.
  }
  if (thread_.joinable()) thread_.join();
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
  fd_ = -1;
  wake_[0] = wake_[1] = -1;
}

std::string DnsTestServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void DnsTestServer::addA(const std::string& name, const std::string& ipv4) {
  std::vector<uint8_t> bytes(4);
  if (inet_pton(AF_INET, ipv4.c_str(), bytes.data()) != 1) return;
  std::lock_guard<std::mutex> lock(mutex_);
  records_[canonical(name)].a.push_back(bytes);
}

void DnsTestServer::addAaaa(const std::string& name, const std::string& ipv6) {
  std::vector<uint8_t> bytes(16);
  if (inet_pton(AF_INET6, ipv6.c_str(), bytes.data()) != 1) return;
  std::lock_guard<std::mutex> lock(mutex_);
  records_[canonical(name)].aaaa.push_back(bytes);
}

void DnsTestServer::setNxDomain(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_[canonical(name)].nxdomain = true;
}

void DnsTestServer::setSilent(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_[canonical(name)].silent = true;
}

int DnsTestServer::questionCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = questions_.find(canonical(name));
  return it == questions_.end() ? 0 : it->second;
}

std::vector<uint8_t> DnsTestServer::answer(const uint8_t* query, size_t length) {
  std::vector<uint8_t> out;
  if (query == nullptr || length < kHeaderSize) return out;
  uint16_t flags = readU16(query + 2);
  if ((flags & 0x8000) != 0) return out;  // a response, not a question
  // The reply keeps the id, the opcode and the recursion-desired bit.
  uint16_t reply_flags = static_cast<uint16_t>(0x8000 | (flags & 0x7900) | 0x0400 | 0x0080);
  auto header = [&](uint8_t rcode, uint16_t qdcount, uint16_t ancount) {
    out.assign(query, query + 2);
    putU16(&out, static_cast<uint16_t>(reply_flags | rcode));
    putU16(&out, qdcount);
    putU16(&out, ancount);
    putU16(&out, 0);
    putU16(&out, 0);
  };

  std::string name;
  size_t end = readU16(query + 4) == 1 ? readName(query, length, kHeaderSize, &name) : 0;
  if (end == 0 || end + 4 > length) {
    header(kRcodeFormErr, 0, 0);
    return out;
  }
  uint16_t qtype = readU16(query + end);
  uint16_t qclass = readU16(query + end + 2);
  end += 4;
  std::string key = canonical(name);

  std::vector<std::vector<uint8_t>> rdata;
  bool nxdomain = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    questions_[key] += 1;
    auto it = records_.find(key);
    if (it != records_.end()) {
      if (it->second.silent) return {};
      nxdomain = it->second.nxdomain;
      if (!nxdomain && qclass == kClassIn) {
        if (qtype == kTypeA) rdata = it->second.a;
        if (qtype == kTypeAaaa) rdata = it->second.aaaa;
      }
    }
  }

  header(nxdomain ? kRcodeNxDomain : 0, 1, static_cast<uint16_t>(rdata.size()));
  // The question goes back exactly as asked: resolvers check its letter case.
  out.insert(out.end(), query + kHeaderSize, query + end);
  for (const auto& bytes : rdata) {
    putU16(&out, 0xC000 | kHeaderSize);  // pointer to the question's name
    putU16(&out, qtype);
    putU16(&out, kClassIn);
    putU32(&out, 60);
    putU16(&out, static_cast<uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

void DnsTestServer::serve() {
  uint8_t buffer[1500];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    std::vector<uint8_t> reply = answer(buffer, static_cast<size_t>(n));
    if (!reply.empty()) {
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }
}

}  // namespace testing
}  // namespace qovix
