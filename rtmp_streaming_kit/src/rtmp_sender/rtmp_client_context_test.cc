// The client context's connection handling: a close after the server's
// unread messages must still hand the server every byte written.
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_client_context.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace qovix {
namespace rtmp {
namespace {

// The chunk stream's scatter reads reach the socket's own (one readv, the
// first piece filled first) through the deadline, which still bounds them.
TEST(RtmpClientContextTest, DeadlineStreamPassesScatterReadsToTheSocket) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SimpleSocketStream socket;
  socket.attach(fds[0]);
  SrsDeadlineStream io(&socket);
  ASSERT_EQ(send(fds[1], "0123456789", 10, 0), 10);
  char direct[4];
  char spill[100];
  int direct_read = 0;
  int spill_read = 0;
  ASSERT_EQ(io.readScatter(direct, 4, spill, 100, &direct_read, &spill_read), 0);
  EXPECT_EQ(std::string(direct, static_cast<size_t>(direct_read)), "0123");
  EXPECT_EQ(std::string(spill, static_cast<size_t>(spill_read)), "456789");
  EXPECT_EQ(io.getRecvBytes(), 10);

  ASSERT_EQ(send(fds[1], "abc", 3, 0), 3);
  io.setDeadline(1);  // long past
  EXPECT_EQ(io.readScatter(direct, 4, spill, 100, &direct_read, &spill_read), 1011);
  io.setDeadline(0);
  ASSERT_EQ(io.readScatter(direct, 4, spill, 100, &direct_read, &spill_read), 0);
  EXPECT_EQ(std::string(direct, static_cast<size_t>(direct_read)), "abc");
  EXPECT_EQ(spill_read, 0);
  close(fds[1]);
}

TEST(RtmpClientContextTest, CloseWithUnreadServerBytesLosesNothing) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  Context* context = Context::create("rtmp://127.0.0.1/live/s");
  ASSERT_EQ(context->socket->createSocket(), 0);
  ASSERT_EQ(context->socket->connect("127.0.0.1", ntohs(address.sin_port)), 0);
  Context::setTimeout(context, 2000, 2000);
  const int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  close(listener);

  // The server says something the publisher never reads (as its
  // acknowledgements are), and it arrives.
  const std::string said(100, 'a');
  ASSERT_EQ(send(server, said.data(), said.size(), 0), static_cast<ssize_t>(said.size()));
  pollfd arrived{context->socket->getSocket()->fd, POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 5000), 1);

  // The publisher writes the end of its stream and closes while the server
  // has not read it yet.
  std::string written(256 * 1024, '\0');
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<char>(i * 13);
  int n = 0;
  ASSERT_EQ(context->io->write(written.data(), static_cast<int>(written.size()), &n), 0);
  Context::destroy(context);

  std::string got;
  char buffer[65536];
  ssize_t r = 0;
  while ((r = recv(server, buffer, sizeof(buffer), 0)) > 0)
    got.append(buffer, static_cast<size_t>(r));
  EXPECT_EQ(r, 0) << "the connection was reset: " << strerror(errno);
  EXPECT_EQ(got.size(), written.size());
  EXPECT_TRUE(got == written);
  close(server);
}

TEST(RtmpClientContextTest, UnusableUrlsFailBeforeAnyConnection) {
  const char* urls[] = {"nourl", "rtmp://host", "rtmp:///live/s", "rtmp://h:99999/live/s",
                        "rtmp://h:12a/live/s"};
  for (const char* url : urls) {
    Context* context = Context::create(url);
    Context::beginOpen(context, 2000);
    EXPECT_EQ(Context::handshake(context), kSrsErrorHostUnresolved) << url;
    Context::destroy(context);
  }
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
