#include "media_engine2/webrtc/rtc_base/physical_socket_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace rtc {
namespace {

// A connected pair of stream sockets, closed at the end.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd != -1) close(fd);
    }
  }
  // Makes fds[0] readable.
  void Fill() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
  int fds[2] = {-1, -1};
};

// A dispatcher over a descriptor it does not own; records what it gets.
class TestDispatcher : public Dispatcher {
 public:
  TestDispatcher(PhysicalSocketServer* ss, int fd, uint32_t requested)
      : ss_(ss), fd_(fd), requested_(requested) {}
  ~TestDispatcher() override {
    if (added_) ss_->Remove(this);
  }
  void Add() {
    added_ = true;
    ss_->Add(this);
  }
  void Remove() {
    added_ = false;
    ss_->Remove(this);
  }
  uint32_t GetRequestedEvents() override { return requested_; }
  void OnPreEvent(uint32_t events) override { pre_events.push_back(events); }
  void OnEvent(uint32_t events, int error) override {
    events_seen.push_back(events);
    errors.push_back(error);
    // Once served, ask for nothing more, and end an endless Wait().
    requested_ = 0;
    ss_->Update(this);
    ss_->WakeUp();
    if (on_event) on_event();
  }
  int GetDescriptor() override { return fd_; }
  bool IsDescriptorClosed() override { return closed; }

  std::vector<uint32_t> pre_events;
  std::vector<uint32_t> events_seen;
  std::vector<int> errors;
  std::function<void()> on_event;
  bool closed = false;

 private:
  PhysicalSocketServer* const ss_;
  const int fd_;
  uint32_t requested_;
  bool added_ = false;
};

// A non-blocking TCP socket whose connect to a loopback port is refused: the
// port is bound but nobody listens on it.
class RefusedConnect {
 public:
  RefusedConnect() {
    bound_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(bound_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    EXPECT_EQ(getsockname(bound_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    EXPECT_TRUE(result == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
  }
  ~RefusedConnect() {
    close(fd);
    close(bound_);
  }
  int fd;

 private:
  int bound_;
};

class PhysicalSocketServerTest : public ::testing::TestWithParam<PhysicalSocketServer::Backend> {
 protected:
  PhysicalSocketServer ss_{GetParam()};
};

TEST_P(PhysicalSocketServerTest, WaitWithoutEventsTimesOut) {
  EXPECT_EQ(ss_.uses_epoll(), GetParam() == PhysicalSocketServer::Backend::kEpoll);
  EXPECT_TRUE(ss_.Wait(0, true));
  EXPECT_TRUE(ss_.Wait(0, false));
  EXPECT_TRUE(ss_.Wait(5, true));
}

TEST_P(PhysicalSocketServerTest, WakeUpFromAnotherThreadEndsAnEndlessWait) {
  for (bool process_io : {true, false}) {
    std::thread waker([this] { ss_.WakeUp(); });
    EXPECT_TRUE(ss_.Wait(PhysicalSocketServer::kForever, process_io));
    waker.join();
  }
  // A wake-up that comes before the wait ends the next one.
  ss_.WakeUp();
  ss_.WakeUp();
  EXPECT_TRUE(ss_.Wait(PhysicalSocketServer::kForever, true));
}

TEST_P(PhysicalSocketServerTest, ReadinessBecomesEvents) {
  SocketPair readable;
  readable.Fill();
  SocketPair closed;
  closed.Fill();
  SocketPair listening;
  listening.Fill();
  TestDispatcher read(&ss_, readable.fds[0], DE_READ | DE_WRITE);
  TestDispatcher close_event(&ss_, closed.fds[0], DE_READ);
  close_event.closed = true;  // readable, but the descriptor reports its end
  TestDispatcher accept(&ss_, listening.fds[0], DE_ACCEPT | DE_READ);
  accept.closed = true;  // accept wins over read and close
  read.Add();
  close_event.Add();
  accept.Add();
  ASSERT_TRUE(ss_.Wait(0, true));

  ASSERT_EQ(read.events_seen.size(), 1u);
  EXPECT_EQ(read.events_seen[0], static_cast<uint32_t>(DE_READ | DE_WRITE));
  EXPECT_EQ(read.pre_events, read.events_seen);
  EXPECT_EQ(close_event.events_seen, std::vector<uint32_t>{DE_CLOSE});
  EXPECT_EQ(accept.events_seen, std::vector<uint32_t>{DE_ACCEPT});
}

TEST_P(PhysicalSocketServerTest, RefusedConnectIsAClose) {
  RefusedConnect refused;
  TestDispatcher connecting(&ss_, refused.fd, DE_CONNECT | DE_READ);
  connecting.Add();
  while (connecting.events_seen.empty())
    ASSERT_TRUE(ss_.Wait(PhysicalSocketServer::kForever, true));
  EXPECT_EQ(connecting.events_seen[0], static_cast<uint32_t>(DE_CLOSE));
  EXPECT_EQ(connecting.errors[0], ECONNREFUSED);
}

TEST_P(PhysicalSocketServerTest, DispatcherRemovedDuringAPassGetsNoEvent) {
  SocketPair a_pair;
  SocketPair b_pair;
  a_pair.Fill();
  b_pair.Fill();
  TestDispatcher a(&ss_, a_pair.fds[0], DE_READ);
  TestDispatcher b(&ss_, b_pair.fds[0], DE_READ);
  // Whichever is served first removes the other.
  a.on_event = [&] {
    if (b.events_seen.empty()) b.Remove();
  };
  b.on_event = [&] {
    if (a.events_seen.empty()) a.Remove();
  };
  a.Add();
  b.Add();
  ASSERT_TRUE(ss_.Wait(0, true));
  EXPECT_EQ(a.events_seen.size() + b.events_seen.size(), 1u);
}

TEST_P(PhysicalSocketServerTest, WaitWithoutIoServesNoSockets) {
  SocketPair pair;
  pair.Fill();
  TestDispatcher reader(&ss_, pair.fds[0], DE_READ);
  reader.Add();
  std::thread waker([this] { ss_.WakeUp(); });
  EXPECT_TRUE(ss_.Wait(PhysicalSocketServer::kForever, false));
  waker.join();
  EXPECT_TRUE(reader.events_seen.empty());
  EXPECT_TRUE(ss_.Wait(0, true));
  EXPECT_EQ(reader.events_seen.size(), 1u);
}

TEST_P(PhysicalSocketServerTest, RemovingAnUnknownDispatcherIsOnlyLogged) {
  struct Sink : LogLineSink {
    void OnLogLine(const std::string& text, LogSeverity /*severity*/) override {
      lines.push_back(text);
    }
    std::vector<std::string> lines;
  } sink;
  SetLogToStderr(false);
  AddLogSink(&sink, LS_WARNING);
  SocketPair pair;
  TestDispatcher stranger(&ss_, pair.fds[0], DE_READ);
  ss_.Remove(&stranger);
  RemoveLogSink(&sink);
  SetLogToStderr(true);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_NE(sink.lines[0].find("PhysicalSocketServer asked to remove a unknown dispatcher, "
                               "potentially from a duplicate call to Add."),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, PhysicalSocketServerTest,
                         ::testing::Values(PhysicalSocketServer::Backend::kEpoll,
                                           PhysicalSocketServer::Backend::kSelect),
                         [](const ::testing::TestParamInfo<PhysicalSocketServer::Backend>& info) {
                           return info.param == PhysicalSocketServer::Backend::kEpoll ? "Epoll"
                                                                                      : "Select";
                         });

TEST(PhysicalSocketServerSelectTest, DispatchersAddedDuringAPassWaitForTheNext) {
  PhysicalSocketServer ss(PhysicalSocketServer::Backend::kSelect);
  SocketPair pairs[3];
  for (SocketPair& pair : pairs) pair.Fill();
  TestDispatcher first(&ss, pairs[0].fds[0], DE_READ);
  TestDispatcher added(&ss, pairs[1].fds[0], DE_READ);
  TestDispatcher added_and_removed(&ss, pairs[2].fds[0], DE_READ);
  bool added_seen_in_first_handler = false;
  first.on_event = [&] {
    added.Add();
    added_and_removed.Add();
    added_and_removed.Remove();
    added_seen_in_first_handler = !added.events_seen.empty();
  };
  added.on_event = [&] { EXPECT_EQ(first.events_seen.size(), 1u); };
  first.Add();
  ASSERT_TRUE(ss.Wait(0, true));
  EXPECT_FALSE(added_seen_in_first_handler);
  EXPECT_EQ(added.events_seen.size(), 1u);
  EXPECT_TRUE(added_and_removed.events_seen.empty());
}

TEST(PhysicalSocketServerSelectTest, DescriptorsBeyondFdSetSizeAreServed) {
  constexpr int kHighFd = FD_SETSIZE + 300;
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur <= static_cast<rlim_t>(kHighFd)) {
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHighFd + 1);
    if (raised.rlim_cur <= static_cast<rlim_t>(kHighFd) || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      GTEST_SKIP() << "the open-file limit cannot reach " << kHighFd;
    }
  }
  PhysicalSocketServer ss(PhysicalSocketServer::Backend::kSelect);
  SocketPair pair;
  pair.Fill();
  ASSERT_EQ(dup2(pair.fds[0], kHighFd), kHighFd);
  {
    TestDispatcher high(&ss, kHighFd, DE_READ);
    high.Add();
    ASSERT_TRUE(ss.Wait(0, true));
    EXPECT_EQ(high.events_seen, std::vector<uint32_t>{DE_READ});
    std::thread waker([&ss] { ss.WakeUp(); });
    EXPECT_TRUE(ss.Wait(PhysicalSocketServer::kForever, true));
    waker.join();
  }
  close(kHighFd);
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::atomic<int> g_signals_handled{0};
PhysicalSocketServer* g_signal_server = nullptr;
void OnUsr1(int signum) {
  EXPECT_EQ(signum, SIGUSR1);
  g_signals_handled.fetch_add(1);
  g_signal_server->WakeUp();  // ends the test's endless wait
}

TEST(PhysicalSocketServerSignalTest, SignalsReachTheirHandlerOnTheServersThread) {
  PhysicalSocketServer ss;
  g_signal_server = &ss;
  ASSERT_TRUE(ss.SetPosixSignalHandler(SIGUSR1, &OnUsr1));
  ASSERT_EQ(raise(SIGUSR1), 0);
  while (g_signals_handled.load() == 0) ASSERT_TRUE(ss.Wait(PhysicalSocketServer::kForever, true));
  EXPECT_EQ(g_signals_handled.load(), 1);

  // Ignored from now on: the handler is gone with its dispatcher.
  ASSERT_TRUE(ss.SetPosixSignalHandler(SIGUSR1, SIG_IGN));
  ASSERT_EQ(raise(SIGUSR1), 0);
  EXPECT_TRUE(ss.Wait(0, true));
  EXPECT_EQ(g_signals_handled.load(), 1);
  ASSERT_TRUE(ss.SetPosixSignalHandler(SIGUSR1, SIG_DFL));
  g_signal_server = nullptr;
}

TEST(EventSocketServerTest, WaitsOnItsEvent) {
  EventSocketServer ss;
  EXPECT_EQ(ss.CreateSocket(AF_INET, SOCK_DGRAM), nullptr);
  EXPECT_EQ(ss.CreateAsyncSocket(AF_INET, SOCK_DGRAM), nullptr);
  EXPECT_TRUE(ss.Wait(0, true));  // true also on time-out
  std::thread waker([&ss] { ss.WakeUp(); });
  EXPECT_TRUE(ss.Wait(EventSocketServer::kForever, true));
  waker.join();
}

}  // namespace
}  // namespace rtc
