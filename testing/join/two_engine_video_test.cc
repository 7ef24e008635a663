// Two SDK connections join one channel through the access-point, gateway and
// relay stand-ins with the real media makers installed and video on; each
// pushes its own moving pattern through a custom-frame track and renders the
// other's, and the application's media-control packets cross the relay. Kept out of the
// ThreadSanitizer set: there, H.264 encoding and decoding run too slowly to render the frames this
// case asks for.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
#include "sek_sdk/src/main/engine/channel_proxy_safe.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/relay_server/relay_request_check.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

// The application's local video statistics (typed), heard on the callback
// worker.
class LocalVideoStatsHandler : public rtc::IRtcEngineEventHandler {
 public:
  void onEvent14003(const rtc::EventTwelve32& values) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    // The frames-encoded count (11th value) only grows while publishing.
    if (values.values[10] > 0 && encoded_.values[10] == 0) encoded_ = values;
    changed_.notify_all();
  }
  // Waits at most `limit` for statistics with encoded frames.
  bool waitForEncoded(std::chrono::milliseconds limit, rtc::EventTwelve32* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool seen = changed_.wait_for(lock, limit, [this] { return encoded_.values[10] > 0; });
    *out = encoded_;
    return seen;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  rtc::EventTwelve32 encoded_;
};

// The application's media-control packets heard on one side (its major
// worker calls).
class ControlPacketRecorder : public rtc::IMediaControlPacketReceiver {
 public:
  bool onMediaControlPacketReceived(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(reinterpret_cast<const char*>(packet), length);
    changed_.notify_all();
    return true;
  }
  // Waits at most `limit` for `packet` to have come.
  bool waitFor(const std::string& packet, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const std::string& p : packets_) {
        if (p == packet) return true;
      }
      return false;
    });
  }
  std::vector<std::string> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> packets_;
};

// The video packets one side's connection sent, as its transport packet
// observer is shown them (the major worker).
class SentVideoRecorder : public rtc::ITransportPacketObserver {
 public:
  bool onSendAudioPacket(std::string& /*payload*/) override { return true; }
  bool onSendVideoPacket(std::string& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(payload);
    return true;
  }
  bool onReceiveAudioPacket(std::string& /*payload*/) override { return true; }
  bool onReceiveVideoPacket(std::string& /*payload*/) override { return true; }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

// What a remote video track's media packet receiver heard (the track's
// pipeline worker).
class MediaPacketRecorder : public rtc::IMediaPacketObserver {
 public:
  struct Heard {
    std::string bytes;
    media::base::PacketOptions options;
  };
  bool onMediaPacketReceived(const uint8_t* packet, size_t length,
                             const media::base::PacketOptions& options) override {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.push_back({std::string(reinterpret_cast<const char*>(packet), length), options});
    changed_.notify_all();
    return true;
  }
  std::vector<Heard> heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }
  // Waits at most `limit` for `count` packets in all.
  bool waitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return heard_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Heard> heard_;
};

// Registers a media packet receiver on every remote video track its local
// user gets, until unwatch().
class RemoteTrackPackets : public rtc::ILocalUserObserver {
 public:
  explicit RemoteTrackPackets(rtc::IMediaPacketObserver* receiver) : receiver_(receiver) {}
  void onUserVideoTrackSubscribed(rtc::user_id_t /*user_id*/, const rtc::VideoTrackInfo& /*info*/,
                                  const qovix_refptr<rtc::IRemoteVideoTrack>& track) override {
    if (!track) return;
    std::lock_guard<std::mutex> lock(mutex_);
    track->registerMediaPacketReceiver(receiver_);
    tracks_.push_back(track);
  }
  void unwatch() {
    std::vector<qovix_refptr<rtc::IRemoteVideoTrack>> tracks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tracks.swap(tracks_);
    }
    for (auto& track : tracks) track->unregisterMediaPacketReceiver(receiver_);
  }

 private:
  rtc::IMediaPacketObserver* const receiver_;
  std::mutex mutex_;
  std::vector<qovix_refptr<rtc::IRemoteVideoTrack>> tracks_;
};

// The bill statistics (uri 125, in report envelopes) the relay got from
// `uid`, read as their table has them, in arrival order.
std::vector<BillReport> billsFrom(const RelayServer& relay, uint32_t uid) {
  std::vector<BillReport> out;
  for (const RelayServer::Received& r : relay.received(rtc::kKemEmbeddedMessageUri)) {
    std::string record;
    BillReport report;
    if (readEmbeddedRecord(r.bytes.data(), r.bytes.size(), &record).empty() &&
        readBillReport(reinterpret_cast<const uint8_t*>(record.data()), record.size(), &report)
            .empty() &&
        report.uid == uid) {
      out.push_back(report);
    }
  }
  return out;
}

std::string describe(const std::vector<BillReport>& bills) {
  std::string text;
  for (const BillReport& b : bills) {
    text += "[up " + std::to_string(b.upstreamWidth) + "x" + std::to_string(b.upstreamHeight) +
            " flags " + std::to_string(b.flags);
    for (const BillReport::Peer& p : b.peers) {
      text += " peer " + std::to_string(p.uid) + " " + std::to_string(p.width) + "x" +
              std::to_string(p.height) + "@" + std::to_string(p.frameRate);
    }
    text += "] ";
  }
  return text;
}

// Both sides push their pattern (6 s at 15 fps) through a custom-frame
// track: encoder node, the call's send stream, the connection's video
// records, the relay, the other connection's video stream manager, its
// call, the decoder node and the remote track's renderer. Each sees the
// other's pattern at its size and quality, and hears of its first decoded
// frame with the sender's uid and size; a channel proxy on the first side
// gives the application that side's local video statistics, and each
// side's bill statistics tell the relay of both streams.
class TwoEngineVideoTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 6 * kVideoFps;

  // The encoder's set-up does not hang on how this machine reports its
  // processor clock.
  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }

  void SetUp() override {
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path(), "m2-video-app", true);
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    video_.reset();
    tones_.reset();
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_m2_video"};
  // Outlives the connections it is registered with.
  SentVideoRecorder sent_video_;
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ToneExchange> tones_;
  std::unique_ptr<VideoExchange> video_;
};

TEST_F(TwoEngineVideoTest, EachSideSeesTheOthersPatternThroughTheRelay) {
  tones_ = std::make_unique<ToneExchange>(service_->service());
  video_ = std::make_unique<VideoExchange>(service_->service());
  ASSERT_EQ(tones_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(video_->prepare(tones_.get(), folder_.path(), kFrames), "");
  ASSERT_EQ(tones_->joinAndPublish(kChannel), "");
  // A channel proxy on the first side's connection, as the engine makes
  // one, hears that side's local user like the engine's would.
  LocalVideoStatsHandler stats_handler;
  std::shared_ptr<rtc::IChannelConnection> channel =
      rtc::wrapChannelConnection(tones_->client(0)->connection());
  ASSERT_TRUE(channel);
  rtc::ILocalUser* user = channel->localUser();
  ASSERT_NE(user, nullptr);
  auto proxy = std::make_unique<rtc::ChannelProxySafe>(rtc::ChannelProxyDeps(), channel,
                                                       &stats_handler, false, true);
  ASSERT_EQ(user->registerLocalUserObserver(proxy.get()), 0);
  ASSERT_EQ(video_->publish(), "");
  video_->run(nullptr, std::chrono::seconds(10));

  // The published track's statistics reached the application as the local
  // video statistics of the broadcaster: its uid, frames encoded, the
  // encoded size and H.264.
  rtc::EventTwelve32 local;
  const bool encoded = stats_handler.waitForEncoded(std::chrono::seconds(10), &local);
  user->unregisterLocalUserObserver(proxy.get());
  proxy.reset();
  ASSERT_TRUE(encoded) << stats_handler.count() << " statistics events, none with frames encoded";
  EXPECT_EQ(local.values[0], tones_->client(0)->uid());
  EXPECT_GT(local.values[8], 0u) << "encoded width";
  EXPECT_GT(local.values[9], 0u) << "encoded height";
  EXPECT_EQ(local.values[11], 2u) << "H.264";

  // The relay carried both directions as video records, each as its table
  // has it.
  EXPECT_GT(servers_.relay().count(rtc::kKemVideoHeaderPacketUri), kFrames);
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
  for (int k = 0; k < 2; ++k) {
    const VideoReceipt r = video_->receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    ASSERT_GT(r.rendered, 0u);
    EXPECT_TRUE(r.sizesRight) << "first frame " << r.width << "x" << r.height;
    // A starved machine lets frames go where a worker falls behind, as it
    // would a camera's: the other side's encoder queue and its track's
    // nodes, and this side's nodes between the decoder and the renderer,
    // each keep two frames waiting and drop the next. Those are not the
    // road's to carry; even then most of the pattern went out and was shown.
    const std::string counts = std::to_string(r.sent) + " sent, " + std::to_string(r.decoded) +
                               " decoded, " + std::to_string(r.rendered) + " rendered, " +
                               std::to_string(r.paired) + " paired of " +
                               std::to_string(r.expected) + " from the first rendered, missing " +
                               (r.missing.empty() ? "none" : r.missing);
    EXPECT_GE(r.sent * 3, r.expected * 2) << counts;
    EXPECT_GE(r.rendered * 3, r.decoded * 2) << counts;
    // Every frame sent after the first key frame reached the decoder, bar
    // a few, and every one the renderer was handed showed its source.
    const size_t sent = std::min(r.expected, r.sent);
    EXPECT_GE(r.decoded * 100, sent * 90) << counts;
    const size_t let_go = r.decoded > r.rendered ? r.decoded - r.rendered : 0;
    EXPECT_GE(r.paired * 100, (sent - std::min(sent, let_go)) * 90) << counts;
    EXPECT_GE(r.averagePsnr, 32.0) << "worst " << r.worstPsnr;
    EXPECT_EQ(r.firstDecodedUid, r.fromUid);
    EXPECT_EQ(r.firstDecodedWidth, kVideoWidth);
    EXPECT_EQ(r.firstDecodedHeight, kVideoHeight);
  }

  // Each side's bill statistics to the relay carry its video status: the
  // published track's size with the local flag (bit 0 clear) and the other
  // side's stream at the size received. They go every 10 s or so, the
  // first soon after the join, which on a loaded machine may come before
  // the first frames; the frame rate they carry is the decoder's at that
  // moment, so it is not asked for here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int k = 0; k < 2; ++k) {
    const uint32_t uid = tones_->client(k)->uid();
    const uint32_t other = tones_->client(1 - k)->uid();
    auto carried = [&] {
      for (const BillReport& b : billsFrom(servers_.relay(), uid)) {
        if (b.upstreamWidth != kVideoWidth || b.upstreamHeight != kVideoHeight ||
            (b.flags & 1) != 0) {
          continue;
        }
        for (const BillReport::Peer& p : b.peers) {
          if (p.uid == other && p.width == kVideoWidth && p.height == kVideoHeight) return true;
        }
      }
      return false;
    };
    bool seen = servers_.relay().waitUntil(carried);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      seen = servers_.relay().waitUntil(carried);
    }
    EXPECT_TRUE(seen) << "uid " << uid << ": " << describe(billsFrom(servers_.relay(), uid));
  }
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
}

// A connection that asks for received packets ("recvType") shows its
// remote video tracks' packets to the media packet receivers registered on
// them: the second side hears the first's video as the first sent it, each
// packet's payload the tail of a video packet the first side's transport
// observer saw leave.
TEST_F(TwoEngineVideoTest, RemoteTrackPacketReceiverHearsTheSendersVideoPackets) {
  constexpr int kShortRun = 2 * kVideoFps;
  tones_ = std::make_unique<ToneExchange>(service_->service());
  tones_->setRecvType(1);
  video_ = std::make_unique<VideoExchange>(service_->service());
  ASSERT_EQ(tones_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(video_->prepare(tones_.get(), folder_.path(), kShortRun), "");
  MediaPacketRecorder heard;
  video_->observePackets(1, &heard);
  ASSERT_EQ(tones_->joinAndPublish(kChannel), "");
  auto* sender = dynamic_cast<rtc::RtcConnectionImpl*>(tones_->client(0)->connection().get());
  ASSERT_NE(sender, nullptr);
  ASSERT_NE(sender->getLocalUser(), nullptr);
  ASSERT_EQ(sender->getLocalUser()->localUser()->registerTransportPacketObserver(&sent_video_), 0);
  ASSERT_EQ(video_->publish(), "");
  video_->run(nullptr, std::chrono::seconds(5));
  const VideoReceipt receipt = video_->receipt(1);
  ASSERT_GT(receipt.rendered, 0u);
  // The pictures themselves were not disturbed by being shown.
  EXPECT_GE(receipt.averagePsnr, 32.0) << "worst " << receipt.worstPsnr;
  video_->stop();

  const std::vector<std::string> sent = sent_video_.sent();
  const std::vector<MediaPacketRecorder::Heard> got = heard.heard();
  // At least one packet a frame; the frames before the first key frame
  // may be missing.
  EXPECT_GE(got.size(), receipt.rendered) << sent.size() << " sent";
  size_t matched = 0;
  size_t bytes = 0;
  for (const MediaPacketRecorder::Heard& h : got) {
    bytes += h.bytes.size();
    EXPECT_EQ(h.options.tag, 0u);
    EXPECT_EQ(h.options.audioLevelIndication, 127);
    for (const std::string& p : sent) {
      if (!h.bytes.empty() && p.size() > h.bytes.size() &&
          p.compare(p.size() - h.bytes.size(), h.bytes.size(), h.bytes) == 0) {
        ++matched;
        break;
      }
    }
  }
  EXPECT_EQ(matched, got.size()) << "of " << got.size() << " heard, " << sent.size() << " sent";
  // The pictures' bytes: far more than a few packets' worth.
  EXPECT_GT(bytes, got.size() * 100);
}

// The application's own media packets: one side publishes a video track
// fed through the media node factory's packet sender, each packet leaves
// as an RTP packet of its own stream, and the other side, whose connection
// asks for received packets, hears them through the remote video track
// that stream makes, byte for byte and in order.
TEST_F(TwoEngineVideoTest, MediaPacketsOfAPacketTrackReachTheRemoteTracksReceiver) {
  tones_ = std::make_unique<ToneExchange>(service_->service());
  tones_->setRecvType(1);
  ASSERT_EQ(tones_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  MediaPacketRecorder heard;
  RemoteTrackPackets watcher(&heard);
  auto* receiver = dynamic_cast<rtc::RtcConnectionImpl*>(tones_->client(1)->connection().get());
  ASSERT_NE(receiver, nullptr);
  rtc::ILocalUser* receiving_user = receiver->getLocalUser()->localUser();
  ASSERT_EQ(receiving_user->registerLocalUserObserver(&watcher), 0);
  ASSERT_EQ(tones_->joinAndPublish(kChannel), "");
  auto* sender = dynamic_cast<rtc::RtcConnectionImpl*>(tones_->client(0)->connection().get());
  ASSERT_NE(sender, nullptr);
  rtc::ILocalUser* sending_user = sender->getLocalUser()->localUser();
  qovix_refptr<rtc::IMediaNodeFactory> factory = service_->service()->getMediaNodeFactory();
  ASSERT_TRUE(factory);
  qovix_refptr<rtc::IMediaPacketSender> packets = factory->createMediaPacketSender();
  ASSERT_TRUE(packets);
  qovix_refptr<rtc::ILocalVideoTrack> track = service_->service()->createCustomVideoTrack(packets);
  ASSERT_TRUE(track);
  ASSERT_EQ(sending_user->publishVideo(track), 0);

  // One packet every 20 ms (the first ones may go before the other side
  // made its track) until 40 were heard, for at most 10 s.
  constexpr size_t kHeard = 40;
  std::vector<std::string> sent;
  media::base::PacketOptions options;
  options.tag = 9;
  for (int i = 0; i < 500 && heard.heard().size() < kHeard; ++i) {
    std::string packet = "media packet " + std::to_string(i) + " ";
    packet.append(static_cast<size_t>(i % 7) * 150, static_cast<char>('a' + i % 26));
    ASSERT_EQ(packets->sendMediaPacket(reinterpret_cast<const uint8_t*>(packet.data()),
                                       packet.size(), options),
              0);
    sent.push_back(packet);
    heard.waitFor(kHeard, std::chrono::milliseconds(20));
  }
  watcher.unwatch();
  EXPECT_EQ(sending_user->unpublishVideo(track), 0);
  receiving_user->unregisterLocalUserObserver(&watcher);

  const std::vector<MediaPacketRecorder::Heard> got = heard.heard();
  ASSERT_GE(got.size(), kHeard) << sent.size() << " sent";
  // Each heard packet is one sent, in the order sent: the first heard
  // picks where the other side came in.
  auto at = std::find(sent.begin(), sent.end(), got.front().bytes);
  ASSERT_NE(at, sent.end()) << got.front().bytes;
  size_t in_order = 0;
  for (const MediaPacketRecorder::Heard& h : got) {
    at = std::find(at, sent.end(), h.bytes);
    if (at == sent.end()) break;
    ++in_order;
    // The options stay with the sender; the stream's packets carry none.
    EXPECT_EQ(h.options.tag, 0u);
    EXPECT_EQ(h.options.audioLevelIndication, 127);
  }
  EXPECT_EQ(in_order, got.size());
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
}

// A control packet one side's application sends to the other's user id
// leaves as video feedback (uri 143) naming that user and reaches the
// other's receiver; one sent to the channel goes as a peer message and
// reaches it too. The relay forwards each as its table has it.
TEST_F(TwoEngineVideoTest, ControlPacketsReachTheUserTheyNameAndTheChannel) {
  tones_ = std::make_unique<ToneExchange>(service_->service());
  ASSERT_EQ(tones_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(tones_->joinAndPublish(kChannel), "");
  rtc::ILocalUser* users[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    auto* connection = dynamic_cast<rtc::RtcConnectionImpl*>(tones_->client(k)->connection().get());
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(connection->getLocalUser(), nullptr);
    users[k] = connection->getLocalUser()->localUser();
    ASSERT_NE(users[k], nullptr);
  }
  ControlPacketRecorder heard;
  ASSERT_EQ(users[1]->registerMediaControlPacketReceiver(&heard), 0);
  rtc::IMediaControlPacketSender* sender = users[0]->getMediaControlPacketSender();
  ASSERT_NE(sender, nullptr);
  const std::string to = std::to_string(tones_->client(1)->uid());

  // The control track goes out once the call is attached, which the join
  // does not wait for: a packet is sent again until one arrives.
  auto send_until_heard = [&](const std::string& packet, bool broadcast,
                              ControlPacketRecorder* by) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
    for (int attempt = 0; attempt < 25; ++attempt) {
      const int sent = broadcast
                           ? sender->sendBroadcastMediaControlPacket(bytes, packet.size())
                           : sender->sendPeerMediaControlPacket(to.c_str(), bytes, packet.size());
      if (sent != 0) return "send answered " + std::to_string(sent);
      if (by->waitFor(packet, std::chrono::milliseconds(400))) return std::string();
    }
    return std::string("never heard");
  };
  const std::string peer_packet = "peer control \x01\x02";
  EXPECT_EQ(send_until_heard(peer_packet, false, &heard), "");
  const std::string broadcast_packet = "channel control \x03";
  EXPECT_EQ(send_until_heard(broadcast_packet, true, &heard), "");
  // Unregistered, a receiver hears nothing more, while one still
  // registered does.
  ControlPacketRecorder still;
  ASSERT_EQ(users[1]->registerMediaControlPacketReceiver(&still), 0);
  EXPECT_EQ(users[1]->unregisterMediaControlPacketReceiver(&heard), 0);
  const std::string later_packet = "later control";
  EXPECT_EQ(send_until_heard(later_packet, true, &still), "");
  EXPECT_EQ(users[1]->unregisterMediaControlPacketReceiver(&still), 0);
  for (const std::string& p : heard.packets()) {
    EXPECT_TRUE(p == peer_packet || p == broadcast_packet) << p;
  }

  // The peer packet crossed as video feedback from the first user about
  // the second, its bytes unchanged at the end.
  const std::vector<RelayServer::Received> feedback =
      servers_.relay().received(rtc::kKemVideoRtcpFeedbackUri);
  ASSERT_FALSE(feedback.empty());
  const std::vector<uint8_t>& first = feedback.front().bytes;
  ASSERT_GE(first.size(), 20u + peer_packet.size());
  auto u32_at = [&first](size_t at) {
    return static_cast<uint32_t>(first[at] | first[at + 1] << 8 | first[at + 2] << 16 |
                                 static_cast<uint32_t>(first[at + 3]) << 24);
  };
  EXPECT_EQ(u32_at(10), tones_->client(0)->uid());
  EXPECT_EQ(u32_at(14), tones_->client(1)->uid());
  EXPECT_EQ(std::string(first.end() - static_cast<std::ptrdiff_t>(peer_packet.size()), first.end()),
            peer_packet);
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
