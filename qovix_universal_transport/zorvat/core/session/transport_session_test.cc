#include "qovix_universal_transport/zorvat/core/session/transport_session.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/transport/echo_session_owner.h"
#include "testing/transport/fake_transport_connection.h"
#include "testing/transport/virtual_clock_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::EchoSessionOwner;
using testing::FakeTransportConnection;
using testing::metaForKind;
using testing::VirtualClockServices;

RefBufferSlice Text(const std::string& text) {
  return RefBufferSlice(RefBuffer::CreateCopy(text.data(), static_cast<uint32_t>(text.size())));
}

// One session over a fake connection; the owner records (and never echoes).
struct Side {
  Side(VirtualClockServices* clock, int32_t perspective,
       const SessionLimits& limits = SessionLimits())
      : connection(perspective), owner(false) {
    session = new TransportSession(&connection, &factory, nullptr, clock, ZorvatConnectionOptions(),
                                   limits);
    owner.session = session;
    session->SetVisitor(&owner);
  }
  ~Side() {
    owner.session = nullptr;
    if (session != nullptr) session->Release();
  }
  // The session is gone (the test released it).
  void Forget() { session = nullptr; }

  FakeTransportConnection connection;
  KemStreamFactory factory;
  EchoSessionOwner owner;
  TransportSession* session = nullptr;
};

class TransportSessionTest : public ::testing::Test {
 protected:
  VirtualClockServices clock_{3};
};

TEST_F(TransportSessionTest, OutgoingIdsByPerspective) {
  struct Case {
    int32_t perspective;
    std::vector<uint16_t> ids;
  };
  for (const Case& c : {Case{kPerspectiveClient, {2, 4, 6}}, Case{kPerspectiveServer, {1, 3, 5}}}) {
    Side side(&clock_, c.perspective);
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      TransportStream* stream = side.session->CreateOutgoingStream(0, {});
      ASSERT_NE(stream, nullptr);
      ids.push_back(stream->GetId());
    }
    EXPECT_EQ(ids, c.ids);
  }
}

// Frames written while the connection refuses go at its next OnCanWrite,
// every stream's: the first refusal blocks the session, and a stream that
// writes after it is refused at once but must still be marked waiting.
TEST_F(TransportSessionTest, StreamsThatWroteWhileBlockedGoAtCanWrite) {
  Side client(&clock_, kPerspectiveClient);
  TransportStream* first = client.session->CreateOutgoingStream(5, {});
  TransportStream* second = client.session->CreateOutgoingStream(5, {});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // New streams start out waiting; with nothing to send they stop.
  client.session->OnCanWrite(nullptr);
  client.connection.accept_writes = false;
  EXPECT_EQ(first->Write(Text("one"), kWriteEndOfBatch, 0), kStreamWriteQueued);
  EXPECT_EQ(second->Write(Text("two"), kWriteEndOfBatch, 0), kStreamWriteQueued);
  EXPECT_EQ(first->Write(Text("three"), kWriteEndOfBatch, 0), kStreamWriteQueued);
  EXPECT_TRUE(client.connection.frames.empty());
  client.connection.accept_writes = true;
  client.session->OnCanWrite(nullptr);
  std::map<uint16_t, std::vector<uint32_t>> lengths;
  for (const StreamFrame& frame : client.connection.takeFrames()) {
    lengths[frame.stream_id].push_back(frame.data.total_length());
  }
  // Each message with the framer's 3 bytes (sequence and offset), in order.
  EXPECT_EQ(lengths[first->GetId()], (std::vector<uint32_t>{3 + 3, 5 + 3}));
  EXPECT_EQ(lengths[second->GetId()], (std::vector<uint32_t>{3 + 3}));
}

// The counter runs once round the id space: 0 and 0xFFFF are skipped, and
// an id still held by a live stream is passed over.
TEST_F(TransportSessionTest, IdWrapSkipsReservedAndLiveIds) {
  struct Case {
    int32_t perspective;
    uint16_t kept;
    uint16_t after_wrap;
  };
  for (const Case& c : {Case{kPerspectiveClient, 2, 4}, Case{kPerspectiveServer, 1, 3}}) {
    Side side(&clock_, c.perspective);
    TransportStream* kept = side.session->CreateOutgoingStream(0, {});
    ASSERT_EQ(kept->GetId(), c.kept);
    std::vector<uint16_t> seen_reserved;
    for (int i = 1; i < 32767; ++i) {
      TransportStream* stream = side.session->CreateOutgoingStream(0, {});
      ASSERT_NE(stream, nullptr);
      const uint16_t id = stream->GetId();
      if (id == 0 || id == 0xFFFF) seen_reserved.push_back(id);
      side.session->CloseOutgoingStream(id, kSessionReset, "done");
      side.session->OnStreamClose(id, true, kSessionReset, "done");
      if (i % 1000 == 0) clock_.runFor(TransportSession::kTickIntervalMs);
    }
    EXPECT_TRUE(seen_reserved.empty());
    TransportStream* next = side.session->CreateOutgoingStream(0, {});
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetId(), c.after_wrap);
  }
}

TEST_F(TransportSessionTest, CreationLimits) {
  Side side(&clock_, kPerspectiveClient);
  EXPECT_NE(side.session->CreateOutgoingStream(0, std::vector<uint8_t>(255, 1)), nullptr);
  EXPECT_EQ(side.session->CreateOutgoingStream(0, std::vector<uint8_t>(256, 1)), nullptr);
  EXPECT_EQ(side.session->CreateOutgoingStreamHandle(0, std::vector<uint8_t>(256, 1)), nullptr);
  // Kinds the factory does not make, and media kinds without their meta.
  EXPECT_EQ(side.session->CreateOutgoingStream(9, {}), nullptr);
  EXPECT_EQ(side.session->CreateOutgoingStream(2, {}), nullptr);
  while (side.session->outgoing_count() < TransportSession::kMaxOutgoingStreams - 1) {
    ASSERT_NE(side.session->CreateOutgoingStream(1, {}), nullptr);
  }
  EXPECT_NE(side.session->CreateOutgoingStream(1, {}), nullptr);  // the 30000th
  EXPECT_EQ(side.session->CreateOutgoingStream(1, {}), nullptr);
  EXPECT_EQ(side.session->outgoing_count(), TransportSession::kMaxOutgoingStreams);
}

TEST_F(TransportSessionTest, CloseSessionDelays) {
  struct Case {
    const char* name;
    uint16_t error;
    int64_t delay;
    bool with_streams;
    int64_t closes_after;  // ms after the call; 0 = at once
  };
  const std::vector<Case> cases = {
      {"clean close waits up to the cap", 0, -1, true, 100000},
      {"an error closes at once", 2, -1, true, 0},
      {"a long delay is cut to the cap", 0, 500000, true, 100000},
      {"a given delay", 0, 3000, true, 3000},
      {"no outgoing stream closes at once", 0, 5000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side(&clock_, kPerspectiveClient);
    if (c.with_streams) {
      ASSERT_NE(side.session->CreateOutgoingStreamHandle(5, {}), nullptr);
      ASSERT_NE(side.session->CreateOutgoingStream(0, {}), nullptr);
    }
    const int64_t start = clock_.NowMs();
    side.session->CloseSession(c.error, "bye", TimeDelta::FromMilliseconds(c.delay));
    if (c.closes_after == 0) {
      EXPECT_EQ(side.connection.close_calls, 1);
      EXPECT_EQ(side.connection.close_error, c.error);
      continue;
    }
    EXPECT_TRUE(side.session->close_pending());
    EXPECT_EQ(side.session->CreateOutgoingStream(0, {}), nullptr);
    clock_.runUntil(start + c.closes_after - 1);
    EXPECT_EQ(side.connection.close_calls, 0);
    clock_.runUntil(start + c.closes_after);
    EXPECT_EQ(side.connection.close_calls, 1);
    EXPECT_EQ(side.connection.close_detail, "bye");
  }
}

TEST_F(TransportSessionTest, DelayedCloseEndsAtTheTickAfterTheLastStreamGoes) {
  Side side(&clock_, kPerspectiveClient);
  ASSERT_NE(side.session->CreateOutgoingStream(0, {}), nullptr);
  ASSERT_NE(side.session->CreateOutgoingStream(0, {}), nullptr);
  side.session->CloseSession(0, "bye", TimeDelta::FromMilliseconds(-1));
  // Each stream sent its CLOSE frame and stays until it is acknowledged.
  ASSERT_EQ(side.connection.stream_closes.size(), 2U);
  clock_.runFor(1000);
  EXPECT_EQ(side.connection.close_calls, 0);
  for (const auto& close : side.connection.stream_closes) {
    side.session->OnStreamClose(close.stream_id, true, 0, "");
  }
  const int64_t acked = clock_.NowMs();
  ASSERT_TRUE(clock_.runUntilCondition([&] { return side.connection.close_calls == 1; }, 100));
  EXPECT_LE(clock_.NowMs() - acked, TransportSession::kTickIntervalMs);
}

TEST_F(TransportSessionTest, ReleaseDuringDelayedCloseWaitsForTheAlarm) {
  Side side(&clock_, kPerspectiveClient);
  ASSERT_NE(side.session->CreateOutgoingStream(0, {}), nullptr);
  side.session->CloseSession(0, "bye", TimeDelta::FromMilliseconds(2000));
  side.session->Release();
  side.Forget();
  clock_.runFor(1999);
  EXPECT_EQ(side.connection.releases, 0);  // still alive
  EXPECT_EQ(side.connection.close_calls, 0);
  clock_.runFor(1);
  EXPECT_EQ(side.connection.close_calls, 1);
  EXPECT_EQ(side.connection.releases, 1);  // destroyed after closing
}

TEST_F(TransportSessionTest, NoVisitorCallAfterCloseSession) {
  VirtualClockServices clock(5);
  Side client(&clock, kPerspectiveClient);
  Side server(&clock, kPerspectiveServer);
  StreamHandle* handle = client.session->CreateOutgoingStreamHandle(5, {});
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->Write(Text("hello"), kWriteEndOfBatch, 0), kStreamWriteOk);
  for (const StreamFrame& frame : client.connection.takeFrames()) {
    server.session->OnStreamFrame(frame);
  }
  ASSERT_EQ(server.owner.peer_handles.size(), 1U);
  clock.runFor(TransportSession::kTickIntervalMs);  // a reliable stream delivers on its tick
  ASSERT_EQ(server.owner.received[5], std::vector<std::string>{"hello"});
  TransportStream* plain = client.session->CreateOutgoingStream(0, {});
  ASSERT_EQ(plain->Write(Text("x"), kWriteEndOfBatch, 0), kStreamWriteOk);
  for (const StreamFrame& frame : client.connection.takeFrames()) {
    server.session->OnStreamFrame(frame);
  }

  server.session->CloseSession(0, "bye", TimeDelta::FromMilliseconds(-1));
  const size_t events = server.owner.eventCount();
  // The peer keeps sending, closes its streams and the connection.
  ASSERT_EQ(handle->Write(Text("more"), kWriteEndOfBatch, 0), kStreamWriteOk);
  TransportStream* late = client.session->CreateOutgoingStream(0, {});
  late->Write(Text("late"), kWriteEndOfBatch, 0);
  for (const StreamFrame& frame : client.connection.takeFrames()) {
    server.session->OnStreamFrame(frame);
  }
  for (const auto& close : server.connection.stream_closes) {
    server.session->OnStreamClose(close.stream_id, false, 0, "peer");
  }
  server.session->OnConnectionClosed(0, 0, "gone");
  clock.runFor(200000);
  EXPECT_EQ(server.owner.eventCount(), events);
}

TEST_F(TransportSessionTest, UnrecoverableErrorResetsEveryStreamAndTellsTheOwner) {
  Side side(&clock_, kPerspectiveClient);
  ASSERT_NE(side.session->CreateOutgoingStreamHandle(5, {}), nullptr);
  ASSERT_NE(side.session->CreateOutgoingStream(0, {}), nullptr);
  side.session->OnUnrecoverableError(kSessionFlowControlSentTooMuchData, "too much");
  EXPECT_EQ(side.session->outgoing_count(), 0U);
  EXPECT_EQ(side.session->handle_count(), 0U);
  EXPECT_EQ(side.owner.handle_closes, std::vector<uint16_t>{kSessionReset});
  EXPECT_EQ(side.owner.outgoing_closes, std::vector<uint16_t>{kSessionReset});
  ASSERT_EQ(side.owner.session_closes.size(), 1U);
  EXPECT_EQ(side.owner.session_closes[0].source, kSourceSelf);
  EXPECT_EQ(side.owner.session_closes[0].error, kSessionFlowControlSentTooMuchData);
  EXPECT_EQ(side.connection.close_calls, 1);
  EXPECT_EQ(side.connection.close_error, kSessionFlowControlSentTooMuchData);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
