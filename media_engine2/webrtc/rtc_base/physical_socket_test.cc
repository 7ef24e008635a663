#include "media_engine2/webrtc/rtc_base/physical_socket.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/thread.h"

namespace rtc {
namespace {

// No character of it is allowed in a host name, so the system resolver
// answers from the hosts file alone and never asks a name server.
constexpr char kUnresolvableName[] = "no such host!";

const HostSocketAddress kLoopbackAny(IPAddress(0x7F000001u), 0);

// Records a socket's events in order; used on the socket's thread.
class EventLog : public EngineSlotReceiver {
 public:
  void Attach(Socket* socket) {
    socket->SignalReadEvent.Connect(this, &EventLog::OnRead);
    socket->SignalWriteEvent.Connect(this, &EventLog::OnWrite);
    socket->SignalConnectEvent.Connect(this, &EventLog::OnConnect);
    socket->SignalCloseEvent.Connect(this, &EventLog::OnClose);
  }
  void OnRead(Socket* socket) { Add("read", socket, &read); }
  void OnWrite(Socket* socket) { Add("write", socket, &write); }
  void OnConnect(Socket* socket) { Add("connect", socket, &connect); }
  void OnClose(Socket* socket, int error) {
    {
      ScopedMutexLock lock(&mutex_);
      close_error = error;
    }
    Add("close", socket, &close);
  }
  std::vector<std::string> events() {
    ScopedMutexLock lock(&mutex_);
    return events_;
  }
  int Count(const std::string& name) {
    int count = 0;
    for (const std::string& event : events()) count += event == name;
    return count;
  }
  int error() {
    ScopedMutexLock lock(&mutex_);
    return close_error;
  }

  // Runs inside the read handler (on the socket's thread).
  std::function<void(Socket*)> on_read;
  std::function<void(Socket*, int)> on_close;

  Event read{false, false};
  Event write{false, false};
  Event connect{false, false};
  Event close{false, false};

 private:
  void Add(const std::string& name, Socket* socket, Event* event) {
    {
      ScopedMutexLock lock(&mutex_);
      events_.push_back(name);
    }
    if (name == "read" && on_read) on_read(socket);
    if (name == "close" && on_close) on_close(socket, close_error);
    event->Set();
  }

  Mutex mutex_;
  std::vector<std::string> events_;
  int close_error = 0;
};

// Exposes the event mask for checks.
class InspectableSocket : public DispatchedSocket {
 public:
  using DispatchedSocket::DispatchedSocket;
  using DispatchedSocket::enabled_events;
};

class PhysicalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = Thread::CreateWithSocketServer();
    ASSERT_TRUE(thread_->Start());
  }
  void TearDown() override {
    // Sockets and their listeners go on the socket thread.
    On([this] {
      sockets_.clear();
      logs_.clear();
    });
  }

  PhysicalSocketServer* server() {
    return static_cast<PhysicalSocketServer*>(thread_->socketserver());
  }

  // Runs `f` on the socket thread.
  template <class F>
  auto On(F&& f) -> decltype(f()) {
    return thread_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }

  // A socket with an event log, made on the socket thread and kept until the
  // test ends.
  Socket* MakeSocket(int type, EventLog** log) {
    return On([&] {
      Socket* socket = server()->CreateAsyncSocket(AF_INET, type);
      Keep(socket, log);
      return socket;
    });
  }
  void Keep(Socket* socket, EventLog** log) {
    sockets_.emplace_back(socket);
    logs_.emplace_back(new EventLog());
    logs_.back()->Attach(socket);
    *log = logs_.back().get();
  }

  // A listening loopback socket; answers its address.
  HostSocketAddress Listen(Socket** listener, EventLog** log) {
    *listener = MakeSocket(SOCK_STREAM, log);
    return On([&] {
      EXPECT_EQ((*listener)->Bind(kLoopbackAny), 0);
      EXPECT_EQ((*listener)->Listen(5), 0);
      return (*listener)->GetLocalAddress();
    });
  }

  // A connected pair: the client and the accepted socket.
  void ConnectPair(Socket** client, EventLog** client_log, Socket** accepted,
                   EventLog** accepted_log) {
    Socket* listener;
    EventLog* listener_log;
    const HostSocketAddress address = Listen(&listener, &listener_log);
    *client = MakeSocket(SOCK_STREAM, client_log);
    ASSERT_EQ(On([&] { return (*client)->Connect(address); }), 0);
    ASSERT_TRUE(listener_log->read.Wait(Event::kForever));
    *accepted = On([&] {
      HostSocketAddress from;
      Socket* socket = listener->Accept(&from);
      EXPECT_TRUE(from.IsLoopbackIP());
      EXPECT_NE(from.port(), 0);
      Keep(socket, accepted_log);
      return socket;
    });
    ASSERT_NE(*accepted, nullptr);
    ASSERT_TRUE((*client_log)->connect.Wait(Event::kForever));
  }

  std::unique_ptr<Thread> thread_;
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::vector<std::unique_ptr<EventLog>> logs_;
};

TEST_F(PhysicalSocketTest, TcpConnectSendReceiveClose) {
  Socket* client;
  EventLog* client_log;
  Socket* accepted;
  EventLog* accepted_log;
  ConnectPair(&client, &client_log, &accepted, &accepted_log);
  On([&] {
    EXPECT_EQ(client->GetState(), kSocketConnected);
    EXPECT_EQ(accepted->GetState(), kSocketConnected);
    EXPECT_EQ(client->GetRemoteAddress(), accepted->GetLocalAddress());
    EXPECT_EQ(client->Connect(accepted->GetLocalAddress()), -1);  // already connected
    EXPECT_EQ(client->GetError(), EALREADY);
    EXPECT_EQ(client->Send("hello", 5), 5);
  });
  ASSERT_TRUE(accepted_log->read.Wait(Event::kForever));

  // The peer sends its last bytes and closes; the reader reads on until the
  // stream has nothing more, then gets one close event.
  std::string received;
  accepted_log->on_read = [&](Socket* socket) {
    char buffer[64];
    int count;
    while ((count = socket->Recv(buffer, sizeof(buffer), nullptr)) > 0)
      received.append(buffer, count);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(socket->GetError(), EWOULDBLOCK);
  };
  On([&] {
    accepted_log->on_read(accepted);
    EXPECT_EQ(client->Send(" bye", 4), 4);
    EXPECT_EQ(client->Close(), 0);
    EXPECT_EQ(client->GetState(), kSocketClosed);
  });
  ASSERT_TRUE(accepted_log->close.Wait(Event::kForever));
  EXPECT_EQ(received, "hello bye");
  EXPECT_EQ(accepted_log->error(), 0);
  EXPECT_EQ(On([&] { return accepted->GetState(); }), kSocketClosed);

  // Reading again reports no second close.
  On([&] {
    char buffer[8];
    EXPECT_EQ(accepted->Recv(buffer, sizeof(buffer), nullptr), -1);
    EXPECT_EQ(accepted->Recv(buffer, 0, nullptr), 0);  // a zero-length read is no end of stream
  });
  On([] {});
  On([] {});
  EXPECT_EQ(accepted_log->Count("close"), 1);
  const std::vector<std::string> events = accepted_log->events();
  EXPECT_EQ(events.back(), "close");
  EXPECT_EQ(client_log->Count("close"), 0);  // a local Close() is not an event
}

TEST_F(PhysicalSocketTest, ConnectComesBeforeReadWhenBothAreReady) {
  Socket* listener = On([&] { return server()->CreateSocket(AF_INET, SOCK_STREAM); });
  std::unique_ptr<Socket> listener_owner(listener);  // blocking; used on this thread
  ASSERT_EQ(listener->Bind(kLoopbackAny), 0);
  ASSERT_EQ(listener->Listen(1), 0);
  const HostSocketAddress address = listener->GetLocalAddress();

  EventLog* log;
  Socket* client = MakeSocket(SOCK_STREAM, &log);
  Event go(false, false);
  struct Blocker : MessageHandler {
    Event* go;
    void OnMessage(Message* /*msg*/) override { go->Wait(Event::kForever); }
  } blocker;
  blocker.go = &go;
  On([&] {
    ASSERT_EQ(client->Connect(address), 0);
    ASSERT_EQ(client->GetState(), kSocketConnecting);
    // Keeps the socket thread busy until the data has arrived too.
    thread_->Post(RTC_FROM_HERE, &blocker);
  });
  std::unique_ptr<Socket> accepted(listener->Accept(nullptr));
  ASSERT_NE(accepted, nullptr);
  ASSERT_EQ(accepted->Send("x", 1), 1);
  go.Set();
  ASSERT_TRUE(log->read.Wait(Event::kForever));
  On([&] { accepted.reset(); });
  const std::vector<std::string> events = log->events();
  ASSERT_GE(events.size(), 2u);  // a write event may follow
  EXPECT_EQ(events[0], "connect");
  EXPECT_EQ(events[1], "read");
}

TEST_F(PhysicalSocketTest, RefusedConnectClosesWithTheError) {
  // Bound but not listening: a connect to it is refused.
  Socket* bound = On([&] { return server()->CreateSocket(AF_INET, SOCK_STREAM); });
  std::unique_ptr<Socket> bound_owner(bound);
  ASSERT_EQ(bound->Bind(kLoopbackAny), 0);
  EventLog* log;
  Socket* client = MakeSocket(SOCK_STREAM, &log);
  // A handler that is done with its socket hands it to the thread to delete.
  log->on_close = [&](Socket* socket, int /*error*/) {
    EXPECT_EQ(socket->GetState(), kSocketClosed);
    for (auto& kept : sockets_) {
      if (kept.get() == socket) thread_->Dispose(kept.release());
    }
  };
  On([&] { EXPECT_EQ(client->Connect(bound->GetLocalAddress()), 0); });
  ASSERT_TRUE(log->close.Wait(Event::kForever));
  EXPECT_EQ(log->error(), ECONNREFUSED);
  EXPECT_EQ(log->events(), std::vector<std::string>{"close"});
}

TEST_F(PhysicalSocketTest, ResetPeerClosesOnceAndSendFailsWithoutASignal) {
  Socket* client;
  EventLog* client_log;
  Socket* accepted;
  EventLog* accepted_log;
  ConnectPair(&client, &client_log, &accepted, &accepted_log);
  On([&] {
    // Closing with unread data, or with a zero linger time, resets the stream.
    const int fd = static_cast<PhysicalSocket*>(accepted)->descriptor();
    linger zero = {1, 0};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_LINGER, &zero, sizeof(zero)), 0);
    accepted->Close();
  });
  ASSERT_TRUE(client_log->close.Wait(Event::kForever));
  EXPECT_EQ(client_log->error(), ECONNRESET);
  On([&] {
    // MSG_NOSIGNAL: an error, not a SIGPIPE that would end the process.
    EXPECT_EQ(client->Send("x", 1), -1);
    EXPECT_TRUE(client->GetError() == EPIPE || client->GetError() == ECONNRESET);
  });
  On([] {});
  EXPECT_EQ(client_log->Count("close"), 1);
}

TEST_F(PhysicalSocketTest, UdpSendToAndRecvFrom) {
  EventLog* a_log;
  EventLog* b_log;
  Socket* a = MakeSocket(SOCK_DGRAM, &a_log);
  Socket* b = MakeSocket(SOCK_DGRAM, &b_log);
  const HostSocketAddress b_address = On([&] {
    EXPECT_EQ(a->Bind(kLoopbackAny), 0);
    EXPECT_EQ(b->Bind(kLoopbackAny), 0);
    return b->GetLocalAddress();
  });
  ASSERT_NE(b_address.port(), 0);
  On([&] { EXPECT_EQ(a->SendTo("one", 3, b_address), 3); });
  ASSERT_TRUE(b_log->read.Wait(Event::kForever));
  On([&] {
    char buffer[16];
    HostSocketAddress from("stale.example", 1);
    int64_t timestamp = 0;
    ASSERT_EQ(b->RecvFrom(buffer, sizeof(buffer), &from, &timestamp), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");
    EXPECT_EQ(from, a->GetLocalAddress());
    EXPECT_TRUE(timestamp == -1 || timestamp > 0);
    EXPECT_EQ(b->RecvFrom(buffer, sizeof(buffer), &from, nullptr), -1);
    EXPECT_EQ(b->GetError(), EWOULDBLOCK);
    EXPECT_EQ(a->SendTo("two", 3, b_address), 3);
  });
  // Read was re-armed by RecvFrom: the next datagram is reported.
  ASSERT_TRUE(b_log->read.Wait(Event::kForever));
  EXPECT_EQ(b_log->Count("read"), 2);
}

TEST_F(PhysicalSocketTest, WhichCallsRearmWhichEvents) {
  On([&] {
    InspectableSocket udp(server());
    ASSERT_TRUE(udp.Create(AF_INET, SOCK_DGRAM));
    InspectableSocket tcp(server());
    ASSERT_TRUE(tcp.Create(AF_INET, SOCK_STREAM));
    EXPECT_EQ(tcp.enabled_events(), 0);
    char buffer[4];
    // A hard error (not connected) re-arms read on a datagram socket only.
    EXPECT_EQ(tcp.Recv(buffer, sizeof(buffer), nullptr), -1);
    EXPECT_EQ(tcp.enabled_events() & DE_READ, 0);
    udp.Close();
    EXPECT_EQ(udp.Recv(buffer, sizeof(buffer), nullptr), -1);  // no descriptor
    EXPECT_NE(udp.enabled_events() & DE_READ, 0);

    // Listen arms accept; a failed Accept re-arms it.
    InspectableSocket listener(server());
    ASSERT_TRUE(listener.Create(AF_INET, SOCK_STREAM));
    ASSERT_EQ(listener.Bind(kLoopbackAny), 0);
    ASSERT_EQ(listener.Listen(1), 0);
    EXPECT_EQ(listener.GetState(), kSocketConnecting);
    EXPECT_EQ(listener.enabled_events(), DE_ACCEPT);
    EXPECT_EQ(listener.Accept(nullptr), nullptr);  // nobody is waiting
    EXPECT_EQ(listener.enabled_events(), DE_ACCEPT);
  });
}

TEST_F(PhysicalSocketTest, Options) {
  On([&] {
    std::unique_ptr<Socket> udp(server()->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    std::unique_ptr<Socket> tcp(server()->CreateAsyncSocket(AF_INET, SOCK_STREAM));
    int value = -1;
    ASSERT_EQ(udp->SetOption(OPT_DONT_FRAGMENT, IP_PMTUDISC_PROBE), 0);  // passed unchanged
    ASSERT_EQ(udp->GetOption(OPT_DONT_FRAGMENT, &value), 0);
    EXPECT_EQ(value, IP_PMTUDISC_PROBE);
    ASSERT_EQ(tcp->SetOption(OPT_NODELAY, 1), 0);
    ASSERT_EQ(tcp->GetOption(OPT_NODELAY, &value), 0);
    EXPECT_NE(value, 0);
    ASSERT_EQ(udp->SetOption(OPT_RECV_BUF, 65536), 0);
    ASSERT_EQ(udp->GetOption(OPT_RECV_BUF, &value), 0);
    EXPECT_GE(value, 65536);
    ASSERT_EQ(udp->SetOption(OPT_SEND_BUF, 65536), 0);
    EXPECT_EQ(udp->SetOption(OPT_DSCP, 46), -1);
    EXPECT_EQ(udp->GetOption(static_cast<SocketOption>(4), &value), -1);
  });
}

// Fails or declines every bind; counts the calls.
class TestBinder : public NetworkBinderInterface {
 public:
  explicit TestBinder(int result) : result_(result) {}
  int BindSocketToNetwork(int /*descriptor*/, const IPAddress& /*address*/) override {
    ++calls;
    return result_;
  }
  int calls = 0;

 private:
  const int result_;
};

TEST_F(PhysicalSocketTest, BindAsksTheNetworkBinder) {
  On([&] {
    TestBinder failing(-1);
    server()->set_network_binder(&failing);
    std::unique_ptr<Socket> socket(server()->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    // 192.0.2.1, a documentation address, only as a value: the binder
    // refuses it and nothing is bound.
    EXPECT_EQ(socket->Bind(HostSocketAddress(IPAddress(0xC0000201u), 0)), -1);
    EXPECT_EQ(socket->GetLocalAddress().port(), 0);
    // On loopback the failure is only logged.
    EXPECT_EQ(socket->Bind(kLoopbackAny), 0);
    EXPECT_NE(socket->GetLocalAddress().port(), 0);
    EXPECT_EQ(failing.calls, 2);

    TestBinder not_implemented(NetworkBinderInterface::kNotImplemented);
    server()->set_network_binder(&not_implemented);
    std::unique_ptr<Socket> other(server()->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    EXPECT_EQ(other->Bind(kLoopbackAny), 0);
    EXPECT_EQ(not_implemented.calls, 1);
    server()->set_network_binder(nullptr);
  });
}

TEST_F(PhysicalSocketTest, ConnectByHostName) {
  Socket* listener;
  EventLog* listener_log;
  const HostSocketAddress address = Listen(&listener, &listener_log);
  EventLog* log;
  Socket* client = MakeSocket(SOCK_STREAM, &log);
  On([&] {
    ASSERT_EQ(client->Connect(HostSocketAddress("localhost", address.port())), 0);
    EXPECT_EQ(client->GetState(), kSocketConnecting);
  });
  ASSERT_TRUE(log->connect.Wait(Event::kForever));
  EXPECT_EQ(On([&] { return client->GetRemoteAddress(); }), address);

  EventLog* failing_log;
  Socket* failing = MakeSocket(SOCK_STREAM, &failing_log);
  On([&] { ASSERT_EQ(failing->Connect(HostSocketAddress(kUnresolvableName, 80)), 0); });
  ASSERT_TRUE(failing_log->close.Wait(Event::kForever));
  EXPECT_NE(failing_log->error(), 0);
  EXPECT_EQ(failing_log->error(), On([&] { return failing->GetError(); }));
  EXPECT_EQ(On([&] { return failing->GetState(); }), kSocketClosed);
}

TEST_F(PhysicalSocketTest, CloseWhileResolvingReportsNothing) {
  EventLog* log;
  Socket* client = MakeSocket(SOCK_STREAM, &log);
  On([&] {
    ASSERT_EQ(client->Connect(HostSocketAddress("localhost", 9)), 0);
    EXPECT_EQ(client->Close(), 0);
    EXPECT_EQ(client->GetState(), kSocketClosed);
  });
  // The given-up resolver finishes and deletes itself with the thread at the
  // latest; the socket hears nothing of it.
  thread_->Stop();
  EXPECT_TRUE(log->events().empty());
  ASSERT_TRUE(thread_->Start());
}

TEST_F(PhysicalSocketTest, AddressOfAClosedSocketIsEmpty) {
  On([&] {
    std::unique_ptr<Socket> socket(server()->CreateAsyncSocket(AF_INET, SOCK_DGRAM));
    socket->Close();
    EXPECT_TRUE(socket->GetLocalAddress().IsNil());
    EXPECT_TRUE(socket->GetRemoteAddress().IsNil());
  });
}

}  // namespace
}  // namespace rtc
