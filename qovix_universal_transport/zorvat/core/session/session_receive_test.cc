#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/session/uninitialized_stream_cache.h"
#include "testing/transport/echo_session_owner.h"
#include "testing/transport/fake_transport_connection.h"
#include "testing/transport/virtual_clock_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::EchoSessionOwner;
using testing::FakeTransportConnection;
using testing::VirtualClockServices;

RefBufferSlice Text(const std::string& text) {
  return RefBufferSlice(RefBuffer::CreateCopy(text.data(), static_cast<uint32_t>(text.size())));
}

// A frame as a peer would send it: optional options (kind, pair key) and
// some payload bytes.
StreamFrame PeerFrame(uint16_t id, std::optional<uint16_t> kind,
                      std::optional<uint16_t> pair = std::nullopt, size_t payload = 8) {
  StreamFrame frame(id);
  if (kind.has_value()) {
    TagValueMap options;
    options.Set(kStreamTagKind, *kind);
    if (pair.has_value()) options.Set(kStreamTagPair, *pair);
    frame.SetParams(options.Serialize());
  }
  std::vector<uint8_t> data(payload, 0x5A);
  frame.data = BufferSliceList(reinterpret_cast<const char*>(data.data()), data.size());
  return frame;
}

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
    session->Release();
  }
  FakeTransportConnection connection;
  KemStreamFactory factory;
  EchoSessionOwner owner;
  TransportSession* session;
};

class SessionReceiveTest : public ::testing::Test {
 protected:
  VirtualClockServices clock_{9};
};

TEST_F(SessionReceiveTest, IncomingIdParity) {
  struct Case {
    int32_t perspective;
    uint16_t id;
    bool created;
  };
  const std::vector<Case> cases = {{kPerspectiveClient, 4, false},
                                   {kPerspectiveClient, 5, true},
                                   {kPerspectiveServer, 3, false},
                                   {kPerspectiveServer, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Side side(&clock_, c.perspective);
    side.session->OnStreamFrame(PeerFrame(c.id, 0));
    EXPECT_EQ(side.session->incoming_count(), c.created ? 1U : 0U);
    EXPECT_EQ(side.owner.incoming_streams, c.created ? 1 : 0);
    EXPECT_EQ(side.session->frame_cache().frame_count(), 0U);  // never cached
  }
}

// Frames reach the stream in the order given: sizes tell them apart.
class FrameOrder : public StreamVisitor {
 public:
  void OnFrameSent(uint32_t, bool, bool) override {}
  void OnFrameLost(uint32_t) override {}
  void OnFrameReceived(uint32_t frame_size, bool) override { sizes.push_back(frame_size); }
  void OnBufferedBytesChanged(int32_t) override {}
  std::vector<uint32_t> sizes;
};

TEST_F(SessionReceiveTest, EarlyFramesAreDeliveredInArrivalOrderBeforeTheFirst) {
  Side client(&clock_, kPerspectiveClient);
  Side server(&clock_, kPerspectiveServer);
  FrameOrder order;
  server.owner.stream_visitor = &order;
  TransportStream* stream = client.session->CreateOutgoingStream(0, {});
  ASSERT_NE(stream, nullptr);
  for (const char* text : {"a", "bb", "ccc"}) {
    ASSERT_EQ(stream->Write(Text(text), kWriteEndOfBatch, 0), kStreamWriteOk);
  }
  std::vector<StreamFrame> frames = client.connection.takeFrames();
  ASSERT_EQ(frames.size(), 3U);
  ASSERT_FALSE(frames[0].params().empty());
  // Only the first frame announces the stream.
  for (size_t i = 1; i < frames.size(); ++i) {
    StreamFrame bare(frames[i].stream_id);
    bare.data = frames[i].data;
    frames[i] = bare;
  }
  server.session->OnStreamFrame(frames[2]);
  server.session->OnStreamFrame(frames[1]);
  EXPECT_EQ(server.session->incoming_count(), 0U);
  EXPECT_EQ(server.session->frame_cache().frame_count(), 2U);
  server.session->OnStreamFrame(frames[0]);
  EXPECT_EQ(server.session->frame_cache().frame_count(), 0U);
  EXPECT_EQ(server.session->frame_cache().byte_count(), 0U);
  const std::vector<uint32_t> expected = {static_cast<uint32_t>(frames[2].SerializedSize()),
                                          static_cast<uint32_t>(frames[1].SerializedSize()),
                                          static_cast<uint32_t>(frames[0].SerializedSize())};
  EXPECT_EQ(order.sizes, expected);
}

// srtt 100 ms: a closed id is remembered until 5 x 100 + 2000 ms after its
// close, checked at most once a second.
TEST_F(SessionReceiveTest, LateFramesOfAClosedStream) {
  struct Case {
    int64_t after_close_ms;
    bool cached;
  };
  for (const Case& c : {Case{1000, false}, Case{4000, true}}) {
    SCOPED_TRACE(c.after_close_ms);
    Side side(&clock_, kPerspectiveClient);
    side.connection.smoothed_rtt = TimeDelta::FromMilliseconds(100);
    side.session->OnStreamFrame(PeerFrame(7, 0));
    ASSERT_EQ(side.session->incoming_count(), 1U);
    side.session->OnStreamClose(7, false, 0, "peer done");
    EXPECT_EQ(side.session->incoming_count(), 0U);
    EXPECT_EQ(side.owner.incoming_closes, std::vector<uint16_t>{0});
    clock_.runFor(c.after_close_ms);
    side.session->OnStreamFrame(PeerFrame(7, std::nullopt));
    EXPECT_EQ(side.session->frame_cache().frame_count(), c.cached ? 1U : 0U);
    EXPECT_EQ(side.session->incoming_count(), 0U);
  }
}

TEST_F(SessionReceiveTest, FramesOfAnIdThatNeverOpensFailTheSession) {
  Side side(&clock_, kPerspectiveClient);
  side.session->OnStreamFrame(PeerFrame(9, std::nullopt));
  side.session->OnStreamFrame(PeerFrame(11, 77));  // a kind the factory refuses
  EXPECT_EQ(side.session->frame_cache().pending_ids(), 2U);
  clock_.runFor(7000);
  ASSERT_EQ(side.owner.session_closes.size(), 1U);
  EXPECT_EQ(side.owner.session_closes[0].error, kUnitializedStream);
  const std::string& detail = side.owner.session_closes[0].detail;
  EXPECT_TRUE(detail == "stream id 9,11 uninitialized" || detail == "stream id 11,9 uninitialized")
      << detail;
  EXPECT_EQ(side.connection.close_calls, 1);
  EXPECT_EQ(side.connection.close_error, kUnitializedStream);
}

class RecordingCacheDelegate : public UninitializedStreamCacheDelegate {
 public:
  void OnStreamsUninitialized(const std::vector<uint16_t>& ids) override { reports.push_back(ids); }
  TimeDelta SmoothedRtt() const override { return srtt; }
  TimeDelta srtt;
  std::vector<std::vector<uint16_t>> reports;
};

TEST(UninitializedStreamCacheTest, CleanUpAge) {
  struct Case {
    int64_t srtt;
    int64_t age;
    bool expired;
  };
  const std::vector<Case> cases = {
      {0, 5000, false}, {0, 5001, true}, {300, 5300, false}, {300, 5301, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    RecordingCacheDelegate delegate;
    delegate.srtt = TimeDelta::FromMilliseconds(c.srtt);
    UninitializedStreamCache cache(&delegate);
    ASSERT_TRUE(cache.AddFrame(10000, PeerFrame(3, std::nullopt)));
    ASSERT_TRUE(cache.AddFrame(10500, PeerFrame(3, std::nullopt)));
    cache.OnTimer(10000 + c.age);
    EXPECT_EQ(delegate.reports.size(), c.expired ? 1U : 0U);
    EXPECT_EQ(cache.frame_count(), c.expired ? 0U : 2U);
  }
}

TEST(UninitializedStreamCacheTest, ChecksAtMostOnceASecondAndBoundsClosedIds) {
  RecordingCacheDelegate delegate;
  FrameCacheLimits limits;
  limits.max_closed_ids = 3;
  UninitializedStreamCache cache(&delegate, limits);
  ASSERT_TRUE(cache.AddFrame(1000, PeerFrame(3, std::nullopt)));
  cache.OnTimer(5500);
  cache.OnTimer(6100);  // old enough, but within a second of the last check
  EXPECT_TRUE(delegate.reports.empty());
  cache.OnTimer(6500);
  ASSERT_EQ(delegate.reports.size(), 1U);
  EXPECT_EQ(delegate.reports[0], std::vector<uint16_t>{3});

  for (uint16_t id : {11, 13, 15, 13, 17}) cache.MarkClosed(8000 + id, id);
  EXPECT_EQ(cache.closed_ids(), 3U);
  EXPECT_FALSE(cache.IsClosed(11));  // the oldest went first
  for (uint16_t id : {13, 15, 17}) EXPECT_TRUE(cache.IsClosed(id));
  // A closed id's frame is dropped, not kept.
  EXPECT_TRUE(cache.AddFrame(9000, PeerFrame(13, std::nullopt)));
  EXPECT_EQ(cache.frame_count(), 0U);
}

// What a peer may make a session hold is capped; passing a cap fails the
// session with kUnitializedStream, as for frames that waited too long.
TEST_F(SessionReceiveTest, CapsFailTheSession) {
  struct Case {
    const char* name;
    std::function<void(TransportSession*)> flood;
  };
  const std::vector<Case> cases = {
      {"257 early frames",
       [](TransportSession* s) {
         for (int i = 0; i < 257; ++i)
           s->OnStreamFrame(PeerFrame(101 + 2 * (i % 50), std::nullopt));
       }},
      {"more than 1 MiB of early frames",
       [](TransportSession* s) {
         for (int i = 0; i < 17; ++i) s->OnStreamFrame(PeerFrame(101, std::nullopt, {}, 65536));
       }},
      {"1025 incoming streams",
       [](TransportSession* s) {
         for (int i = 0; i < 1025; ++i) s->OnStreamFrame(PeerFrame(1 + 2 * i, 0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side(&clock_, kPerspectiveClient);
    c.flood(side.session);
    ASSERT_EQ(side.owner.session_closes.size(), 1U);
    EXPECT_EQ(side.owner.session_closes[0].error, kUnitializedStream);
    EXPECT_EQ(side.connection.close_error, kUnitializedStream);
    EXPECT_EQ(side.session->incoming_count(), 0U);
    EXPECT_EQ(side.session->frame_cache().frame_count(), 0U);
  }
}

TEST_F(SessionReceiveTest, PeerPairsByTagThree) {
  Side side(&clock_, kPerspectiveClient);
  const std::vector<uint8_t> meta = testing::metaForKind(3);
  StreamFrame first = PeerFrame(21, 3, 21);
  first.SetMeta(meta);
  side.session->OnStreamFrame(first);
  ASSERT_EQ(side.owner.peer_handles.size(), 1U);
  StreamHandle* handle = side.owner.peer_handles[3];
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->GetId(), 21);
  TransportStream* reverse = handle->write_stream();
  ASSERT_NE(reverse, nullptr);
  EXPECT_EQ(reverse->GetKind(), 3);
  EXPECT_EQ(reverse->GetMeta(), meta);
  EXPECT_EQ(reverse->tags().Get(kStreamTagPair), std::optional<uint64_t>(21));
  EXPECT_EQ(reverse->GetId() % 2, 0);  // one of ours
  // A second peer stream with the same key joins that handle.
  side.session->OnStreamFrame(PeerFrame(23, 0, 21));
  EXPECT_EQ(side.owner.peer_handles.size(), 1U);
  EXPECT_EQ(side.session->handle_count(), 1U);
  EXPECT_EQ(handle->read_stream(), side.session->FindStream(23));

  // The peer's close of the pair closes the handle once.
  side.session->OnStreamClose(23, false, 0, "peer");
  EXPECT_EQ(side.owner.handle_closes, std::vector<uint16_t>{0});
  EXPECT_EQ(side.session->handle_count(), 0U);
}

TEST_F(SessionReceiveTest, OwnPairJoinsThePeersAnswer) {
  Side client(&clock_, kPerspectiveClient);
  Side server(&clock_, kPerspectiveServer);
  StreamHandle* handle = client.session->CreateOutgoingStreamHandle(5, {});
  ASSERT_NE(handle, nullptr);
  std::vector<std::string> answers;
  // Set before the peer's half exists: kept by the handle until it arrives.
  handle->SetReadableCallback(
      [&answers](const RefBufferSlice& message) {
        answers.push_back(testing::sliceText(message));
        return true;
      },
      0);
  ASSERT_EQ(handle->Write(Text("ping"), kWriteEndOfBatch, 0), kStreamWriteOk);
  for (const StreamFrame& f : client.connection.takeFrames()) server.session->OnStreamFrame(f);
  ASSERT_EQ(server.owner.peer_handles.size(), 1U);
  StreamHandle* answer = server.owner.peer_handles[5];
  ASSERT_EQ(answer->Write(Text("pong"), kWriteEndOfBatch, 0), kStreamWriteOk);
  for (const StreamFrame& f : server.connection.takeFrames()) client.session->OnStreamFrame(f);
  clock_.runFor(20);
  EXPECT_NE(handle->read_stream(), nullptr);
  EXPECT_EQ(answers, std::vector<std::string>{"pong"});
  EXPECT_EQ(server.owner.received[5], std::vector<std::string>{"ping"});
}

TEST_F(SessionReceiveTest, ControlFrames) {
  Side side(&clock_, kPerspectiveClient);
  TransportStream* outgoing = side.session->CreateOutgoingStream(1, {});
  ASSERT_NE(outgoing, nullptr);
  side.session->OnStreamFrame(PeerFrame(5, 5));
  ASSERT_EQ(side.session->incoming_count(), 1U);
  const size_t events = side.owner.eventCount();
  const size_t controls = side.connection.control_frames.size();
  // Kinds 4 and above, and frames for streams that do not exist, change
  // nothing.
  for (uint8_t kind : {4, 7, 255}) {
    side.session->OnControlFrame(ControlFrame(kind, 0, outgoing->GetId(), 5));
    side.session->OnControlFrame(ControlFrame(kind, 0, 5, 5));
  }
  for (uint8_t kind : {0, 1, 2, 3}) side.session->OnControlFrame(ControlFrame(kind, 0, 999, 5));
  EXPECT_EQ(side.owner.eventCount(), events);
  EXPECT_EQ(side.session->incoming_count(), 1U);
  EXPECT_EQ(side.session->outgoing_count(), 1U);
  // A Finish at offset 0 ends the peer's reliable stream: it closes here.
  side.session->OnControlFrame(ControlFrame(ControlFrame::kFinish, 0, 5, 0));
  clock_.runFor(20);
  EXPECT_EQ(side.connection.stream_closes.size(), 1U);
  EXPECT_EQ(side.connection.stream_closes[0].stream_id, 5);
  // The streams' own messages become control frames.
  side.session->SendWindowUpdate(outgoing->GetId(), 4096);
  ASSERT_EQ(side.connection.control_frames.size(), controls + 1);
  EXPECT_EQ(side.connection.control_frames.back().kind, ControlFrame::kWindowUpdate);
  EXPECT_EQ(side.connection.control_frames.back().GetArgument(), 4096U);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
