#include "rtmp_streaming_kit/src/rtmp_sender/srs_socket_stream.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_message.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"
#include "testing/loopback/loopback.h"

namespace qovix {
namespace rtmp {
namespace {

// One end of a local stream pair in a socket stream, the other end as a
// plain descriptor the test drives.
struct StreamPair {
  StreamPair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    stream.attach(fds[0]);
    peer = fds[1];
  }
  ~StreamPair() { closePeer(); }
  void closePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }

  SimpleSocketStream stream;
  int peer = -1;
};

// SIGPIPE at its default action for the test's lifetime: a send without
// MSG_NOSIGNAL to a closed peer kills the test binary.
class DefaultSigpipe {
 public:
  DefaultSigpipe() { previous_ = signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int) = nullptr;
};

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

TEST(SimpleSocketStreamTest, LargeGatheredWriteToASlowReaderArrivesWhole) {
  StreamPair pair;
  const int small = 4096;  // forces many short writes
  ASSERT_EQ(setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  const int fd = pair.stream.getSocket()->fd;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);

  const std::string data = pattern(1 << 20);
  // Uneven vectors so a short write ends inside one of them.
  std::vector<iovec> iovs;
  for (size_t offset = 0; offset < data.size();) {
    const size_t length = std::min<size_t>(data.size() - offset, 1000 + offset % 7919);
    iovs.push_back({const_cast<char*>(data.data() + offset), length});
    offset += length;
  }
  std::string received;
  std::thread reader([&] {
    char piece[997];
    for (;;) {
      const ssize_t n = recv(pair.peer, piece, sizeof(piece), 0);
      if (n <= 0) break;
      received.append(piece, static_cast<size_t>(n));
    }
  });
  int written = 0;
  const int ret = pair.stream.writev(iovs.data(), static_cast<int>(iovs.size()), &written);
  shutdown(fd, SHUT_WR);
  reader.join();
  ASSERT_EQ(ret, kSrsSuccess);
  EXPECT_EQ(written, static_cast<int>(data.size()));
  EXPECT_EQ(pair.stream.getSendBytes(), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST(SimpleSocketStreamTest, WritesToAClosedPeerGiveCodesNotSignals) {
  DefaultSigpipe sigpipe;
  StreamPair pair;
  pair.closePeer();
  char byte = 'x';
  const iovec iov{&byte, 1};
  int written = -5;
  EXPECT_EQ(pair.stream.writev(&iov, 1, &written), kSrsErrorSocketClosed);
  EXPECT_EQ(pair.stream.write(&byte, 1, &written), kSrsErrorSocketWrite);
  EXPECT_EQ(written, -5);  // left untouched on failure
  EXPECT_EQ(pair.stream.getSendBytes(), 0);
}

TEST(SimpleSocketStreamTest, TcpResetGivesClosedOnGatheredWrites) {
  DefaultSigpipe sigpipe;
  uint16_t port = 0;
  const int listener = testing::bindLoopback(SOCK_STREAM, &port);
  ASSERT_GE(listener, 0);
  SimpleSocketStream stream;
  ASSERT_EQ(stream.createSocket(), kSrsSuccess);
  ASSERT_EQ(stream.connect("127.0.0.1", port), kSrsSuccess);
  int nodelay = 0;
  socklen_t length = sizeof(nodelay);
  ASSERT_EQ(getsockopt(stream.getSocket()->fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
  EXPECT_EQ(nodelay, 1);
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const linger abortive{1, 0};  // close sends a reset
  ASSERT_EQ(setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive)), 0);
  close(accepted);
  close(listener);

  // The reset arrives asynchronously: the read waits for it.
  char byte = 0;
  int nread = 0;
  EXPECT_EQ(stream.read(&byte, 1, &nread), kSrsErrorSocketRead);
  const iovec iov{&byte, 1};
  int written = 0;
  EXPECT_EQ(stream.writev(&iov, 1, &written), kSrsErrorSocketClosed);
}

TEST(SimpleSocketStreamTest, ConnectFailsWhereNothingListens) {
  const testing::HeldLoopbackPort closed;
  const struct {
    const char* ip;
    int port;
  } cases[] = {
      {"127.0.0.1", closed.port()},
      {"not.an.address", 1935},
      {"127.0.0.1", 70000},
  };
  for (const auto& c : cases) {
    SimpleSocketStream stream;
    ASSERT_EQ(stream.createSocket(), kSrsSuccess);
    EXPECT_EQ(stream.connect(c.ip, c.port), kSrsErrorSocketConnect) << c.ip << ":" << c.port;
  }
}

// One receive into two places: the first filled before the second, split
// where the first ends, never past either; time-out and close as `read`.
TEST(SimpleSocketStreamTest, ScatterReadsFillTheFirstPieceFirst) {
  StreamPair pair;
  const std::string data = pattern(300);
  struct Case {
    size_t sent;
    int direct_size;
    int spill_size;
    int direct;
    int spilled;
  };
  size_t offset = 0;
  int64_t received = 0;
  for (const Case& c : {Case{10, 4, 100, 4, 6}, Case{3, 10, 10, 3, 0}, Case{20, 20, 5, 20, 0},
                        Case{21, 20, 5, 20, 1}, Case{30, 0, 50, 0, 30}, Case{40, 7, 8, 7, 8}}) {
    ASSERT_EQ(send(pair.peer, data.data() + offset, c.sent, 0), static_cast<ssize_t>(c.sent));
    std::string direct(static_cast<size_t>(c.direct_size) + 1, '#');
    std::string spill(static_cast<size_t>(c.spill_size) + 1, '#');
    int direct_read = -1;
    int spill_read = -1;
    ASSERT_EQ(pair.stream.readScatter(direct.data(), c.direct_size, spill.data(), c.spill_size,
                                      &direct_read, &spill_read),
              kSrsSuccess);
    EXPECT_EQ(direct_read, c.direct) << c.sent << "/" << c.direct_size;
    EXPECT_EQ(spill_read, c.spilled) << c.sent << "/" << c.direct_size;
    EXPECT_EQ(direct.substr(0, static_cast<size_t>(c.direct)),
              data.substr(offset, static_cast<size_t>(c.direct)));
    EXPECT_EQ(spill.substr(0, static_cast<size_t>(c.spilled)),
              data.substr(offset + static_cast<size_t>(c.direct), static_cast<size_t>(c.spilled)));
    EXPECT_EQ(direct[static_cast<size_t>(c.direct_size)], '#');
    EXPECT_EQ(spill[static_cast<size_t>(c.spill_size)], '#');
    const size_t taken = static_cast<size_t>(c.direct) + static_cast<size_t>(c.spilled);
    received += static_cast<int64_t>(taken);
    offset += taken;
    // What did not fit waits for the next read.
    if (taken < c.sent) {
      const size_t left = c.sent - taken;
      std::string rest(left, '\0');
      int nread = 0;
      ASSERT_EQ(pair.stream.readFully(rest.data(), static_cast<int>(left), &nread), kSrsSuccess);
      EXPECT_EQ(rest, data.substr(offset, left));
      received += static_cast<int64_t>(left);
      offset += left;
    }
  }
  EXPECT_EQ(pair.stream.getRecvBytes(), received);

  char direct = 0;
  char spill = 0;
  int direct_read = 0;
  int spill_read = 0;
  EXPECT_EQ(pair.stream.readScatter(&direct, 0, &spill, 0, &direct_read, &spill_read),
            kSrsErrorSocketRead);  // no room at all
  pair.stream.setRecvTimeout(50000);
  EXPECT_EQ(pair.stream.readScatter(&direct, 1, &spill, 1, &direct_read, &spill_read),
            kSrsErrorSocketTimeout);
  pair.closePeer();
  errno = 0;
  EXPECT_EQ(pair.stream.readScatter(&direct, 1, &spill, 1, &direct_read, &spill_read),
            kSrsErrorSocketRead);
  EXPECT_EQ(errno, ECONNRESET);
}

// Our own chunk stream over a local socket, large chunks on several chunk
// streams, one message with an extended timestamp: the receiving side reads
// the chunks' payloads straight into place as the bytes arrive, cut wherever
// the socket cuts them, and every message comes out whole and in order.
TEST(SimpleSocketStreamTest, ChunkStreamInLargeChunksReassemblesOverASocket) {
  StreamPair pair;
  struct Sent {
    std::string body;
    int cid;
    int64_t ts;
  };
  std::vector<Sent> sent;
  const int sizes[] = {1, 4095, 4096, 4097, 100000, 300, 60000, 20000, 8193, 250000};
  for (int i = 0; i < 10; ++i) {
    std::string body = pattern(static_cast<size_t>(sizes[i]));
    body[0] = static_cast<char>(i);
    sent.push_back({std::move(body), 4 + i % 3, i == 6 ? int64_t{0x1234567} : 40 * i});
  }
  SimpleSocketStream out;
  out.attach(pair.peer);
  pair.peer = -1;  // the stream closes it
  std::thread writer([&] {
    SrsProtocol sender(&out);
    auto chunk = std::make_unique<SrsSetChunkSizePacket>();
    chunk->chunk_size = 4096;
    if (sender.sendAndFreePacket(std::move(chunk), 0) != kSrsSuccess) return;
    for (int round = 0; round < 3; ++round) {
      for (const Sent& s : sent) {
        SrsMessageHeader header;
        header.messageType = kRtmpMsgVideo;
        header.preferredCid = s.cid;
        header.timestamp = s.ts;
        header.streamId = 1;
        auto copy = std::make_unique<char[]>(s.body.size());
        memcpy(copy.get(), s.body.data(), s.body.size());
        auto msg = std::make_unique<SrsSharedPtrMessage>();
        msg->create(&header, std::move(copy), static_cast<int>(s.body.size()));
        if (sender.sendAndFreeMessage(std::move(msg), 1) != kSrsSuccess) return;
      }
    }
  });
  SrsProtocol receiver(&pair.stream);
  std::unique_ptr<SrsCommonMessage> msg;
  ASSERT_EQ(receiver.recvMessage(&msg), kSrsSuccess);
  EXPECT_EQ(msg->header.messageType, kRtmpMsgSetChunkSize);
  for (int round = 0; round < 3; ++round) {
    for (const Sent& s : sent) {
      ASSERT_EQ(receiver.recvMessage(&msg), kSrsSuccess);
      EXPECT_TRUE(std::string(msg->payload.get(), static_cast<size_t>(msg->size)) == s.body)
          << "message " << static_cast<int>(s.body[0]) << " round " << round;
      EXPECT_EQ(msg->header.timestamp, s.ts);
    }
  }
  writer.join();
  EXPECT_EQ(receiver.getRecvBytes(), out.getSendBytes());
}

TEST(SimpleSocketStreamTest, ReadsAndTimeOuts) {
  StreamPair pair;
  // Time-outs as the socket holds them.
  pair.stream.setRecvTimeout(3000000);
  timeval tv{};
  socklen_t length = sizeof(tv);
  ASSERT_EQ(getsockopt(pair.stream.getSocket()->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &length), 0);
  EXPECT_EQ(tv.tv_sec, 3);
  EXPECT_EQ(pair.stream.getRecvTimeout(), 3000000);
  pair.stream.setRecvTimeout(-1);
  ASSERT_EQ(getsockopt(pair.stream.getSocket()->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &length), 0);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);
  EXPECT_EQ(pair.stream.getRecvTimeout(), -1);
  EXPECT_TRUE(pair.stream.isNeverTimeout(-1));

  // A full read gathers pieces.
  const std::string block = pattern(1536);
  std::thread writer([&] {
    for (size_t offset : {0, 500, 1000}) {
      const size_t n = offset == 1000 ? 536 : 500;
      EXPECT_EQ(send(pair.peer, block.data() + offset, n, 0), static_cast<ssize_t>(n));
    }
  });
  std::string got(1536, '\0');
  int nread = 0;
  ASSERT_EQ(pair.stream.readFully(got.data(), 1536, &nread), kSrsSuccess);
  writer.join();
  EXPECT_EQ(nread, 1536);
  EXPECT_EQ(got, block);
  EXPECT_EQ(pair.stream.getRecvBytes(), 1536);

  // Nothing arriving within the time-out.
  pair.stream.setRecvTimeout(50000);
  char byte = 0;
  EXPECT_EQ(pair.stream.read(&byte, 1, &nread), kSrsErrorSocketTimeout);
  EXPECT_EQ(pair.stream.readFully(got.data(), 10, &nread), kSrsErrorSocketTimeout);

  // A writer nobody reads from.
  pair.stream.setSendTimeout(50000);
  EXPECT_EQ(pair.stream.getSendTimeout(), 50000);
  const std::string big = pattern(4 << 20);
  int written = 0;
  EXPECT_EQ(pair.stream.write(big.data(), static_cast<int>(big.size()), &written),
            kSrsErrorSocketTimeout);
  const iovec iov{const_cast<char*>(big.data()), big.size()};
  EXPECT_EQ(pair.stream.writev(&iov, 1, &written), kSrsErrorSocketTimeout);

  // The peer's close: 1007 with errno ECONNRESET.
  pair.closePeer();
  errno = 0;
  EXPECT_EQ(pair.stream.read(&byte, 1, &nread), kSrsErrorSocketRead);
  EXPECT_EQ(errno, ECONNRESET);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
