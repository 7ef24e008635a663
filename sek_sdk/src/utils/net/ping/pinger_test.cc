#include "sek_sdk/src/utils/net/ping/pinger.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/ping/icmp_echo.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace {

uint32_t ipv4(const char* text) {
  in_addr addr;
  inet_pton(AF_INET, text, &addr);
  return addr.s_addr;
}

TEST(IcmpEchoTest, RequestLayoutAndChecksum) {
  uint8_t echo[kIcmpEchoLength];
  buildIcmpEcho(echo, 0xBEEF, 37, 0x0102030405060708ull, ipv4("10.1.2.3"));
  EXPECT_EQ(echo[0], 8);
  EXPECT_EQ(echo[1], 0);
  uint16_t id;
  memcpy(&id, echo + 4, 2);
  EXPECT_EQ(id, 0xBEEF);
  EXPECT_EQ(echo[6], 37);
  EXPECT_EQ(echo[7], 0);
  const uint8_t time_le[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(memcmp(echo + 8, time_le, 8), 0);
  const uint8_t address[4] = {10, 1, 2, 3};
  EXPECT_EQ(memcmp(echo + 16, address, 4), 0);
  // A message with a correct checksum sums to zero.
  EXPECT_EQ(internetChecksum(echo, sizeof(echo)), 0);
  // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2.
  const uint8_t sample[8] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  uint16_t sum = internetChecksum(sample, sizeof(sample));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&sum);
  EXPECT_EQ(bytes[0], static_cast<uint8_t>(~0xdd));
  EXPECT_EQ(bytes[1], static_cast<uint8_t>(~0xf2));
}

TEST(IcmpEchoTest, ParsesOnlyWellFormedEchoesOfOurIdentifier) {
  uint8_t reply[kIcmpEchoLength];
  buildIcmpEcho(reply, 0x1234, 9, 777, ipv4("127.0.0.1"));
  reply[0] = kIcmpEchoReply;
  // As a raw socket delivers it: an IPv4 header (with 4 bytes of options).
  std::vector<uint8_t> raw(24, 0);
  raw[0] = 0x46;
  raw.insert(raw.end(), reply, reply + sizeof(reply));

  IcmpEchoMessage m;
  ASSERT_TRUE(parseIcmpEcho(reply, sizeof(reply), false, 0x1234, &m));
  EXPECT_EQ(m.type, 0);
  EXPECT_EQ(m.sequence, 9);
  EXPECT_EQ(m.sendTimeMs, 777u);
  EXPECT_EQ(m.ipv4, ipv4("127.0.0.1"));
  ASSERT_TRUE(parseIcmpEcho(raw.data(), raw.size(), true, 0x1234, &m));
  EXPECT_EQ(m.sequence, 9);

  std::vector<uint8_t> short_header = raw;
  short_header[0] = 0x44;  // a header length below 20
  std::vector<uint8_t> longer(reply, reply + sizeof(reply));
  longer.push_back(0);
  struct Bad {
    const uint8_t* data;
    size_t length;
    bool raw;
    uint16_t id;
  } bad[] = {
      {reply, sizeof(reply), false, 0x4321},            // another pinger's
      {reply, sizeof(reply) - 1, false, 0x1234},        // too short
      {longer.data(), longer.size(), false, 0x1234},    // too long
      {raw.data(), 27, true, 0x1234},                   // shorter than header + 8
      {raw.data(), 0, true, 0x1234},                    // empty
      {short_header.data(), raw.size(), true, 0x1234},  // bad header length
      {raw.data(), raw.size(), false, 0x1234},          // header where none belongs
  };
  for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); ++i) {
    EXPECT_FALSE(parseIcmpEcho(bad[i].data, bad[i].length, bad[i].raw, bad[i].id, &m)) << i;
  }
}

// Waits up to a second for the socket to have something to read.
bool readable(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  return poll(&waiting, 1, 1000) == 1;
}

// Every message the socket holds now, without waiting.
std::vector<std::vector<uint8_t>> drain(int fd) {
  std::vector<std::vector<uint8_t>> messages;
  uint8_t buffer[2048];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) break;
    messages.emplace_back(buffer, buffer + n);
  }
  return messages;
}

// The host's other ICMP traffic (a port unreachable, another pinger's echo
// and its reply, our own request) passes a plain raw socket but not the
// filtered one, which gets only the reply to our echo.
TEST(IcmpEchoTest, FilterPassesOnlyRepliesOfOurIdentifier) {
  const int filtered = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  const int plain = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (filtered < 0 || plain < 0) {
    if (filtered >= 0) close(filtered);
    if (plain >= 0) close(plain);
    GTEST_SKIP() << "no raw ICMP socket here: " << strerror(errno);
  }
  // Another process on the host (this test in another build, at the same
  // time) sees the same ICMP traffic: the identifier is the process's, and
  // the send time marks this run's echo among replies that carry it too.
  uint16_t id = static_cast<uint16_t>(getpid() ^ 0x5A17);
  if (id == 0x0B0B) id ^= 1;  // the other pinger's below
  const uint16_t ours = htons(id);
  const uint64_t marker = static_cast<uint64_t>(getpid()) << 16 | 6;
  ASSERT_TRUE(attachIcmpEchoFilter(filtered, ours));
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // A datagram to a port nobody holds: the kernel answers port unreachable.
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in closed = loopback;
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&closed), sizeof(closed)), 0);
  socklen_t length = sizeof(closed);
  ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&closed), &length), 0);
  close(udp);  // the port is free again
  const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sender, 0);
  const char byte = 'x';
  ASSERT_EQ(sendto(sender, &byte, 1, 0, reinterpret_cast<sockaddr*>(&closed), sizeof(closed)), 1);
  close(sender);
  uint8_t echo[kIcmpEchoLength];
  buildIcmpEcho(echo, htons(0x0B0B), 1, 5, loopback.sin_addr.s_addr);  // another pinger's
  ASSERT_EQ(sendto(plain, echo, sizeof(echo), 0, reinterpret_cast<sockaddr*>(&loopback),
                   sizeof(loopback)),
            static_cast<ssize_t>(sizeof(echo)));
  buildIcmpEcho(echo, ours, 2, marker, loopback.sin_addr.s_addr);
  ASSERT_EQ(sendto(filtered, echo, sizeof(echo), 0, reinterpret_cast<sockaddr*>(&loopback),
                   sizeof(loopback)),
            static_cast<ssize_t>(sizeof(echo)));

  // Loopback delivers within the sends: everything is queued by now.
  ASSERT_TRUE(readable(filtered));
  // Only replies with our identifier pass, and among them the one to our
  // echo, once.
  const auto passed = drain(filtered);
  ASSERT_GE(passed.size(), 1u);
  int ours_answered = 0;
  for (const std::vector<uint8_t>& message : passed) {
    IcmpEchoMessage m;
    ASSERT_TRUE(parseIcmpEcho(message.data(), message.size(), true, ours, &m));
    EXPECT_EQ(m.type, kIcmpEchoReply);
    if (m.sequence == 2 && m.sendTimeMs == marker) ++ours_answered;
  }
  EXPECT_EQ(ours_answered, 1);
  // The plain socket saw at least the unreachable, both requests and both
  // replies.
  ASSERT_TRUE(readable(plain));
  const auto all = drain(plain);
  EXPECT_GE(all.size(), 5u);
  close(filtered);
  close(plain);
}

// Moves the calling thread into a network namespace of its own, with the
// loopback up and ICMP datagram sockets allowed to every group there; the
// rest of the process keeps its namespace. False (with the reason) when the
// system refuses.
bool enterPrivateNetworkWithPingSockets(std::string* why) {
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
    return false;
  }
  int fd = open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY | O_CLOEXEC);
  bool written = fd >= 0 && write(fd, "0 2147483647", 12) == 12;
  if (fd >= 0) close(fd);
  if (!written) {
    *why = "cannot set ping_group_range in the private namespace";
    return false;
  }
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", sizeof(ifr.ifr_name) - 1);
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
            (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) close(s);
  if (!up) *why = "cannot bring the private loopback up";
  return up;
}

struct Report {
  std::string address;
  bool timedOut;
  int ms;
};

class PingerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    onWorker([&] { pinger_.reset(); });
  }
  template <typename F>
  void onWorker(F f) {
    worker_.run(f);
  }
  // Makes the pinger; false (the test skips) when no ICMP socket can be had.
  bool makePinger(int interval_ms, std::function<void(const Report&)> extra = nullptr) {
    onWorker([&] {
      pinger_ = createPinger(
          worker_.engine(),
          [this, extra](const std::string& address, bool timed_out, int ms) {
            Report report{address, timed_out, ms};
            reported_.update([&] { reports_.push_back(report); });
            if (extra) extra(report);
          },
          interval_ms);
    });
    return pinger_->hasSocket();
  }
  bool waitForReports(size_t n) {
    return reported_.waitUntil([&] { return reports_.size() >= n; });
  }
  std::vector<Report> reports() {
    auto lock = reported_.lock();
    return reports_;
  }
  int addTarget(const std::string& address) {
    int result = 0;
    onWorker([&] { result = pinger_->addTarget(address, 2000); });
    return result;
  }

  testing::TestWorker worker_{"PingerTest"};
  std::unique_ptr<Pinger> pinger_;
  testing::Notifier reported_;
  std::vector<Report> reports_;
};

#define SKIP_WITHOUT_ICMP_SOCKET(ok)                                                              \
  do {                                                                                            \
    if (!(ok)) {                                                                                  \
      GTEST_SKIP() << "neither an ICMP datagram socket nor a raw ICMP socket can be opened here"; \
    }                                                                                             \
  } while (0)

TEST_F(PingerTest, PingsLoopbackAndReportsRoundTripTimes) {
  SKIP_WITHOUT_ICMP_SOCKET(makePinger(20));
  EXPECT_EQ(addTarget("127.0.0.1"), 0);
  ASSERT_TRUE(waitForReports(3));
  for (const auto& r : reports()) {
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_FALSE(r.timedOut);
    EXPECT_GE(r.ms, 0);
  }
  RecordProperty("socket", pinger_->usesDatagramSocket() ? "datagram" : "raw");
  RecordProperty("round_trip_ms", reports().front().ms);
}

// The unprivileged datagram socket, which this machine's own namespace may
// refuse: the worker's thread gets a namespace where it is allowed.
TEST_F(PingerTest, DatagramSocketPingsLoopback) {
  std::string why;
  bool entered = false;
  onWorker([&] { entered = enterPrivateNetworkWithPingSockets(&why); });
  if (!entered) GTEST_SKIP() << why;
  ASSERT_TRUE(makePinger(20));
  ASSERT_TRUE(pinger_->usesDatagramSocket());
  EXPECT_EQ(addTarget("127.0.0.1"), 0);
  ASSERT_TRUE(waitForReports(2));
  for (const auto& r : reports()) {
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_FALSE(r.timedOut);
    EXPECT_GE(r.ms, 0);
  }
}

TEST_F(PingerTest, AddressTexts) {
  SKIP_WITHOUT_ICMP_SOCKET(makePinger(2000));
  struct Case {
    const char* text;
    int result;
  } cases[] = {
      {"10.0.1", kNetInvalidArgument},
      {"host.example", kNetInvalidArgument},
      {"", kNetInvalidArgument},
      {"1.2.3.4x", kNetInvalidArgument},
      // Accepted; an IPv6 text then cannot be sent on the IPv4 socket and
      // its cycle ends quietly.
      {"::1", 0},
      {"127.0.0.2", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(addTarget(c.text), c.result) << c.text;
}

TEST_F(PingerTest, NoSocketMeansNoTarget) {
  // A pinger whose socket could not be opened (no engine to watch it).
  Pinger pinger(nullptr, nullptr, 2000);
  EXPECT_FALSE(pinger.hasSocket());
  EXPECT_EQ(pinger.addTarget("127.0.0.1", 2000), kNetNoDevice);
  EXPECT_EQ(pinger.addTarget("bad", 2000), kNetInvalidArgument);
}

TEST_F(PingerTest, UnansweredEchoTimesOut) {
  SKIP_WITHOUT_ICMP_SOCKET(makePinger(20));
  onWorker([&] { pinger_->setReplyTimeoutMs(40); });
  // 0.0.0.0 is delivered locally, but the reply names no target.
  EXPECT_EQ(addTarget("0.0.0.0"), 0);
  ASSERT_TRUE(waitForReports(2));
  for (const auto& r : reports()) {
    EXPECT_EQ(r.address, "0.0.0.0");
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.ms, 40);
  }
}

TEST_F(PingerTest, AddingAgainKeepsTheCycleGoing) {
  // The second report comes only if re-adding inside the first one left the
  // target's next echo scheduled.
  SKIP_WITHOUT_ICMP_SOCKET(makePinger(20, [this](const Report& r) {
    if (reports().size() == 1) {
      EXPECT_EQ(pinger_->addTarget(r.address, 2000), 0);
    }
  }));
  EXPECT_EQ(addTarget("127.0.0.1"), 0);
  ASSERT_TRUE(waitForReports(3));
}

TEST_F(PingerTest, ObserverMayRemoveTheTargets) {
  SKIP_WITHOUT_ICMP_SOCKET(makePinger(20, [this](const Report&) { pinger_->removeAllTargets(); }));
  EXPECT_EQ(addTarget("127.0.0.1"), 0);
  ASSERT_TRUE(waitForReports(1));
  // The target can be added again afterwards and pings anew.
  EXPECT_EQ(addTarget("127.0.0.1"), 0);
  ASSERT_TRUE(waitForReports(2));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
