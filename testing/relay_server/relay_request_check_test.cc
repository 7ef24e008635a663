#include "testing/relay_server/relay_request_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/loopback/loopback.h"
#include "testing/relay_server/relay_server.h"
#include "testing/runtime/wait.h"
#include "testing/wire_reader/record_builder.h"

namespace qovix {
namespace testing {
namespace {

using Entries = std::vector<std::pair<uint32_t, std::string>>;

constexpr uint8_t kScramble = 0x5A;

// The keys every login carries, in key order.
Entries always(const std::string& hidden_mark = "19") {
  return {{1, "1.1.2"}, {5, "sid-1"}, {11, "1"},         {13, "1"}, {14, "room"},
          {18, "3"},    {24, "0"},    {29, hidden_mark}, {31, ""}};
}

Entries with(Entries entries, uint32_t key, const std::string& value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = value;
      return entries;
    }
  }
  auto at = entries.begin();
  while (at != entries.end() && at->first < key) ++at;
  entries.insert(at, {key, value});
  return entries;
}

Entries without(const Entries& entries, uint32_t key) {
  Entries out;
  for (const auto& entry : entries) {
    if (entry.first != key) out.push_back(entry);
  }
  return out;
}

RecordBuilder& details(RecordBuilder& record, const Entries& entries) {
  record.u16(static_cast<uint16_t>(entries.size()));
  for (const auto& entry : entries) record.entry(entry.first, entry.second);
  return record;
}

std::vector<uint8_t> login(const Entries& entries, uint32_t version = 11, uint32_t uid = 1001) {
  RecordBuilder record(1, 71);
  record.u32(4242).u32(uid).u32(version).u64(1700000000000ull);
  return details(record, entries).text("ticket").bytes();
}

// uri 74: the details as a blob of their own (length word, map), scrambled.
std::vector<uint8_t> hiddenLogin(const Entries& entries, int length_error = 0) {
  RecordBuilder map(0, 0);
  details(map, entries);
  // Drop the builder's length word, server type and uri: the bare map.
  const std::vector<uint8_t> all = map.bytes();
  std::string blob(all.begin() + 6, all.end());
  const size_t length = blob.size() + 2 + static_cast<size_t>(length_error);
  blob.insert(0, std::string{static_cast<char>(length), static_cast<char>(length >> 8)});
  for (char& c : blob) c = static_cast<char>(c ^ kScramble);
  return RecordBuilder(1, 74)
      .u32(4242)
      .u32(1001)
      .u32(11)
      .u64(1700000000000ull)
      .text(blob)
      .text("ticket")
      .bytes();
}

std::vector<uint8_t> ping1(const Entries& down, uint32_t reserved = 0) {
  RecordBuilder record(1, 146);
  record.u32(4242).u32(1001).u16(7).u32(3).u16(static_cast<uint16_t>(down.size()));
  for (const auto& entry : down) {
    record.u8(static_cast<uint8_t>(entry.first)).u32(static_cast<uint32_t>(entry.second.size()));
  }
  return record.u16(2).u8(2).u32(10).u8(3).u32(10).u64(99).u32(reserved).bytes();
}

// uri 148 with `extension` uint32 values in its header's extension (none:
// flags without 0x40) and `more` bytes after the payload.
std::vector<uint8_t> video(int extension, uint32_t flags = 0x04, size_t more = 0) {
  RecordBuilder record(1, 148);
  record.u32(4242).u32(1001).u16(17).u16(2);
  record.u32(9).u16(3).u16(1).u8(0x20).u8(3).u8(0x08).u8(0);
  record.u32(extension >= 0 ? flags | 0x40 : flags);
  if (extension >= 0) {
    record.u16(5).u16(static_cast<uint16_t>(extension));
    for (int i = 0; i < extension; ++i) record.u32(static_cast<uint32_t>(i));
  }
  record.text("rtp bytes");
  for (size_t i = 0; i < more; ++i) record.u8(0);
  return record.bytes();
}

// uri 143 from `uid` about `peer`'s video.
std::vector<uint8_t> feedback(uint32_t uid, uint32_t peer, const std::string& bytes = "fb") {
  return RecordBuilder(1, 143).u32(4242).u32(uid).u32(peer).u16(200).text(bytes).bytes();
}

// uri 125 from 1001 with `count` in its count word and `peers` entries
// {uid, state, width, height, frame rate} after it.
std::vector<uint8_t> bill(uint16_t count, int peers, uint32_t value = 0xFFFFFFFFu) {
  RecordBuilder record(1, 125);
  record.u32(4242).u32(1001).u32(value).u32(1).u16(640).u16(360).u16(count);
  for (int i = 0; i < peers; ++i) {
    record.u32(1002 + static_cast<uint32_t>(i)).u32(4).u16(320).u16(180).u16(15);
  }
  return record.bytes();
}

// The report envelope (uri 34) from 1001 around `record`.
std::vector<uint8_t> embedded(const std::vector<uint8_t>& record) {
  return RecordBuilder(1, 34)
      .u32(4242)
      .u32(1001)
      .text(std::string(record.begin(), record.end()))
      .bytes();
}

// uri 129 from `uid` for `peer`'s packets, the sequences written as given.
std::vector<uint8_t> resendRequest(uint32_t uid, uint32_t peer,
                                   const std::vector<uint16_t>& sequences) {
  RecordBuilder record(1, 129);
  record.u32(4242).u32(uid).u32(peer).u16(static_cast<uint16_t>(sequences.size()));
  for (uint16_t sequence : sequences) record.u16(sequence);
  return record.u32(0x01020304).bytes();
}

// uri 145 (or 144) from `uid` with one packet of each sequence; the first
// packet's inner length is `inner_error` off.
std::vector<uint8_t> resentAudio(uint32_t uid, const std::vector<uint16_t>& sequences,
                                 int inner_error = 0, uint16_t uri = 145) {
  RecordBuilder record(1, uri);
  record.u32(4242).u32(uid).u16(3).u16(0).u16(777).u8(0x01);
  record.u16(static_cast<uint16_t>(sequences.size()));
  for (uint16_t sequence : sequences) {
    const std::string payload = "opus" + std::to_string(sequence);
    const int inner =
        static_cast<int>(payload.size()) + 7 + (sequence == sequences[0] ? inner_error : 0);
    record.u16(sequence).u16(2).u16(static_cast<uint16_t>(inner)).u8(1).u32(99).text(payload);
  }
  return record.bytes();
}

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* fault;  // empty: accepted
};

TEST(RelayRequestCheckTest, AcceptsSessionMessagesAsTabledAndRefusesEveryDeparture) {
  const Entries every = {{1, "1.1.2"},       {2, "WIFI"},
                         {3, "maker model"}, {4, "192.0.2.4"},
                         {5, "sid-1"},       {10, R"({"bitrateLimit":800})"},
                         {11, "7"},          {12, "1"},
                         {13, "1"},          {14, "room"},
                         {15, "info"},       {16, "gateway text"},
                         {18, "3"},          {19, R"({"peers":[]})"},
                         {20, "alice"},      {21, "token"},
                         {24, "0"},          {29, "19"},
                         {30, "caps"},       {31, ""}};
  Entries descending = always();
  std::swap(descending[3], descending[4]);
  Entries repeated = always();
  repeated.insert(repeated.begin() + 3, {13, "1"});
  const std::vector<Case> cases = {
      {"login", login(always()), ""},
      {"login with every key", login(every), ""},
      {"login of protocol 10", login(always(), 10), "uri 71: protocol version: 10"},
      {"login without channel", login(without(always(), 14)), "uri 71: details: key 14 missing"},
      {"login without the empty key 31", login(without(always(), 31)),
       "uri 71: details: key 31 missing"},
      {"login keys not ascending", login(descending), "uri 71: details: key 13 after key 14"},
      {"login key repeated", login(repeated), "uri 71: details: key 13 repeated"},
      {"login with key 13 of 2", login(with(always(), 13, "2")), "uri 71: details: key 13 \"2\""},
      {"login with key 31 not empty", login(with(always(), 31, "x")),
       "uri 71: details: key 31 \"x\""},
      {"login with key 29 of 20", login(with(always(), 29, "20")),
       "uri 71: details: key 29 \"20\""},
      {"login with client code 5", login(with(always(), 12, "5")), "uri 71: details: key 12 \"5\""},
      {"login with a zero bitrate limit", login(with(always(), 10, R"({"bitrateLimit":0})")),
       "uri 71: details: key 10 \"{\"bitrateLimit\":0}\""},
      {"login with an unknown key", login(with(always(), 6, "x")),
       "uri 71: details: key 6 not expected"},
      {"hidden login", hiddenLogin(always("83")), ""},
      {"hidden login marked plain", hiddenLogin(always("19")), "uri 74: details: key 29 \"19\""},
      {"hidden login with a wrong blob length", hiddenLogin(always("83"), 1),
       "uri 74: blob length: "},
      {"hidden login key repeated", hiddenLogin(with(repeated, 29, "83")),
       "uri 74: details: key 13 repeated"},
      {"leave", RecordBuilder(1, 3).u32(4242).u32(1001).bytes(), ""},
      {"leave with a word more", RecordBuilder(1, 3).u32(4242).u32(1001).u32(0).bytes(),
       "uri 3: 4 bytes after the last field"},
      {"leave of server type 0", RecordBuilder(0, 3).u32(4242).u32(1001).bytes(),
       "uri 3: server type: 0"},
      {"ping", ping1({{8, "a"}, {9, "b"}}), ""},
      {"ping counters out of order", ping1({{9, "a"}, {8, "b"}}),
       "uri 146: downlink counters: key 8 out of order"},
      {"ping with a reserved word", ping1({}, 5), "uri 146: reserved: 5"},
      {"second ping", RecordBuilder(1, 20).u32(4242).u32(1001).u16(8).u64(1234).bytes(), ""},
      {"audio, not checked", RecordBuilder(1, 25).u8(1).bytes(), ""},
      {"video", video(-1), ""},
      {"video with an extension", video(2), ""},
      {"video with an empty extension", video(0), ""},
      {"video whose flags promise an extension it lacks", video(-1, 0x44), "uri 148: extension"},
      {"video with a byte after its payload", video(-1, 0x04, 1),
       "uri 148: 1 bytes after the last field"},
      {"video cut inside its header", RecordBuilder(1, 148).u32(4242).u32(1001).u16(1).bytes(),
       "uri 148: second word"},
      {"video feedback", feedback(1001, 1002), ""},
      {"video feedback without bytes", feedback(1001, 1002, ""), ""},
      {"video feedback without its type",
       RecordBuilder(1, 143).u32(4242).u32(1001).u32(1002).bytes(), "uri 143: feedback type"},
      {"video feedback with a byte more",
       RecordBuilder(1, 143).u32(4242).u32(1001).u32(1002).u16(200).text("fb").u8(0).bytes(),
       "uri 143: 1 bytes after the last field"},
      {"bill statistics without peers", embedded(bill(0, 0)), ""},
      {"bill statistics of two peers", embedded(bill(2, 2)), ""},
      {"bill statistics whose value is not -1", embedded(bill(0, 0, 0)),
       "uri 34: record: uri 125: value: 0"},
      {"bill statistics counting a peer more", embedded(bill(2, 1)),
       "uri 34: record: uri 125: peer uid"},
      {"bill statistics with a peer cut short",
       embedded(RecordBuilder(1, 125)
                    .u32(4242)
                    .u32(1001)
                    .u32(0xFFFFFFFFu)
                    .u32(0)
                    .u16(0)
                    .u16(0)
                    .u16(1)
                    .u32(1002)
                    .u32(0)
                    .u16(1)
                    .bytes()),
       "uri 34: record: uri 125: peer height"},
      {"bill statistics with an uncounted peer", embedded(bill(1, 2)),
       "uri 34: record: uri 125: 14 bytes after the last field"},
      {"audio resend request", resendRequest(1001, 1002, {7, 9, 65535}), ""},
      {"audio resend request for nothing", resendRequest(1001, 1002, {}), ""},
      {"audio resend request descending", resendRequest(1001, 1002, {9, 7}),
       "uri 129: sequences: 7 after 9"},
      {"audio resend request repeating", resendRequest(1001, 1002, {7, 7}),
       "uri 129: sequences: 7 repeated"},
      {"audio resend request counting one more",
       RecordBuilder(1, 129)
           .u32(4242)
           .u32(1001)
           .u32(1002)
           .u16(3)
           .u16(7)
           .u16(9)
           .u32(0xFFFF0010u)
           .bytes(),
       "uri 129: time"},
      {"audio resend request without its time",
       RecordBuilder(1, 129).u32(4242).u32(1001).u32(1002).u16(1).u16(7).bytes(), "uri 129: time"},
      {"audio resend request with a byte more",
       RecordBuilder(1, 129).u32(4242).u32(1001).u32(1002).u16(0).u32(5).u8(0).bytes(),
       "uri 129: 1 bytes after the last field"},
      {"resent audio", resentAudio(1002, {7, 9}), ""},
      {"resent audio without packets", resentAudio(1002, {}), ""},
      {"resent audio with a wrong inner length", resentAudio(1002, {7, 9}, 1),
       "uri 145: inner length: 13 for 5 payload bytes"},
      {"resent audio counting one packet more",
       RecordBuilder(1, 145).u32(4242).u32(1002).u16(3).u16(0).u16(777).u8(1).u16(1).bytes(),
       "uri 145: packet sequence"},
      {"resent audio cut inside a payload",
       RecordBuilder(1, 145)
           .u32(4242)
           .u32(1002)
           .u16(3)
           .u16(0)
           .u16(777)
           .u8(1)
           .u16(1)
           .u16(7)
           .u16(2)
           .u16(12)
           .u8(1)
           .u32(99)
           .u16(5)
           .u8(0)
           .bytes(),
       "uri 145: payload"},
      {"audio bundle, not checked", resentAudio(1002, {7}, 1, 144), ""},
      {"another record in the envelope", embedded(feedback(1001, 1002)), ""},
      {"an envelope with a byte more",
       RecordBuilder(1, 34).u32(4242).u32(1001).text("r").u8(0).bytes(),
       "uri 34: 1 bytes after the last field"},
  };
  for (const Case& c : cases) {
    const std::string fault = checkRelayMessage(c.bytes.data(), c.bytes.size(), kScramble);
    if (c.fault[0] == '\0') {
      EXPECT_EQ(fault, "") << c.name;
    } else {
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.name << ": " << fault;
    }
  }
}

// The bill statistics read back field by field out of their envelope;
// only uri 125 reads as a bill, only uri 34 as an envelope.
TEST(RelayRequestCheckTest, BillReportsReadAsTabled) {
  const std::vector<uint8_t> bytes = embedded(bill(2, 2));
  std::string record;
  ASSERT_EQ(readEmbeddedRecord(bytes.data(), bytes.size(), &record), "");
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), bill(2, 2));
  BillReport report;
  ASSERT_EQ(readBillReport(reinterpret_cast<const uint8_t*>(record.data()), record.size(), &report),
            "");
  EXPECT_EQ(report.cid, 4242u);
  EXPECT_EQ(report.uid, 1001u);
  EXPECT_EQ(report.flags, 1u);
  EXPECT_EQ(report.upstreamWidth, 640);
  EXPECT_EQ(report.upstreamHeight, 360);
  ASSERT_EQ(report.peers.size(), 2u);
  EXPECT_EQ(report.peers[1].uid, 1003u);
  EXPECT_EQ(report.peers[1].state, 4u);
  EXPECT_EQ(report.peers[1].width, 320);
  EXPECT_EQ(report.peers[1].height, 180);
  EXPECT_EQ(report.peers[1].frameRate, 15);
  const std::vector<uint8_t> other = feedback(1001, 1002);
  EXPECT_EQ(readBillReport(other.data(), other.size(), &report), "uri 125: uri: 143");
  EXPECT_EQ(readEmbeddedRecord(other.data(), other.size(), &record), "uri 34: uri: 143");
}

// The resend road's records read back field by field; each reads only its
// own uris.
TEST(RelayRequestCheckTest, AudioResendRecordsReadAsTabled) {
  AudioResendRequest request;
  const std::vector<uint8_t> asked = resendRequest(1001, 1002, {7, 9, 65535});
  ASSERT_EQ(readAudioResendRequest(asked.data(), asked.size(), &request), "");
  EXPECT_EQ(request.cid, 4242u);
  EXPECT_EQ(request.uid, 1001u);
  EXPECT_EQ(request.peerUid, 1002u);
  EXPECT_EQ(request.sequences, (std::vector<uint16_t>{7, 9, 65535}));
  EXPECT_EQ(request.time, 0x01020304u);
  AudioBundle bundle;
  for (uint16_t uri : {144, 145}) {
    const std::vector<uint8_t> resent = resentAudio(1002, {65535, 0, 1}, 0, uri);
    ASSERT_EQ(readAudioBundle(resent.data(), resent.size(), &bundle), "") << uri;
    EXPECT_EQ(bundle.uri, uri);
    EXPECT_EQ(bundle.cid, 4242u);
    EXPECT_EQ(bundle.uid, 1002u);
    EXPECT_EQ(bundle.groupWord, 3);
    EXPECT_EQ(bundle.messageSequence, 0);
    EXPECT_EQ(bundle.sendTime, 777);
    EXPECT_EQ(bundle.flags, 1);
    EXPECT_EQ(bundle.sequences, (std::vector<uint16_t>{65535, 0, 1}));
  }
  const std::vector<uint8_t> resent = resentAudio(1002, {});
  EXPECT_EQ(readAudioResendRequest(resent.data(), resent.size(), &request), "uri 129: uri: 145");
  EXPECT_EQ(readAudioBundle(asked.data(), asked.size(), &bundle), "uri 129: uri: 129");
}

class RelayServerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    fd_ = bindLoopback(SOCK_DGRAM, nullptr);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }
  void send(const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        static_cast<ssize_t>(bytes.size()));
  }
  bool sendFrom(int fd, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server_.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(bytes.size());
  }
  // The next datagram on `fd` (empty when none comes in time).
  static std::vector<uint8_t> next(int fd, int limit_ms = kWaitLimitMs) {
    pollfd readable = {fd, POLLIN, 0};
    std::vector<uint8_t> bytes(2048);
    if (poll(&readable, 1, limit_ms) != 1) return std::vector<uint8_t>();
    const ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  }
  // The uri of the next datagram the server sends.
  int nextUri() {
    pollfd readable = {fd_, POLLIN, 0};
    if (poll(&readable, 1, kWaitLimitMs) != 1) return -1;
    uint8_t reply[2048];
    return recv(fd_, reply, sizeof(reply), 0) >= 6 ? reply[4] | reply[5] << 8 : -1;
  }

  RelayServer server_;
  int fd_ = -1;
};

// Video feedback goes to the one user whose uid it names, unchanged; not
// back to its sender, nor to a user nobody logged in as.
TEST_F(RelayServerCheckTest, VideoFeedbackReachesOnlyTheUserItNames) {
  int others[2] = {bindLoopback(SOCK_DGRAM, nullptr), bindLoopback(SOCK_DGRAM, nullptr)};
  ASSERT_GE(others[0], 0);
  ASSERT_GE(others[1], 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send_from = [&](int fd, const std::vector<uint8_t>& bytes) {
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(bytes.size());
  };
  // The next datagram on `fd` (empty when none comes in time).
  auto next = [](int fd, int limit_ms) {
    pollfd readable = {fd, POLLIN, 0};
    std::vector<uint8_t> bytes(2048);
    if (poll(&readable, 1, limit_ms) != 1) return std::vector<uint8_t>();
    const ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  };
  send(login(always(), 11, 1001));
  ASSERT_EQ(nextUri(), 72);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(send_from(others[i], login(always(), 11, 1002 + static_cast<uint32_t>(i))));
    ASSERT_EQ(next(others[i], kWaitLimitMs).size() >= 6, true);
  }
  const std::vector<uint8_t> to_second = feedback(1001, 1002, "pli");
  send(to_second);
  send(feedback(1001, 1001));  // to its own sender
  send(feedback(1001, 7777));  // to nobody
  // A peer packet after them shows what each got: the relay answers in order.
  const std::vector<uint8_t> marker = RecordBuilder(1, 31).u32(4242).u32(1001).text("m").bytes();
  send(marker);
  EXPECT_EQ(next(others[0], kWaitLimitMs), to_second);
  EXPECT_EQ(next(others[0], kWaitLimitMs), marker);
  EXPECT_EQ(next(others[1], kWaitLimitMs), marker);
  // Nor did the sender get any: its next datagram is the pong to a ping
  // sent after them.
  send(ping1({{8, "a"}}));
  EXPECT_EQ(nextUri(), 147);
  EXPECT_EQ(server_.count(143), 3);
  EXPECT_EQ(server_.refusals(), 0) << server_.lastRefusal();
  for (int fd : others) close(fd);
}

// A refused login gets no answer and does not make its sender a client: the
// first answer is the pong to the ping sent after it.
TEST_F(RelayServerCheckTest, ARefusedLoginIsNotAnsweredNorItsSenderTakenIn) {
  send(login(without(always(), 14)));
  send(ping1({{8, "a"}}));
  EXPECT_EQ(nextUri(), 147);
  EXPECT_EQ(server_.clientCount(), 0u);
  EXPECT_EQ(server_.refusals(), 1);
  EXPECT_EQ(server_.lastRefusal(), "uri 71: details: key 14 missing");
  send(login(always()));
  EXPECT_EQ(nextUri(), 72);
  EXPECT_EQ(server_.clientCount(), 1u);
  EXPECT_EQ(server_.count(71), 2);
}

// A client that left gets no relayed message from the others (its socket
// may be gone) until it logs in again; the others still do.
TEST_F(RelayServerCheckTest, ALeftClientGetsNothingRelayedUntilItLogsInAgain) {
  const int other = bindLoopback(SOCK_DGRAM, nullptr);
  ASSERT_GE(other, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send_from_other = [&](const std::vector<uint8_t>& bytes) {
    return sendto(other, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(bytes.size());
  };
  auto next_uri_of_other = [&] {
    pollfd readable = {other, POLLIN, 0};
    if (poll(&readable, 1, kWaitLimitMs) != 1) return -1;
    uint8_t reply[2048];
    return recv(other, reply, sizeof(reply), 0) >= 6 ? reply[4] | reply[5] << 8 : -1;
  };
  const std::vector<uint8_t> from_first =
      RecordBuilder(1, 31).u32(4242).u32(1001).text("a").bytes();
  const std::vector<uint8_t> from_other =
      RecordBuilder(1, 31).u32(4242).u32(1002).text("b").bytes();
  send(login(always(), 11, 1001));
  ASSERT_EQ(nextUri(), 72);
  ASSERT_TRUE(send_from_other(login(always(), 11, 1002)));
  ASSERT_EQ(next_uri_of_other(), 72);
  ASSERT_TRUE(send_from_other(from_other));
  EXPECT_EQ(nextUri(), 31);

  const std::vector<uint8_t> leave = RecordBuilder(1, 3).u32(4242).u32(1001).bytes();
  send(leave);
  send(leave);
  ASSERT_TRUE(server_.waitUntil([&] { return server_.leaves() == 1; }));
  ASSERT_TRUE(send_from_other(from_other));
  // What the first client gets next is the pong to its ping sent after.
  send(ping1({{8, "a"}}));
  EXPECT_EQ(nextUri(), 147);
  // Its own messages still reach the others.
  send(from_first);
  EXPECT_EQ(next_uri_of_other(), 31);

  send(login(always(), 11, 1001));
  ASSERT_EQ(nextUri(), 72);
  ASSERT_TRUE(send_from_other(from_other));
  EXPECT_EQ(nextUri(), 31);
  EXPECT_EQ(server_.refusals(), 0) << server_.lastRefusal();
  close(other);
}

// The audio resend road: a request for a peer's packets reaches that peer
// as the notification of its table (the request's three words in their
// places, then the sequences), and the peer's resent packets reach each
// client that asked for one of them, once and unchanged; packets already
// sent on, and requests for an unknown user or for oneself, go nowhere.
TEST_F(RelayServerCheckTest, AudioResendsReachTheSenderAskedAndComeBackToWhoAsked) {
  int peers[2] = {bindLoopback(SOCK_DGRAM, nullptr), bindLoopback(SOCK_DGRAM, nullptr)};
  ASSERT_GE(peers[0], 0);
  ASSERT_GE(peers[1], 0);
  const int sender = peers[0];  // 1002, whose packets are asked for
  const int third = peers[1];   // 1003
  send(login(always(), 11, 1001));
  ASSERT_EQ(nextUri(), 72);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sendFrom(peers[i], login(always(), 11, 1002 + static_cast<uint32_t>(i))));
    ASSERT_GE(next(peers[i]).size(), 6u);
  }
  auto notification = [](uint32_t uid, uint32_t peer, const std::vector<uint16_t>& sequences) {
    RecordBuilder record(1, 26);
    record.u32(4242).u32(uid).u32(peer).u16(static_cast<uint16_t>(sequences.size()));
    for (uint16_t sequence : sequences) record.u16(sequence);
    return record.bytes();
  };
  send(resendRequest(1001, 1002, {7, 9, 65535}));
  EXPECT_EQ(next(sender), notification(1001, 1002, {7, 9, 65535}));
  EXPECT_EQ(RelayServer::audioResendNotificationBytes(4242, 1001, 1002, {7, 9, 65535}),
            notification(1001, 1002, {7, 9, 65535}));
  ASSERT_TRUE(sendFrom(third, resendRequest(1003, 1002, {9, 12})));
  EXPECT_EQ(next(sender), notification(1003, 1002, {9, 12}));
  send(resendRequest(1001, 7777, {1}));
  send(resendRequest(1001, 1001, {1}));
  send(resendRequest(1001, 1002, {}));

  const std::vector<uint8_t> both = resentAudio(1002, {7, 9});
  const std::vector<uint8_t> again = resentAudio(1002, {9});
  const std::vector<uint8_t> first_only = resentAudio(1002, {65535});
  const std::vector<uint8_t> third_only = resentAudio(1002, {12});
  for (const auto* answer : {&both, &again, &first_only, &third_only}) {
    ASSERT_TRUE(sendFrom(sender, *answer));
  }
  // A peer packet after them shows what each got: the relay answers in order.
  const std::vector<uint8_t> marker = RecordBuilder(1, 31).u32(4242).u32(1002).text("m").bytes();
  ASSERT_TRUE(sendFrom(sender, marker));
  EXPECT_EQ(next(fd_), both);
  EXPECT_EQ(next(fd_), first_only);
  EXPECT_EQ(next(fd_), marker);
  EXPECT_EQ(next(third), both);
  EXPECT_EQ(next(third), third_only);
  EXPECT_EQ(next(third), marker);
  // The sender got no notification of the three requests that name nobody
  // to ask: its next datagram is the marker the first client sends.
  const std::vector<uint8_t> back = RecordBuilder(1, 31).u32(4242).u32(1001).text("b").bytes();
  send(back);
  EXPECT_EQ(next(sender), back);
  EXPECT_EQ(next(third), back);

  const RelayServer::AudioResendCounts counts = server_.audioResends();
  EXPECT_EQ(counts.requests, 5);
  EXPECT_EQ(counts.notifications, 2);
  EXPECT_EQ(counts.answers, 4);
  EXPECT_EQ(counts.relayed, 4);
  EXPECT_EQ(counts.unasked, 1);
  EXPECT_EQ(server_.refusals(), 0) << server_.lastRefusal();
  for (int fd : peers) close(fd);
}

// A malformed request or answer is refused, not carried.
TEST_F(RelayServerCheckTest, AMalformedAudioResendGoesNowhere) {
  const int sender = bindLoopback(SOCK_DGRAM, nullptr);
  ASSERT_GE(sender, 0);
  send(login(always(), 11, 1001));
  ASSERT_EQ(nextUri(), 72);
  ASSERT_TRUE(sendFrom(sender, login(always(), 11, 1002)));
  ASSERT_GE(next(sender).size(), 6u);
  send(resendRequest(1001, 1002, {9, 7}));
  ASSERT_TRUE(server_.waitUntil([&] { return server_.refusals() == 1; }));
  EXPECT_EQ(server_.lastRefusal(), "uri 129: sequences: 7 after 9");
  send(resendRequest(1001, 1002, {7}));
  EXPECT_EQ(next(sender), RelayServer::audioResendNotificationBytes(4242, 1001, 1002, {7}));
  ASSERT_TRUE(sendFrom(sender, resentAudio(1002, {7}, -1)));
  ASSERT_TRUE(server_.waitUntil([&] { return server_.refusals() == 2; }));
  EXPECT_EQ(server_.lastRefusal(), "uri 145: inner length: 11 for 5 payload bytes");
  // The request is still open: the sound answer goes through.
  ASSERT_TRUE(sendFrom(sender, resentAudio(1002, {7})));
  EXPECT_EQ(next(fd_), resentAudio(1002, {7}));
  EXPECT_EQ(server_.audioResends().requests, 1);
  EXPECT_EQ(server_.audioResends().relayed, 1);
  close(sender);
}

TEST_F(RelayServerCheckTest, ALeaveCountsOnlyAsTwoIdenticalCopies) {
  const std::vector<uint8_t> leave = RecordBuilder(1, 3).u32(4242).u32(1001).bytes();
  const std::vector<uint8_t> other = RecordBuilder(1, 3).u32(4242).u32(1002).bytes();
  const std::vector<uint8_t> second_ping =
      RecordBuilder(1, 20).u32(4242).u32(1001).u16(8).u64(1234).bytes();
  send(leave);
  send(leave);
  ASSERT_TRUE(server_.waitUntil([&] { return server_.leaves() == 1; }));
  EXPECT_EQ(server_.refusals(), 0);

  send(leave);
  send(other);
  ASSERT_TRUE(server_.waitUntil([&] { return server_.refusals() == 1; }));
  EXPECT_EQ(server_.lastRefusal(), "uri 3: the second copy differs from the first");

  send(leave);
  ASSERT_TRUE(server_.waitUntil([&] { return server_.unpairedLeaves() == 1; }));
  send(second_ping);
  ASSERT_TRUE(server_.waitUntil([&] { return server_.refusals() == 2; }));
  EXPECT_EQ(server_.lastRefusal(), "uri 3: sent once, then uri 20");
  EXPECT_EQ(server_.leaves(), 1);
  EXPECT_EQ(server_.unpairedLeaves(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
