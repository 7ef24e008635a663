// Two connection audio engines back to back on real media-engine calls and
// device-less cores: what one sends as connection audio records is handed
// to the other as received records, packet by packet, while the other's
// playout is pulled. The tone must come out at its frequency; the send node
// must refuse what it cannot take; nothing plays before nodes start.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/qovix_rtc_opus.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "sek_sdk/src/engine_adapter/audio/audio_frame_decoder_node.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/engine_adapter/base/audio_pcm_input.h"
#include "sek_sdk/src/engine_adapter/engine/audio_stream_stats.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_encoded_frame.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_frame.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/connection_media/connection_video.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = kRate / 100;

// A sent record as the relay client hands it to the receiving connection.
IncomingAudioPacket receivedOf(const ConnectionAudioPacket& sent) {
  AudioPacketRecord record;
  record.uid = sent.uid;
  record.sequence = sent.seq;
  record.codec = sent.codec;
  record.payload = sent.payload;
  return incomingAudioPacketOf(std::move(record));
}
constexpr double kPi = 3.14159265358979323846;

// The connection's audio side, keeping what the send node sends as the
// records a receiver would get (any thread).
class LoopNetwork : public IAudioNetworkConnection {
 public:
  explicit LoopNetwork(uint32_t uid) : uid_(uid) {}
  int ccType() const override { return 3; }
  bool isConnected() const override { return true; }
  int sendAudioPacket(OutgoingAudioPacket&& packet) override {
    ConnectionAudioPacket record;
    record.uid = uid_;
    record.seq = packet.sequenceNumber;
    record.codec = packet.kind;
    record.payload = std::move(packet.payload);
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(std::move(record));
    changed_.notify_all();
    return 0;
  }
  int sendRtcp(std::string&& bytes) override {
    (void)bytes;
    return 0;
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_.size() >= count; });
  }
  std::deque<ConnectionAudioPacket> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<ConnectionAudioPacket> out;
    out.swap(sent_);
    return out;
  }

 private:
  const uint32_t uid_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ConnectionAudioPacket> sent_;
};

// The track bitrate-range events the bus delivers, kept on its worker.
class RangeEvents : public commons::EventHandler<TrackBitrateRangeEvent> {
 public:
  void onEvent(const TrackBitrateRangeEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  // The first event carrying `key`, waited for.
  bool waitFor(uint64_t key, TrackBitrateRangeEvent* found) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const TrackBitrateRangeEvent& event : events_) {
        if (event.splitKey != key) continue;
        *found = event;
        return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TrackBitrateRangeEvent> events_;
};

double shareAt(const std::vector<int16_t>& samples, size_t from, size_t count, double hz) {
  const double c = 2.0 * std::cos(2.0 * kPi * hz / kRate);
  double s1 = 0.0;
  double s2 = 0.0;
  double energy = 0.0;
  for (size_t i = from; i < from + count; ++i) {
    const double x = samples[i];
    energy += x * x;
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (energy <= 0.0) return 0.0;
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (energy * static_cast<double>(count) / 2.0);
}

// An application tap: every frame's samples, in order, and each frame's
// length.
class FrameCollector : public IAudioFrameSink {
 public:
  void onFrame(const webrtc::AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int16_t* data = frame.ReadSamples();
    samples_.insert(samples_.end(), data, data + frame.samples_per_channel_ * frame.num_channels_);
    lengths_.push_back(frame.samples_per_channel_);
  }
  std::vector<int16_t> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  std::vector<size_t> lengths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lengths_;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> samples_;
  std::vector<size_t> lengths_;
};

class ConnectionMediaTest : public ::testing::Test {
 protected:
  std::shared_ptr<ConnectionCallParts> makeParts(int32_t controller_kind = 0) {
    auto parts = std::make_shared<ConnectionCallParts>();
    parts->core = manager_.createAudioEngineCore(false, true, this, false, kRate, 1);
    if (parts->core == nullptr) return nullptr;
    CallCreateParams params;
    params.engineCore = parts->core;
    params.audio = true;
    params.networkControllerKind = controller_kind;
    parts->call = manager_.createCall(params);
    return parts->call != nullptr ? parts : nullptr;
  }
  std::unique_ptr<ConnectionAudioEngine> makeEngine(std::shared_ptr<LoopNetwork> network,
                                                    std::shared_ptr<ConnectionCallParts> parts,
                                                    uint32_t ssrc) {
    ConnectionAudioEngineConfig config;
    config.network = std::move(network);
    config.callParts = [parts = std::move(parts)] { return parts; };
    config.localSsrc = [ssrc] { return ssrc; };
    return std::make_unique<ConnectionAudioEngine>(std::move(config));
  }

  MediaEngineManagerImpl manager_;
};

TEST_F(ConnectionMediaTest, AToneCrossesFromOneEngineToTheOther) {
  const uint32_t ssrc_a = audioSsrcOf(4242, 1001);
  const uint32_t ssrc_b = audioSsrcOf(4242, 1002);
  auto network_a = std::make_shared<LoopNetwork>(1001);
  auto network_b = std::make_shared<LoopNetwork>(1002);
  std::shared_ptr<ConnectionCallParts> parts_a = makeParts();
  std::shared_ptr<ConnectionCallParts> parts_b = makeParts();
  ASSERT_NE(parts_a, nullptr);
  ASSERT_NE(parts_b, nullptr);
  auto a = makeEngine(network_a, parts_a, ssrc_a);
  auto b = makeEngine(network_b, parts_b, ssrc_b);

  // Before its nodes start an engine has nothing to send with or into.
  EXPECT_EQ(a->networkSinkNode(), nullptr);
  EXPECT_EQ(a->pcmInput(), nullptr);
  EXPECT_FALSE(b->deliverPacket(IncomingAudioPacket(), ssrc_a));
  ASSERT_TRUE(a->startNodes());
  ASSERT_TRUE(b->startNodes());
  std::shared_ptr<IAudioPcmInput> input = a->pcmInput();
  ASSERT_NE(input, nullptr);
  // Each published track has an input of its own; without a microphone it
  // sends through the send node as it is pushed (below).
  EXPECT_NE(a->pcmInput(), input);
  IAudioReceiveStreamControl* stream =
      b->processorNode()->createReceiveStream(ssrc_b, ssrc_a, "qovix_avsync_1001", nullptr);
  ASSERT_NE(stream, nullptr);
  stream->start();

  // The connection's own dump points: the PCM the track pushes and the
  // playout pulled (the others lie in the device core, which this engine
  // has not).
  std::unique_ptr<IAudioDump> origin_dump = std::make_unique<MemoryAudioDump>(4 * kRate);
  std::unique_ptr<IAudioDump> played_dump = std::make_unique<MemoryAudioDump>(4 * kRate);
  auto* origin = static_cast<MemoryAudioDump*>(origin_dump.get());
  auto* played_view = static_cast<MemoryAudioDump*>(played_dump.get());
  ASSERT_TRUE(a->dumpSlot("record_origin")->install(&origin_dump).isOk());
  ASSERT_TRUE(b->dumpSlot("play")->install(&played_dump).isOk());
  for (const char* other : {"apm", "enc", "dec", "pre_apm_proc", "playback_mixer", ""}) {
    EXPECT_EQ(a->dumpSlot(other), nullptr) << other;
  }
  for (const char* unknown : {"apm", "mixed", ""}) {
    EXPECT_EQ(a->attachDump(unknown, nullptr), -4) << unknown;
  }
  EXPECT_EQ(a->attachDump("play", nullptr), -2);
  // A second dump at a taken point is refused; the first stays.
  std::unique_ptr<IAudioDump> second = std::make_unique<MemoryAudioDump>(16);
  EXPECT_EQ(a->dumpSlot("record_origin")->install(&second), kErrInvalidState);
  EXPECT_EQ(a->dumpSlot("record_origin")->installedDump(), origin);

  // What the send node refuses, as a table.
  const int16_t one[kBlock] = {};
  struct Refused {
    const int16_t* samples;
    size_t perChannel;
    size_t channels;
    uint32_t rate;
  };
  const Refused refused[] = {{nullptr, kBlock, 1, kRate},
                             {one, 0, 1, kRate},
                             {one, kBlock, 3, kRate},
                             {one, kBlock, 1, 44150},
                             {one, kBlock, 1, 96000}};
  for (const Refused& r : refused) {
    EXPECT_EQ(input->pushPcm(r.samples, r.perChannel, r.channels, r.rate), -2)
        << r.perChannel << " x " << r.channels << " at " << r.rate;
  }

  // The application's taps: what a pushes, what b plays.
  auto recorded_tap = std::make_shared<FrameCollector>();
  auto played_tap = std::make_shared<FrameCollector>();
  a->setFrameTaps(recorded_tap, nullptr);
  b->setFrameTaps(nullptr, played_tap);

  EXPECT_EQ(a->sendVolume(), 0);
  // One second of 1 kHz in uneven pieces: the node cuts 10 ms frames.
  std::vector<int16_t> tone(kRate);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * kPi * 1000.0 * i / kRate));
  }
  for (size_t at = 0; at < tone.size();) {
    const size_t piece = std::min<size_t>(tone.size() - at, 700);
    ASSERT_EQ(input->pushPcm(tone.data() + at, piece, 1, kRate), 0);
    at += piece;
  }
  // Refused pushes left no trace in the dump; the tone is there as pushed.
  EXPECT_EQ(origin->samples(), tone);
  // The recorded tap saw the same second in 10 ms frames.
  EXPECT_EQ(recorded_tap->samples(), tone);
  EXPECT_EQ(recorded_tap->lengths(), std::vector<size_t>(100, kBlock));
  EXPECT_EQ(origin->outputFormat().sampleRate, kRate);
  EXPECT_EQ(origin->outputFormat().channels, 1u);
  // The level of the last piece: its peak, 8000 of 32767, as 0..255.
  EXPECT_EQ(a->sendVolume(), 8000 >> 7);
  // 20 ms per packet: most of the second goes out.
  ASSERT_TRUE(network_a->waitFor(40));
  std::deque<ConnectionAudioPacket> sent = network_a->take();
  // The send node counts a packet once the network took it, on the sending
  // thread: the 40th may be seen before it is counted.
  LocalAudioDetailedStats stats;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_TRUE(a->localStatistics(&stats));
    if (stats.packetsSent >= 40) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(stats.localSsrc, ssrc_a);
  EXPECT_GE(stats.packetsSent, 40);
  EXPECT_GT(stats.bytesSent, 0);

  // One packet in, 20 ms out, as a playout device would pull.
  std::vector<int16_t> played;
  for (const ConnectionAudioPacket& record : sent) {
    EXPECT_TRUE(b->deliverPacket(receivedOf(record), ssrc_a));
    std::vector<int16_t> block(2 * kBlock);
    ASSERT_TRUE(b->pullPlayout(block.data(), block.size()));
    played.insert(played.end(), block.begin(), block.end());
  }
  // Past the jitter buffer's start, the tone and nothing else.
  const size_t window = kRate / 10;
  int tone_windows = 0;
  for (size_t from = kRate / 5; from + window <= played.size(); from += window) {
    if (shareAt(played, from, window, 1000.0) > 0.8) ++tone_windows;
    EXPECT_LT(shareAt(played, from, window, 440.0), 0.05);
  }
  EXPECT_GE(tone_windows, 5);
  EXPECT_EQ(played_view->samples(), played);
  EXPECT_EQ(played_tap->samples(), played);
  EXPECT_EQ(played_tap->lengths(), std::vector<size_t>(played.size() / kBlock, kBlock));
  // Closed taps see nothing more.
  a->setFrameTaps(nullptr, nullptr);
  b->setFrameTaps(nullptr, nullptr);
  std::vector<int16_t> more(kBlock);
  ASSERT_TRUE(b->pullPlayout(more.data(), more.size()));
  EXPECT_EQ(played_tap->samples().size(), played.size());
  b->detachDump("play");
  EXPECT_FALSE(b->dumpSlot("play")->hasDump());

  // The receive stream goes with the nodes; pulling still answers silence.
  b->processorNode()->destroyReceiveStream(stream);
  b->stopNodes();
  std::vector<int16_t> after(kBlock, 1);
  EXPECT_TRUE(b->pullPlayout(after.data(), after.size()));
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == 0; }));
  EXPECT_EQ(input->pushPcm(tone.data(), kBlock, 1, kRate), 0);
  EXPECT_EQ(recorded_tap->samples().size(), tone.size());
  a->stopNodes();
}

// The device's playback mixer as the test sees it: the sources it holds.
class SourceList : public IPlaybackMixer {
 public:
  bool addSource(IAudioMixerSource* source) override {
    sources.push_back(source);
    return true;
  }
  void removeSource(IAudioMixerSource* source) override {
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
  }
  void mix(size_t, webrtc::AudioFrame*) override {}
  std::vector<IAudioMixerSource*> sources;
};

class FrameCount : public IAudioFrameSink {
 public:
  void onFrame(const webrtc::AudioFrame& frame) override {
    samples += frame.samples_per_channel_ * frame.num_channels_;
  }
  size_t samples = 0;
};

// An engine that plays through the device joins its playback mixer while
// its nodes run: the mixer's pulls play the received tone (each stream's
// frames also reaching the stream's own sink) and answer muted silence
// when no stream plays.
TEST_F(ConnectionMediaTest, ReceivedAudioPlaysThroughTheDevicesMixerWhileTheNodesRun) {
  const uint32_t ssrc_a = audioSsrcOf(4242, 1001);
  const uint32_t ssrc_b = audioSsrcOf(4242, 1002);
  auto network_a = std::make_shared<LoopNetwork>(1001);
  std::shared_ptr<ConnectionCallParts> parts_a = makeParts();
  std::shared_ptr<ConnectionCallParts> parts_b = makeParts();
  ASSERT_NE(parts_a, nullptr);
  ASSERT_NE(parts_b, nullptr);
  auto a = makeEngine(network_a, parts_a, ssrc_a);
  auto mixer = std::make_shared<SourceList>();
  ConnectionAudioEngineConfig config;
  config.network = std::make_shared<LoopNetwork>(1002);
  config.callParts = [parts_b] { return parts_b; };
  config.localSsrc = [ssrc_b] { return ssrc_b; };
  config.devicePlayout = [mixer] { return mixer; };
  auto b = std::make_unique<ConnectionAudioEngine>(std::move(config));
  ASSERT_TRUE(a->startNodes());
  ASSERT_TRUE(b->startNodes());
  ASSERT_EQ(mixer->sources.size(), 1u);
  IAudioMixerSource* source = mixer->sources[0];
  webrtc::AudioFrame silence;
  EXPECT_EQ(source->GetAudioFrameWithInfo(kRate, &silence), IAudioMixerSource::kMuted);
  EXPECT_EQ(silence.samples_per_channel_, kBlock);

  IAudioReceiveStreamControl* stream =
      b->processorNode()->createReceiveStream(ssrc_b, ssrc_a, "qovix_avsync_1001", nullptr);
  ASSERT_NE(stream, nullptr);
  FrameCount user;
  stream->setSink(&user);
  stream->start();
  std::vector<int16_t> tone(kRate);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * kPi * 440.0 * i / kRate));
  }
  ASSERT_EQ(a->pcmInput()->pushPcm(tone.data(), tone.size(), 1, kRate), 0);
  ASSERT_TRUE(network_a->waitFor(40));
  std::vector<int16_t> played;
  for (const ConnectionAudioPacket& record : network_a->take()) {
    EXPECT_TRUE(b->deliverPacket(receivedOf(record), ssrc_a));
    for (int k = 0; k < 2; ++k) {
      webrtc::AudioFrame frame;
      EXPECT_EQ(source->GetAudioFrameWithInfo(kRate, &frame), IAudioMixerSource::kNormal);
      ASSERT_EQ(frame.num_channels_, 1u);
      ASSERT_EQ(frame.samples_per_channel_, kBlock);
      played.insert(played.end(), frame.ReadSamples(), frame.ReadSamples() + kBlock);
    }
  }
  EXPECT_EQ(user.samples, played.size());
  int tone_windows = 0;
  const size_t window = kRate / 10;
  for (size_t from = kRate / 5; from + window <= played.size(); from += window) {
    if (shareAt(played, from, window, 440.0) > 0.8) ++tone_windows;
  }
  EXPECT_GE(tone_windows, 5);

  stream->setSink(nullptr);
  b->processorNode()->destroyReceiveStream(stream);
  b->stopNodes();
  EXPECT_TRUE(mixer->sources.empty());
  a->stopNodes();
}

// The nodes' streams are in the process's statistics collector while they
// live, and it reads what they measured; each leaves before it goes.
TEST_F(ConnectionMediaTest, TheProcessCollectorReadsTheStreamsWhileTheyLive) {
  StatsCollectorOptions options;
  options.readers.audioSendStream = readAudioSendStreamStats;
  options.readers.audioReceiveStream = readAudioReceiveStreamStats;
  auto collector = std::make_shared<StatsCollectorImpl>(std::move(options));
  setProcessReportSinks(
      {[collector]() -> std::shared_ptr<StatsCollector> { return collector; }, nullptr});
  struct SinksReset {
    ~SinksReset() { setProcessReportSinks(ProcessReportSinks()); }
  } sinks_reset;
  const StatsCategories& categories = collector->categories();
  const uint32_t ssrc_a = audioSsrcOf(4242, 1001);
  const uint32_t ssrc_b = audioSsrcOf(4242, 1002);
  auto network_a = std::make_shared<LoopNetwork>(1001);
  std::shared_ptr<ConnectionCallParts> parts_a = makeParts();
  std::shared_ptr<ConnectionCallParts> parts_b = makeParts();
  ASSERT_NE(parts_a, nullptr);
  ASSERT_NE(parts_b, nullptr);
  auto a = makeEngine(network_a, parts_a, ssrc_a);
  auto b = makeEngine(std::make_shared<LoopNetwork>(1002), parts_b, ssrc_b);
  ASSERT_TRUE(a->startNodes());
  ASSERT_TRUE(b->startNodes());
  IAudioReceiveStreamControl* stream =
      b->processorNode()->createReceiveStream(ssrc_b, ssrc_a, "qovix_avsync_1001", nullptr);
  ASSERT_NE(stream, nullptr);
  stream->start();
  EXPECT_EQ(categories.audioSendStreams.size(), 2u);
  EXPECT_EQ(categories.audioReceiveStreams.size(), 1u);

  std::vector<int16_t> tone(kRate / 2);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * kPi * 1000.0 * i / kRate));
  }
  for (size_t at = 0; at < tone.size(); at += kBlock) {
    ASSERT_EQ(a->pcmInput()->pushPcm(tone.data() + at, kBlock, 1, kRate), 0);
  }
  ASSERT_TRUE(network_a->waitFor(20));
  const std::deque<ConnectionAudioPacket> sent = network_a->take();
  for (const ConnectionAudioPacket& record : sent) {
    EXPECT_TRUE(b->deliverPacket(receivedOf(record), ssrc_a));
    std::vector<int16_t> block(2 * kBlock);
    ASSERT_TRUE(b->pullPlayout(block.data(), block.size()));
  }

  collector->collectSnapshot();
  bool found_send = false;
  for (const auto& pair : categories.audioSendStreams.results()) {
    if (pair.current.localSsrc != ssrc_a) continue;
    found_send = true;
    EXPECT_GE(pair.current.packetsSent, 20);
    EXPECT_GT(pair.current.bytesSent, 0);
    EXPECT_FALSE(pair.current.codecName.empty());
    EXPECT_EQ(pair.previous.bytesSent, 0);  // paired with the starting record
  }
  EXPECT_TRUE(found_send);
  const auto received = categories.audioReceiveStreams.results();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].current.remoteSsrc, ssrc_a);
  EXPECT_GT(received[0].current.packetsReceived, 0);
  EXPECT_GT(received[0].current.bytesReceived, 0);

  b->processorNode()->destroyReceiveStream(stream);
  EXPECT_EQ(categories.audioReceiveStreams.size(), 0u);
  b->stopNodes();
  a->stopNodes();
  EXPECT_EQ(categories.audioSendStreams.size(), 0u);
}

// One second of a 1 kHz tone in 20 ms Opus frames (48 kHz mono), as an
// application would encode it.
std::vector<std::vector<uint8_t>> opusTone() {
  constexpr size_t kFrame = 2 * kBlock;
  std::vector<std::vector<uint8_t>> frames;
  webrtc::QovixRtcOpusEncInst* encoder = nullptr;
  if (webrtc::QovixRtcOpus_EncoderCreate(&encoder, kRate, 1, 1) != 0) return frames;
  std::vector<int16_t> pcm(kFrame);
  for (size_t f = 0; f < kRate / kFrame; ++f) {
    for (size_t i = 0; i < kFrame; ++i) {
      const size_t n = f * kFrame + i;
      pcm[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * kPi * 1000.0 * n / kRate));
    }
    std::vector<uint8_t> packet(1500);
    const int bytes =
        webrtc::QovixRtcOpus_Encode(encoder, pcm.data(), kFrame, packet.size(), packet.data());
    if (bytes <= 1) break;
    packet.resize(static_cast<size_t>(bytes));
    frames.push_back(std::move(packet));
  }
  webrtc::QovixRtcOpus_EncoderFree(encoder);
  return frames;
}

// An application's own Opus frames, pushed through a track that publishing
// bound to one engine, play out of the other engine as the tone they were
// encoded from: passed on as they are (the encoded-frame track), or decoded
// and sent as PCM, encoded again by the send stream (the frame track).
TEST_F(ConnectionMediaTest, EncodedFramesOfATrackPlayOutOnTheFarSide) {
  // The tracks' major worker, for the whole case.
  struct Utilities {
    Utilities() { commons::initUtilities(); }
    ~Utilities() { commons::uninitUtilities(); }
  } utilities;
  const std::vector<std::vector<uint8_t>> frames = opusTone();
  ASSERT_EQ(frames.size(), 50u);
  EncodedAudioFrameInfo info;
  info.codec = kAudioCodecOpus;
  info.sampleRateHz = kRate;
  info.samplesPerChannel = static_cast<int>(2 * kBlock);
  info.numberOfChannels = 1;

  struct Kind {
    const char* name;
    bool decoded;
  };
  for (const Kind kind : {Kind{"passed on", false}, Kind{"decoded", true}}) {
    SCOPED_TRACE(kind.name);
    const uint32_t ssrc_a = audioSsrcOf(4242, 1001);
    auto network_a = std::make_shared<LoopNetwork>(1001);
    auto network_b = std::make_shared<LoopNetwork>(1002);
    std::shared_ptr<ConnectionCallParts> parts_a = makeParts();
    std::shared_ptr<ConnectionCallParts> parts_b = makeParts();
    ASSERT_NE(parts_a, nullptr);
    ASSERT_NE(parts_b, nullptr);
    auto a = makeEngine(network_a, parts_a, ssrc_a);
    auto b = makeEngine(network_b, parts_b, audioSsrcOf(4242, 1002));
    EXPECT_EQ(a->makeEncodedFrameInput(), nullptr);
    ASSERT_TRUE(a->startNodes());
    ASSERT_TRUE(b->startNodes());
    IAudioReceiveStreamControl* stream = b->processorNode()->createReceiveStream(
        audioSsrcOf(4242, 1002), ssrc_a, "qovix_avsync_1001", nullptr);
    ASSERT_NE(stream, nullptr);
    stream->start();

    qovix_refptr<AudioEncodedFrameSenderImpl> sender(
        new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>());
    qovix_refptr<ILocalAudioTrackEx> track;
    if (kind.decoded) {
      track = new ::rtc::RefCountedObject<LocalAudioTrackFrameImpl>(
          nullptr, sender, makeAudioFrameDecoder(webrtc::CreateBuiltinAudioDecoderFactory()));
    } else {
      track = new ::rtc::RefCountedObject<LocalAudioTrackEncodedFrameImpl>(sender);
    }
    track->setEnabled(true);
    // As the audio stream manager publishes it.
    track->attach(nullptr, a->networkSinkNode(), ssrc_a);
    track->takeEngineInput(a.get());

    for (const std::vector<uint8_t>& frame : frames) {
      ASSERT_TRUE(sender->sendEncodedAudioFrame(frame.data(), frame.size(), info));
    }
    // Passed on, every frame is one record at once; decoded, the send
    // stream packs 20 ms per record on its own time.
    ASSERT_TRUE(network_a->waitFor(kind.decoded ? 40 : frames.size()));
    std::deque<ConnectionAudioPacket> sent = network_a->take();
    if (!kind.decoded) {
      EXPECT_EQ(sent.size(), frames.size());
    }
    std::vector<int16_t> played;
    for (const ConnectionAudioPacket& record : sent) {
      EXPECT_EQ(record.codec, audioPayloadTypeForCodec(kAudioCodecOpus, kRate, 1));
      EXPECT_TRUE(b->deliverPacket(receivedOf(record), ssrc_a));
      std::vector<int16_t> block(2 * kBlock);
      ASSERT_TRUE(b->pullPlayout(block.data(), block.size()));
      played.insert(played.end(), block.begin(), block.end());
    }
    const size_t window = kRate / 10;
    int tone_windows = 0;
    for (size_t from = kRate / 5; from + window <= played.size(); from += window) {
      if (shareAt(played, from, window, 1000.0) > 0.8) ++tone_windows;
      EXPECT_LT(shareAt(played, from, window, 440.0), 0.05);
    }
    EXPECT_GE(tone_windows, 5);

    // Unpublished, the track sends nothing more (passed on, nothing can be
    // under way).
    track->detach(ILocalAudioTrackEx::UNPUBLISH);
    if (!kind.decoded) {
      for (const std::vector<uint8_t>& frame : frames) {
        EXPECT_TRUE(sender->sendEncodedAudioFrame(frame.data(), frame.size(), info));
      }
      EXPECT_TRUE(network_a->take().empty());
    }

    b->processorNode()->destroyReceiveStream(stream);
    track = nullptr;
    b->stopNodes();
    a->stopNodes();
  }
}

// The local statistics report what the send stream really sends: the
// profile chooses the codec row, and nothing is known before the nodes run.
TEST_F(ConnectionMediaTest, SendFormatIsTheSendStreamsCodec) {
  struct Case {
    int32_t profile;
    int32_t channels;
    int32_t rate;
    int32_t payloadType;
  };
  const Case cases[] = {{0, 1, 48000, 122}, {3, 2, 48000, 122}, {5, 2, 48000, 122}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    std::shared_ptr<ConnectionCallParts> parts = makeParts();
    ASSERT_NE(parts, nullptr);
    auto engine = makeEngine(std::make_shared<LoopNetwork>(1001), parts, audioSsrcOf(1, 1001));
    int32_t channels = -1, rate = -1, payload_type = -1;
    engine->applyAudioProfile(c.profile);
    engine->sendFormat(&channels, &rate, &payload_type);
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(payload_type, 0);
    ASSERT_TRUE(engine->startNodes());
    engine->sendFormat(&channels, &rate, &payload_type);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(payload_type, c.payloadType);
    engine->stopNodes();
    engine->sendFormat(&channels, &rate, &payload_type);
    EXPECT_EQ(payload_type, 0);
  }
}

// Keeps the RTP packets a receive stream hands its observer.
class PacketLog : public IReceivedPacketObserver {
 public:
  void onReceivedPacket(const uint8_t* packet, size_t length, uint8_t kind) override {
    std::lock_guard<std::mutex> lock(mutex);
    packets.emplace_back(reinterpret_cast<const char*>(packet), length);
    kinds.push_back(kind);
  }
  std::mutex mutex;
  std::vector<std::string> packets;  // GUARDED_BY(mutex)
  std::vector<uint8_t> kinds;        // GUARDED_BY(mutex)
};

// A receive stream with a packet observer hands it each RTP packet whole,
// in place of its decoder; without one it decodes again.
TEST_F(ConnectionMediaTest, APacketObserverTakesTheStreamsPacketsInPlaceOfTheDecoder) {
  const uint32_t ssrc_a = audioSsrcOf(4242, 1001);
  auto network_a = std::make_shared<LoopNetwork>(1001);
  auto a = makeEngine(network_a, makeParts(), ssrc_a);
  auto b = makeEngine(std::make_shared<LoopNetwork>(1002), makeParts(), audioSsrcOf(4242, 1002));
  ASSERT_TRUE(a->startNodes());
  ASSERT_TRUE(b->startNodes());
  IAudioReceiveStreamControl* stream =
      b->processorNode()->createReceiveStream(audioSsrcOf(4242, 1002), ssrc_a, "g", nullptr);
  ASSERT_NE(stream, nullptr);
  stream->start();
  std::vector<int16_t> tone(kRate / 2);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * kPi * 1000.0 * i / kRate));
  }
  ASSERT_EQ(a->pcmInput()->pushPcm(tone.data(), tone.size(), 1, kRate), 0);
  ASSERT_TRUE(network_a->waitFor(20));
  std::deque<ConnectionAudioPacket> sent = network_a->take();
  const auto deliver = [&](size_t from, size_t to) {
    std::vector<int16_t> played;
    for (size_t k = from; k < to && k < sent.size(); ++k) {
      EXPECT_TRUE(b->deliverPacket(receivedOf(sent[k]), ssrc_a));
      std::vector<int16_t> block(2 * kBlock);
      EXPECT_TRUE(b->pullPlayout(block.data(), block.size()));
      played.insert(played.end(), block.begin(), block.end());
    }
    return played;
  };
  PacketLog log;
  stream->setPacketObserver(&log);
  const std::vector<int16_t> taken = deliver(0, 10);
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_EQ(log.packets.size(), 10u);
    for (const std::string& packet : log.packets) {
      // RTP of a's stream: version 2, payload type 122, a's SSRC.
      ASSERT_GE(packet.size(), 12u);
      EXPECT_EQ(static_cast<uint8_t>(packet[0]) >> 6, 2);
      EXPECT_EQ(static_cast<uint8_t>(packet[1]) & 0x7F, 122);
      const uint32_t ssrc = static_cast<uint32_t>(static_cast<uint8_t>(packet[8])) << 24 |
                            static_cast<uint32_t>(static_cast<uint8_t>(packet[9])) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(packet[10])) << 8 |
                            static_cast<uint8_t>(packet[11]);
      EXPECT_EQ(ssrc, ssrc_a);
    }
  }
  EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](int16_t x) { return x == 0; }));
  stream->setPacketObserver(nullptr);
  const std::vector<int16_t> decoded = deliver(10, sent.size());
  EXPECT_TRUE(std::any_of(decoded.begin(), decoded.end(), [](int16_t x) { return x != 0; }));
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.packets.size(), 10u);
}

// A profile set while the stream sends takes effect with the next attach
// (the stream is made again for it), and the call's split gives audio the
// profile's bitrate from then on.
TEST_F(ConnectionMediaTest, AttachSendsWithTheProfileAndTheSplitGivesItsBitrate) {
  std::shared_ptr<ConnectionCallParts> parts = makeParts();
  ASSERT_NE(parts, nullptr);
  parts->majorSplit = std::make_shared<MajorVideoTrackBitrateStrategy>();
  auto engine = makeEngine(std::make_shared<LoopNetwork>(1001), parts, audioSsrcOf(1, 1001));
  ASSERT_TRUE(engine->startNodes());
  const webrtc::BitrateTrackConfig audio(10000, 200000, true, kAudioTrackId);
  const auto audioShare = [&] {
    return parts->majorSplit->AllocateBitrates(1000000, {&audio}).at(0);
  };
  EXPECT_EQ(audioShare(), 64000u);
  const struct {
    int32_t profile;
    int32_t channels;
    uint32_t bitrate;
  } kCases[] = {{4, 1, 96000}, {5, 2, 128000}, {0, 1, 64000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile);
    engine->applyAudioProfile(c.profile);
    EXPECT_EQ(audioShare(), c.bitrate);
    engine->attachTxMixer();
    int32_t channels = -1, rate = -1, payload_type = -1;
    engine->sendFormat(&channels, &rate, &payload_type);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(payload_type, 122);
  }
  engine->stopNodes();
}

TEST(ConnectionAudioRecordTest, ReceivedRecordsBecomeEnginePackets) {
  struct Case {
    uint16_t seq;
    uint8_t codec;
    size_t bytes;
    uint16_t sendTime;
  };
  const Case cases[] = {{0, 120, 10, 0}, {7, 120, 3, 1234}, {65535, 120, 200, 65535}, {9, 0, 1, 9}};
  for (const Case& c : cases) {
    AudioPacketRecord record;
    record.uid = 77;
    record.sequence = c.seq;
    record.codec = c.codec;
    record.timestamp = c.sendTime;
    const std::string bytes(c.bytes, '\x27');
    record.payload = bytes;
    const char* held = record.payload.data();
    const IncomingAudioPacket packet = incomingAudioPacketOf(std::move(record));
    EXPECT_EQ(packet.uid, 77u);
    EXPECT_EQ(packet.sequenceNumber, c.seq);
    EXPECT_EQ(packet.payloadType, c.codec);
    EXPECT_EQ(packet.payloadLength, c.bytes);
    // The sender's send time is the sync clock the call's sync group reads.
    EXPECT_EQ(packet.syncTime, c.sendTime);
    EXPECT_EQ(packet.payload, bytes);
    // The bytes are handed on, not copied (a short payload lives inside its
    // string, so only a long one keeps its address).
    if (c.bytes >= 64) {
      EXPECT_EQ(packet.payload.data(), held);
    }
    // One frame interval of the codec per sequence number.
    EXPECT_EQ(packet.timestamp, static_cast<uint32_t>(c.seq) *
                                    static_cast<uint32_t>(std::max(0, samplesPerPacket(c.codec))));
  }
}

TEST(ConnectionBitrateSplitTest, APerTrackSplitAnnouncesItsTracksRangeOnTheEventBus) {
  ::qovix::testing::TestWorker worker("range-events");
  const std::shared_ptr<commons::EventBus> previous_bus = commons::processEventBus();
  auto bus = std::make_shared<commons::EventBus>();
  commons::setProcessEventBus(bus);
  auto events = std::make_shared<RangeEvents>();
  bus->subscribe(commons::kEventTrackBitrateRange, events, worker.shared());

  const uint64_t key = 0x51ab;
  std::unique_ptr<webrtc::BitrateAllocationStrategy> split = makeBitrateSplit(
      true, {"audio_stream_track_id", "video_major_stream_track_id", "video_minor_stream_track_id"},
      key);
  ASSERT_NE(split, nullptr);
  const webrtc::BitrateTrackConfig audio(16000, 64000, true, "audio_stream_track_id");
  const webrtc::BitrateTrackConfig video(150000, 1500000, true, "video_major_stream_track_id");
  const webrtc::BitrateTrackConfig other(1000, 2000, true, "someone_elses_track");
  EXPECT_EQ(split->AllocateBitrates(1000000, {&audio, &video, &other}).size(), 2u);
  // Unchanged ranges announce nothing new.
  split->AllocateBitrates(800000, {&audio, &video, &other});
  worker.shared()->flushTasks(QOVIX_FROM_HERE);

  // The sums over every track, in kbit/s, under the key the local user
  // knows the split by.
  TrackBitrateRangeEvent event;
  ASSERT_TRUE(events->waitFor(key, &event));
  EXPECT_EQ(event.minKbps, 167);
  EXPECT_EQ(event.maxKbps, 1566);
  EXPECT_EQ(events->count(), 1u);

  // The default split announces nothing.
  std::unique_ptr<webrtc::BitrateAllocationStrategy> plain = makeBitrateSplit(false, {}, key + 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->AllocateBitrates(1000000, {&audio, &video}).size(), 2u);
  worker.shared()->flushTasks(QOVIX_FROM_HERE);
  EXPECT_EQ(events->count(), 1u);
  commons::setProcessEventBus(previous_bus);
}

// The call's rate observer hands the major stream's encoder target to the
// connection as an int: a target past what an int holds stays at its largest
// value instead of turning negative (which the connection would drop).
TEST(ConnectionRateRelayTest, EncoderTargetsReachTheConnectionAsInts) {
  std::vector<int> heard;
  ConnectionRateRelay relay([&heard](const int* bps) { heard.push_back(*bps); });
  for (uint32_t bps : {800000u, 0u, 0x80000000u, 0xFFFFFFFFu}) relay.OnMajorStreamStatistic(&bps);
  relay.OnMajorStreamStatistic(nullptr);
  EXPECT_EQ(heard, (std::vector<int>{800000, 0, INT32_MAX, INT32_MAX}));
}

// A send stream's share of its call's rate as the allocator hands it out,
// with the loss it is told (the controller's thread).
class RateShare : public webrtc::BitrateAllocatorObserver {
 public:
  struct Share {
    uint32_t bps;
    uint8_t loss;
  };
  uint32_t OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t,
                            int64_t) override {
    changed_.update([&] { shares_.push_back({bitrate_bps, fraction_loss}); });
    return 0;
  }
  // Waits for the first share that `pick` accepts and takes it and every
  // share before it (`before`: those it passed over).
  template <typename Pick>
  bool next(Pick pick, Share* share, std::vector<uint32_t>* before) {
    return changed_.waitUntil([&] {
      for (size_t i = 0; i < shares_.size(); ++i) {
        if (!pick(shares_[i])) continue;
        *share = shares_[i];
        for (size_t j = 0; j < i; ++j) before->push_back(shares_[j].bps);
        shares_.erase(shares_.begin(), shares_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return true;
      }
      return false;
    });
  }

 private:
  ::qovix::testing::Notifier changed_;
  std::vector<Share> shares_;
};

// The transport's estimate becomes the send rate the call splits over its
// streams under the fixed-rate controller, its loss fraction the loss they
// are told; an estimate of 0 or less never reaches them (the controller
// would have set its floor), and a loss outside 0..1 is kept to it.
TEST_F(ConnectionMediaTest, TheTransportsEstimateIsTheSendRateOfTheCallsStreams) {
  // Declared first: it outlives the call that points at it.
  RateShare stream;
  std::shared_ptr<ConnectionCallParts> parts =
      makeParts(MediaEngineManagerImpl::kFixedRateController);
  ASSERT_NE(parts, nullptr);
  // The call's network is up while it has a send stream; the audio send
  // stream takes its part of the rate beside the test's stream.
  auto engine = makeEngine(std::make_shared<LoopNetwork>(1001), parts, audioSsrcOf(4242, 1001));
  ASSERT_TRUE(engine->startNodes());
  webrtc::Call* call = parts->call.get();
  webrtc::StreamAllocationConfig limits;
  limits.min_bitrate_bps = 30000;
  limits.max_bitrate_bps = 10000000;
  call->bitrate_allocator()->AddObserver(&stream, limits);

  RateShare::Share share{};
  std::vector<uint32_t> before;
  applyNetworkEstimate(call, 700000, 0.1f);
  // Only an estimate carries a loss; the start rate comes without.
  ASSERT_TRUE(stream.next([](const RateShare::Share& s) { return s.loss == 25; }, &share, &before));
  ASSERT_LT(share.bps, 700000u);
  const uint32_t audio = 700000 - share.bps;
  EXPECT_LE(audio, 200000u) << "the rest of the estimate is the test stream's";

  // Each later estimate moves the test stream's share by as much; one past
  // what 32 bits hold is held at their largest value, not wrapped (which
  // would have given 500 kbit/s).
  struct Case {
    int64_t bps;
    float loss;
    uint32_t minShare;
    uint32_t maxShare;
    uint8_t loss255;
  };
  const Case cases[] = {{600000, 3.0f, 600000 - audio, 600000 - audio, 255},
                        {650000, std::nanf(""), 650000 - audio, 650000 - audio, 0},
                        {(int64_t{1} << 32) + 500000, 0.2f, 5000000, UINT32_MAX, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    before.clear();
    // Nothing from estimates of 0 or less, nor without a call.
    applyNetworkEstimate(call, 0, 0.5f);
    applyNetworkEstimate(call, -20, 0.5f);
    applyNetworkEstimate(nullptr, 900000, 0.0f);
    applyNetworkEstimate(call, c.bps, c.loss);
    ASSERT_TRUE(stream.next(
        [&](const RateShare::Share& s) {
          return s.bps >= c.minShare && s.bps <= c.maxShare && s.loss == c.loss255;
        },
        &share, &before));
    EXPECT_EQ(before, std::vector<uint32_t>{}) << "no share between two estimates";
  }
  call->bitrate_allocator()->RemoveObserver(&stream);
  engine->stopNodes();
}

// The connection's video network, keeping the RTCP records the sink hands
// it instead of queueing them (any thread).
class RtcpRecordingNetwork : public ConnectionVideoNetwork {
 public:
  using ConnectionVideoNetwork::ConnectionVideoNetwork;
  int sendRtcpPacket(RtcpPacketRecord&& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(packet.payload));
    return 0;
  }
  std::vector<std::string> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> records_;
};

// The congestion-control type the connection's audio and video networks give
// their nodes is the one its channel profile maps to (the encoder node's
// send stream asks for that type's extensions from the same network): a
// video sender report leaves through the connection unless the type carries
// no feedback (3). Without a connection: no feedback.
TEST(ConnectionCcTypeTest, TheChannelProfileDecidesWhatTheNetworksCarry) {
  webrtc::rtcp::SenderReport report;
  report.SetSenderSsrc(0x1234);
  report.SetPacketCount(3);
  const ::rtc::Buffer bytes = report.Build();
  const std::string sent(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  commons::initUtilities();
  {
    base::QovixServiceConfigEx service_config;
    base::BaseContext base_context(nullptr, service_config, nullptr);
    struct Case {
      int32_t profile;
      int ccType;
    };
    const Case cases[] = {{1, 0}, {3, 2}, {4, 2}, {5, 3}, {0, 0}};
    conn_id_t id = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.profile);
      RtcConnectionImpl connection(&base_context, id++, 1, ConnectionServices());
      RtcConnectionConfigurationEx config;
      config.channelProfile = c.profile;
      ASSERT_EQ(connection.initializeEx(base::QovixServiceConfiguration(), config), 0);
      EXPECT_EQ(makeAudioNetworkConnection(&connection)->ccType(), c.ccType);
      RtcpRecordingNetwork network(&connection);
      EXPECT_EQ(network.ccType(), c.ccType);
      VideoNodeNetworkSink sink(&network);
      ASSERT_TRUE(sink.SendRtcp(bytes.data(), bytes.size()));
      EXPECT_EQ(network.records(),
                c.ccType == 3 ? std::vector<std::string>{} : std::vector<std::string>{sent});
    }
  }
  commons::uninitUtilities();
  EXPECT_EQ(ConnectionVideoNetwork(nullptr).ccType(), 3);
  EXPECT_EQ(makeAudioNetworkConnection(nullptr)->ccType(), 3);
}

// A received video record reaches the video stream manager as an RTP packet
// of its sender, routed as the call's own H.264 (not the generic format),
// delivered as a key-frame or a delta packet as the record says.
TEST(ConnectionVideoRecordTest, ReceivedRecordsAreRoutedAsTheirSendersH264) {
  // RTP version 2, payload type 107, sequence 1, timestamp 0, SSRC 0x01020304.
  const std::string rtp("\x80\x6b\x00\x01\x00\x00\x00\x00\x01\x02\x03\x04\x65\x88", 14);
  struct Case {
    uint8_t deltaFlag;
    uint8_t flags;
    int deliveryKind;
  };
  const Case cases[] = {{0, 0x04, 3}, {1, 0x00, 4}, {1, 0x41, 4}};
  for (const Case& c : cases) {
    ConnectionVideoPacket record;
    record.uid = 1002;
    record.deltaFlag = c.deltaFlag;
    record.flags = c.flags;
    record.payload = rtp;
    const ReceivedVideoPacket packet = receivedVideoPacketOf(record);
    EXPECT_EQ(packet.uid, 1002u);
    EXPECT_EQ(packet.payload, rtp);
    EXPECT_EQ(deliveryKindOf(packet.kind), c.deliveryKind);
    VideoPacketInfo info;
    ASSERT_EQ(parseVideoPacketHeader(packet, &info), kVideoPacketOk);
    EXPECT_EQ(info.ssrc, 0x01020304u);
    EXPECT_EQ(info.payloadType, 107);
    EXPECT_FALSE(info.genericFormat);
    EXPECT_EQ(info.flag6, (c.flags & 0x40) != 0);
  }
}

// A received record of a frame-FEC group keeps its descriptor on the way
// into the video stream manager: the frame number, the group size (the
// frame's packet count), the packet's index and the FEC word, whose mode
// and parity count the manager reads back.
TEST(ConnectionVideoRecordTest, FrameFecDescriptorIsKept) {
  const std::string rtp("\x80\x6b\x00\x02\x00\x00\x00\x00\x01\x02\x03\x04\x65\x88", 14);
  struct Case {
    const char* name;
    uint32_t frameNumber;
    uint16_t packetsInFrame;
    uint16_t packetIndex;
    uint32_t fecWord;
    uint16_t headerByte;
    int32_t mode;
    int32_t parity;
  };
  const Case cases[] = {
      {"data packet", 9001, 6, 0, 0x0210, 0, 2, 2},
      {"last parity packet", 9001, 6, 5, 0x0210, 5, 2, 2},
      {"largest group", 7, 255, 254, 0x3310, 254, 2, 0x33},
      // Every packet's index places it in its frame: all 16 bits are kept.
      {"unprotected, index past a byte", 12, 300, 299, 0, 299, 0, 0},
  };
  for (const Case& c : cases) {
    ConnectionVideoPacket record;
    record.uid = 1003;
    record.payload = rtp;
    record.frameNumber = c.frameNumber;
    record.packetsInFrame = c.packetsInFrame;
    record.packetIndex = c.packetIndex;
    record.fecWord = c.fecWord;
    const ReceivedVideoPacket packet = receivedVideoPacketOf(record);
    EXPECT_EQ(packet.headerWord, c.frameNumber) << c.name;
    EXPECT_EQ(packet.headerShort, c.packetsInFrame) << c.name;
    EXPECT_EQ(packet.headerByte, c.headerByte) << c.name;
    EXPECT_EQ(packet.extension, c.fecWord) << c.name;
    VideoPacketInfo info;
    ASSERT_EQ(parseVideoPacketHeader(packet, &info), kVideoPacketOk) << c.name;
    EXPECT_EQ(info.extensionLayer, c.mode) << c.name;
    EXPECT_EQ(info.extensionValue, c.parity) << c.name;
  }
}

// The receive port's record goes into the manager's packet without a copy
// of its payload, read as the copying form reads it.
TEST(ConnectionVideoRecordTest, TakenRecordsKeepTheirPayloadsStorage) {
  ConnectionVideoPacket record;
  record.uid = 1004;
  record.deltaFlag = 1;
  record.flags = 0x41;
  record.frameNumber = 77;
  record.packetsInFrame = 4;
  record.packetIndex = 3;
  record.fecWord = 0x0210;
  record.sentTime = 0x12345;
  record.payload =
      std::string("\x80\x6b\x00\x03\x00\x00\x00\x00\x01\x02\x03\x04", 12) + std::string(1100, 'p');
  const ReceivedVideoPacket copied = receivedVideoPacketOf(record);
  const char* storage = record.payload.data();
  const ReceivedVideoPacket taken = receivedVideoPacketOf(std::move(record));
  EXPECT_EQ(taken.payload.data(), storage);
  EXPECT_EQ(taken.payload, copied.payload);
  EXPECT_EQ(taken.uid, copied.uid);
  EXPECT_EQ(taken.kind, copied.kind);
  EXPECT_EQ(taken.flags, copied.flags);
  EXPECT_EQ(taken.headerWord, copied.headerWord);
  EXPECT_EQ(taken.headerShort, copied.headerShort);
  EXPECT_EQ(taken.headerByte, copied.headerByte);
  EXPECT_EQ(taken.extension, copied.extension);
  EXPECT_EQ(taken.version, copied.version);
  EXPECT_EQ(taken.codecType, copied.codecType);
  EXPECT_EQ(taken.syncStamp, 0x2345);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
