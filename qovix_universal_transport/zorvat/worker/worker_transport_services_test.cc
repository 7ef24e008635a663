#include "qovix_universal_transport/zorvat/worker/worker_transport_services.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/worker/udp_packet_writer.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace zorvat {
namespace {

using commons::makeSocketAddress;

struct NullOwner : UdpPacketWriterOwner {
  void OnSocketError(int) override {}
};

struct Received {
  std::string bytes;
  ConnectionKey local;
  ConnectionKey peer;
};

// Records datagrams on the worker thread; the test thread waits on them.
struct RecordingVisitor : DatagramVisitor {
  void ProcessDatagram(UdpPacketWriter*, const ConnectionKey& local, const ConnectionKey& peer,
                       BufferSliceList&& datagram) override {
    const std::vector<uint8_t> flat = datagram.Flatten();
    notifier.update([&] {
      received.push_back({std::string(flat.begin(), flat.end()), local, peer});
    });
  }
  testing::Notifier notifier;
  std::vector<Received> received;
};

BufferSliceList Slices(const std::vector<std::string>& parts) {
  BufferSliceList list;
  for (const std::string& part : parts) {
    list.Append(
        RefBufferSlice(RefBuffer::CreateCopy(part.data(), static_cast<uint32_t>(part.size()))));
  }
  return list;
}

TEST(UdpPacketWriterTest, CreationNeedsEngineAndOwner) {
  testing::TestWorker worker;
  NullOwner owner;
  worker.run([&] {
    const SocketAddress local = makeSocketAddress("127.0.0.1", 0);
    EXPECT_EQ(CreateUdpPacketWriter(nullptr, &owner, local), nullptr);
    EXPECT_EQ(CreateUdpPacketWriter(worker.engine(), nullptr, local), nullptr);
    std::unique_ptr<UdpPacketWriter> writer = CreateUdpPacketWriter(worker.engine(), &owner, local);
    ASSERT_NE(writer, nullptr);
    EXPECT_GE(writer->SocketNumber(), 0);
    // The bound port, not the 0 asked for.
    EXPECT_NE(writer->local_address().port(), 0);
  });
}

// Two writers on loopback: slices travel last first, the keys name the
// bound addresses, datagrams before a visitor are dropped, failed sends say
// so. (The socket drops datagrams of 2 bytes or less; transport packets are
// longer.)
TEST(UdpPacketWriterTest, LoopbackPairExchangesDatagrams) {
  testing::TestWorker worker;
  NullOwner owner;
  RecordingVisitor visitor;
  std::unique_ptr<UdpPacketWriter> a;
  std::unique_ptr<UdpPacketWriter> b;
  worker.run([&] {
    a = CreateUdpPacketWriter(worker.engine(), &owner, makeSocketAddress("127.0.0.1", 0));
    b = CreateUdpPacketWriter(worker.engine(), &owner, makeSocketAddress("127.0.0.1", 0));
  });
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // No visitor yet: the datagram is read and dropped.
  worker.run([&] { EXPECT_TRUE(a->WritePacket(b->local_address(), Slices({"dropped"}))); });
  bool pending = true;
  for (int round = 0; pending && round < 100000; ++round) {
    worker.run([&] {
      int bytes = 0;
      ASSERT_EQ(ioctl(b->SocketNumber(), FIONREAD, &bytes), 0);
      pending = bytes > 0;
    });
  }
  ASSERT_FALSE(pending);

  worker.run([&] {
    b->SetVisitor(&visitor);
    EXPECT_TRUE(a->WritePacket(b->local_address(), Slices({"AAAA", "BBB"})));
    const BufferSliceList three = Slices({"1", "22", "333"});
    EXPECT_TRUE(a->WriteBuffer(b->local_address(), three));
  });
  ASSERT_TRUE(visitor.notifier.waitUntil([&] { return visitor.received.size() == 2; }))
      << visitor.received.size();
  {
    auto lock = visitor.notifier.lock();
    EXPECT_EQ(visitor.received[0].bytes, "BBBAAAA");
    EXPECT_EQ(visitor.received[1].bytes, "333221");
    EXPECT_EQ(visitor.received[0].local, ConnectionKey::FromSocketAddress(b->local_address()));
    // The socket binds the wildcard address; the sender is a's port on
    // loopback.
    EXPECT_EQ(visitor.received[0].peer, ConnectionKey::FromSocketAddress(makeSocketAddress(
                                            "127.0.0.1", a->local_address().port())));
  }

  worker.run([&] {
    // An IPv6 destination from an IPv4 socket, and no address at all.
    EXPECT_FALSE(a->WritePacket(makeSocketAddress("::1", 9), Slices({"x"})));
    EXPECT_FALSE(a->WriteBuffer(SocketAddress(), Slices({"x"})));
    a.reset();
    b.reset();
  });
}

TEST(WorkerTransportServicesTest, ClockRandomAlarmsAndTimers) {
  testing::TestWorker worker;
  std::atomic<uint64_t> tick{5000};
  WorkerTransportServices services(worker.get(), [&] { return tick.load(); });
  EXPECT_EQ(services.NowMs(), 5000);
  EXPECT_EQ(services.CreateThreadSafeSentinel(), nullptr);

  std::array<uint8_t, 32> random{};
  ASSERT_NE(services.GetRandomGenerator(), nullptr);
  services.GetRandomGenerator()->RandBytes(random.data(), random.size());
  EXPECT_NE(random, (std::array<uint8_t, 32>{}));

  testing::Notifier notifier;
  int alarm_fired = 0;
  int first = 0;
  int second = 0;
  std::unique_ptr<Alarm> alarm;
  TransportScheduler scheduler(&services);
  EXPECT_TRUE(scheduler.IsIdle());
  worker.run([&] {
    alarm = services.CreateAlarm([&] { notifier.update([&] { ++alarm_fired; }); });
    // Past the clock: fires at once.
    alarm->Set(TimeDelta::FromMilliseconds(4000));
    scheduler.Schedule(2, [&] { notifier.update([&] { ++first; }); });
    scheduler.Schedule(2, [&] { notifier.update([&] { ++second; }); });
  });
  ASSERT_TRUE(notifier.waitUntil([&] { return alarm_fired == 1 && second >= 3; }));
  worker.run([&] {
    EXPECT_FALSE(scheduler.IsIdle());
    scheduler.Cancel();
    EXPECT_TRUE(scheduler.IsIdle());
    alarm.reset();
  });
  auto lock = notifier.lock();
  EXPECT_EQ(first, 0);
}

TEST(WorkerTransportServicesTest, EdgeName) {
  EXPECT_EQ(EdgeHostName("10.1.2.3", ".edge1.invalid"), "10-1-2-3.edge1.invalid");
  EXPECT_EQ(EdgeHostName("", ".x"), ".x");
}

// Without a worker, a writer or a stream factory nothing is made and the
// writer stays with the caller.
TEST(WorkerTransportServicesTest, SessionBuilderNeedsWorkerWriterAndFactory) {
  testing::TestWorker worker;
  NullOwner owner;
  KemStreamFactory factory;
  worker.run([&] {
    std::unique_ptr<UdpPacketWriter> writer =
        CreateUdpPacketWriter(worker.engine(), &owner, makeSocketAddress("127.0.0.1", 0));
    ASSERT_NE(writer, nullptr);
    std::unique_ptr<UdpPacketWriter> none;
    const ZorvatConnectionOptions options;
    EXPECT_EQ(CreateSessionBuilder(nullptr, &writer, &factory, nullptr, options), nullptr);
    EXPECT_EQ(CreateSessionBuilder(worker.get(), &writer, nullptr, nullptr, options), nullptr);
    EXPECT_EQ(CreateSessionBuilder(worker.get(), &none, &factory, nullptr, options), nullptr);
    EXPECT_EQ(CreateSessionBuilder(worker.get(), nullptr, &factory, nullptr, options), nullptr);
    EXPECT_NE(writer, nullptr);
    // Made: the writer is taken, and destroying the builder closes its
    // socket.
    const int fd = writer->SocketNumber();
    SessionBuilder* builder =
        CreateSessionBuilder(worker.get(), &writer, &factory, nullptr, options);
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(writer, nullptr);
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    DestroyOrDefer(builder);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  });
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
