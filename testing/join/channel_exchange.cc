#include "testing/join/channel_exchange.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <utility>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/utilities_context.h"
#include "testing/audio/segmental_snr.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace testing {

namespace {

constexpr size_t kBlock = kToneRate / 100;  // 10 ms
constexpr double kAmplitude = 8000.0;
constexpr double kPi = 3.14159265358979323846;
// The format each user's playout is pulled in.
constexpr uint32_t kHeardRate = kToneRate;
constexpr size_t kWindow = kHeardRate / 10;  // 100 ms
// A tone counts as heard in a window at about the level it was sent.
constexpr double kLevelLow = 0.5;
constexpr double kLevelHigh = 1.5;
// The mixed playout of every other user stays below full scale.
constexpr double kMixPeak = 26000.0;
// The corner block that names the sender: its grey level, read from the
// middle of the block (the edges blur with the picture beside it).
constexpr int kMarkerSize = 32;
constexpr int kMarkerInner = 16;
constexpr int kMarkerBase = 40;
constexpr int kMarkerStep = 12;
constexpr double kMarkerTolerance = 5.0;
// The RTP clock's step between two frames at 1 fps.
constexpr uint32_t kRtpRate = 90000;

int runOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return task();
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -1;
}

int markerLevel(size_t index) { return kMarkerBase + kMarkerStep * static_cast<int>(index); }

// The index whose level the corner of `y` holds, or -1.
int readMarker(const uint8_t* y, int stride) {
  const int from = (kMarkerSize - kMarkerInner) / 2;
  double sum = 0;
  for (int row = from; row < from + kMarkerInner; ++row) {
    for (int col = from; col < from + kMarkerInner; ++col) sum += y[row * stride + col];
  }
  const double mean = sum / (kMarkerInner * kMarkerInner);
  const long index = std::lround((mean - kMarkerBase) / kMarkerStep);
  if (index < 0 || index >= static_cast<long>(ChannelExchange::kMaxUsers)) return -1;
  if (std::fabs(mean - markerLevel(static_cast<size_t>(index))) > kMarkerTolerance) return -1;
  return static_cast<int>(index);
}

// The renderer on one remote video track: counts what it renders, and
// whether the corner names the track's owner. Frames arrive on the track's
// renderer worker.
class PairSink : public rtc::IVideoSinkBase {
 public:
  PairSink(uint32_t owner, int owner_index, bool count_only)
      : owner_(owner), owner_index_(owner_index), count_only_(count_only) {}

  int onFrame(const media::base::VideoFrame& frame) override {
    (void)frame;
    return 0;
  }
  bool wantsPlainFrames() override { return false; }
  int onEngineFrame(const webrtc::VideoFrame& frame) override {
    ::rtc::scoped_refptr<webrtc::I420BufferInterface> buffer = frame.video_frame_buffer()->ToI420();
    if (buffer == nullptr) return -1;
    const bool size_right = buffer->width() == kVideoWidth && buffer->height() == kVideoHeight;
    const bool marked = !count_only_ && size_right &&
                        readMarker(buffer->DataY(), buffer->StrideY()) == owner_index_;
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    if (marked) ++marked_;
    if (!size_right) sizes_right_ = false;
    return 0;
  }

  uint32_t owner() const { return owner_; }
  void read(ChannelPair* pair) {
    std::lock_guard<std::mutex> lock(mutex_);
    pair->frames += frames_;
    pair->markedFrames += marked_;
    pair->sizesRight = pair->sizesRight && sizes_right_;
  }

 private:
  const uint32_t owner_;
  const int owner_index_;
  const bool count_only_;
  std::mutex mutex_;
  size_t frames_ = 0;
  size_t marked_ = 0;
  bool sizes_right_ = true;
};

}  // namespace

std::vector<ChannelUser> channelUsers(size_t count, uint32_t first_uid) {
  std::vector<ChannelUser> users;
  for (size_t k = 0; k < count; ++k) {
    // A tone each, far apart for a 100 ms window (10 Hz): what is heard
    // from a user tells whose stream it is.
    users.push_back({first_uid + static_cast<uint32_t>(k), 310.0 + 160.0 * static_cast<double>(k)});
  }
  return users;
}

struct ChannelExchange::User : public rtc::ILocalUserObserver {
  // What this user heard of one other in its playout.
  struct Heard {
    double toneHz = 0;
    uint64_t frames = 0;
    uint64_t windows = 0;
    double level = 0;
  };

  ChannelUser who;
  size_t index = 0;
  bool countOnly = false;
  std::unique_ptr<JoinClient> client;
  rtc::RtcConnectionImpl* connection = nullptr;
  rtc::ILocalUser* user = nullptr;
  qovix_refptr<rtc::IAudioPcmDataSender> pcm;
  qovix_refptr<rtc::ILocalAudioTrack> audio;
  qovix_refptr<rtc::IVideoFrameSender> frames;
  qovix_refptr<rtc::ILocalVideoTrack> video;
  bool audioPublished = false;
  bool videoPublished = false;
  bool observingUser = false;
  uint64_t sent = 0;
  // The playout pulled since the last full window (clock worker).
  std::vector<int16_t> window;
  // The index of every user by uid, fixed before the join.
  std::map<uint32_t, size_t> indexOf;
  std::mutex mutex;
  std::map<uint32_t, Heard> heard;  // by sender; guarded by mutex
  std::vector<std::pair<qovix_refptr<rtc::IRemoteVideoTrack>, qovix_refptr<PairSink>>>
      remote;  // guarded by mutex

  void onUserVideoTrackSubscribed(rtc::user_id_t user_id, const rtc::VideoTrackInfo& info,
                                  const qovix_refptr<rtc::IRemoteVideoTrack>& track) override {
    (void)user_id;
    if (!track) return;
    const auto it = indexOf.find(info.ownerUid);
    const int owner_index = it != indexOf.end() ? static_cast<int>(it->second) : -1;
    qovix_refptr<PairSink> sink(
        new ::rtc::RefCountedObject<PairSink>(info.ownerUid, owner_index, countOnly));
    track->addRenderer(sink, rtc::POSITION_PRE_RENDERER);
    std::lock_guard<std::mutex> lock(mutex);
    remote.emplace_back(track, sink);
  }
};

ChannelExchange::ChannelExchange(base::QovixService* service)
    : service_(service), clock_(std::make_unique<TestWorker>("ToneClock")) {}

ChannelExchange::~ChannelExchange() { stop(); }

std::string ChannelExchange::prepare(const std::vector<ChannelUser>& users,
                                     const std::string& folder, int fps) {
  if (service_ == nullptr) return "no service";
  if (users.size() < 2 || users.size() > kMaxUsers) return "user count out of range";
  if (fps <= 0 || fps > kVideoFps) return "frame rate out of range";
  fps_ = fps;
  pattern_frames_ = 2 * fps;
  amplitude_ = std::min(kAmplitude, kMixPeak / static_cast<double>(users.size() - 1));
  std::string made = makePattern(folder, users[0].uid, false, pattern_frames_, &pattern_);
  if (!made.empty()) return made;
  qovix_refptr<rtc::IMediaNodeFactory> factory = service_->getMediaNodeFactory();
  if (!factory) return "no media node factory";
  std::map<uint32_t, size_t> index_of;
  for (size_t k = 0; k < users.size(); ++k) index_of[users[k].uid] = k;
  for (size_t k = 0; k < users.size(); ++k) {
    auto u = std::make_unique<User>();
    u->who = users[k];
    u->index = k;
    u->countOnly = count_only_;
    u->indexOf = index_of;
    for (const ChannelUser& other : users) {
      if (other.uid != users[k].uid) u->heard[other.uid].toneHz = other.toneHz;
    }
    rtc::RtcConnectionConfiguration config;
    config.clientRoleType = 1;
    config.channelProfile = 1;
    // The application pulls playout, in this format.
    config.enableAudioRecordingOrPlayout = false;
    config.audioSubscriptionOptions.bytesPerSample = 2;
    config.audioSubscriptionOptions.numberOfChannels = 1;
    config.audioSubscriptionOptions.sampleRateHz = kToneRate;
    u->client = std::make_unique<JoinClient>(service_, users[k].uid, config);
    if (!u->client->valid()) return "no connection";
    u->connection = dynamic_cast<rtc::RtcConnectionImpl*>(u->client->connection().get());
    if (u->connection == nullptr || u->connection->getLocalUser() == nullptr) {
      return "no local user";
    }
    u->user = u->connection->getLocalUser()->localUser();
    if (u->user == nullptr) return "no local user";
    u->pcm = factory->createAudioPcmDataSender();
    if (!u->pcm) return "no PCM sender";
    u->audio = service_->createCustomAudioTrack(u->pcm);
    if (!u->audio) return "no PCM track";
    u->audio->setEnabled(true);
    u->frames = factory->createVideoFrameSender();
    if (!u->frames) return "no video frame sender";
    u->video = service_->createCustomVideoTrack(u->frames);
    if (!u->video) return "no custom video track";
    u->video->setEnabled(true);
    if (u->user->registerLocalUserObserver(u.get()) != 0) return "observer refused";
    u->observingUser = true;
    users_.push_back(std::move(u));
  }
  return "";
}

void ChannelExchange::countOnly() {
  count_only_ = true;
  for (auto& u : users_) {
    std::lock_guard<std::mutex> lock(u->mutex);
    u->countOnly = true;
  }
}

std::string ChannelExchange::joinAndPublish(const std::string& channel) {
  if (users_.empty()) return "not prepared";
  for (auto& u : users_) {
    if (u->client->join(channel) != 0) return "join refused";
  }
  for (auto& u : users_) {
    if (!u->client->waitForLine("connected 1")) {
      return std::to_string(u->who.uid) + " not connected";
    }
    for (auto& other : users_) {
      if (other == u) continue;
      if (!u->client->waitForLine("joined " + std::to_string(other->who.uid))) {
        return std::to_string(u->who.uid) + " did not see " + std::to_string(other->who.uid);
      }
    }
  }
  for (auto& u : users_) {
    int result = u->user->publishAudio(u->audio);
    if (result != 0) return "publish audio answered " + std::to_string(result);
    u->audioPublished = true;
    result = u->user->publishVideo(u->video);
    if (result != 0) return "publish video answered " + std::to_string(result);
    u->videoPublished = true;
  }
  return "";
}

void ChannelExchange::stepAudio() {
  for (auto& u : users_) {
    int16_t block[kBlock];
    for (size_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(u->sent + i) / kToneRate;
      block[i] = static_cast<int16_t>(amplitude_ * std::sin(2.0 * kPi * u->who.toneHz * t));
    }
    u->sent += kBlock;
    u->pcm->sendAudioPcmData(block, 0, kBlock, 2, 1, kToneRate);
    // The device's pull: every other user's stream mixed.
    int16_t played[kBlock] = {};
    rtc::AudioPcmDataInfo info;
    info.sampleCount = kBlock;
    if (!u->user->pullMixedAudioPcmData(played, info) || info.samplesOut != kBlock) continue;
    std::lock_guard<std::mutex> lock(u->mutex);
    for (auto& entry : u->heard) ++entry.second.frames;
    if (u->countOnly) continue;
    u->window.insert(u->window.end(), played, played + kBlock);
    if (u->window.size() < kWindow) continue;
    // Each tone makes whole cycles in the window: its power shows at its
    // own frequency alone, whatever the others.
    const double rms = rmsLevel(u->window.data(), kWindow);
    for (auto& entry : u->heard) {
      User::Heard& h = entry.second;
      const double level =
          std::sqrt(goertzelShare(u->window.data(), kWindow, h.toneHz, kHeardRate)) * rms;
      const double sent = amplitude_ / std::sqrt(2.0);
      if (level > kLevelLow * sent && level < kLevelHigh * sent) {
        ++h.windows;
        h.level = level / sent;
      }
    }
    u->window.clear();
  }
}

void ChannelExchange::pushVideo(int index) {
  const size_t at = static_cast<size_t>(index % pattern_frames_) * kVideoFrameBytes;
  const uint8_t* y = pattern_.data() + at;
  const uint8_t* u = y + kVideoWidth * kVideoHeight;
  const uint8_t* v = u + kVideoWidth * kVideoHeight / 4;
  const int64_t now_us = ::rtc::ClockNowMicros();
  for (auto& user : users_) {
    ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Copy(
        kVideoWidth, kVideoHeight, y, kVideoWidth, u, kVideoWidth / 2, v, kVideoWidth / 2);
    uint8_t* corner = buffer->MutableDataY();
    const auto level = static_cast<uint8_t>(markerLevel(user->index));
    for (int row = 0; row < kMarkerSize; ++row) {
      std::fill(corner + row * buffer->StrideY(), corner + row * buffer->StrideY() + kMarkerSize,
                level);
    }
    webrtc::VideoFrame frame(buffer, webrtc::kVideoRotation_0, 0);
    frame.set_timestamp(kRtpRate / static_cast<uint32_t>(fps_) * static_cast<uint32_t>(index + 1));
    frame.set_timestamp_us(now_us);
    user->frames->sendVideoFrame(frame);
  }
}

bool ChannelExchange::allGot(size_t min_frames, uint64_t min_windows) {
  for (const ChannelPair& p : pairs()) {
    const size_t frames = count_only_ ? p.frames : p.markedFrames;
    const uint64_t audio = count_only_ ? p.audioFrames : p.toneWindows;
    if (frames < min_frames || audio < min_windows) return false;
  }
  return true;
}

bool ChannelExchange::run(std::chrono::milliseconds limit, std::chrono::milliseconds at_least,
                          size_t min_frames, uint64_t min_windows) {
  if (users_.empty()) return false;
  clock_->run([this] { timer_ = clock_->get()->createTimer([this] { stepAudio(); }, 10, true); });
  if (timer_ == nullptr) return false;
  const auto start = std::chrono::steady_clock::now();
  const auto interval = std::chrono::microseconds(1000000 / fps_);
  auto due = start;
  bool got = false;
  for (int i = 0;; ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= limit) break;
    if (now - start >= at_least && allGot(min_frames, min_windows)) {
      got = true;
      break;
    }
    // The relay stand-in gives no bandwidth feedback: the link's rate is
    // stated once a second.
    if (i % fps_ == 0) {
      for (auto& u : users_) announceLinkRate(u->connection, link_bps_);
    }
    // The pattern's own clock; a late push does not catch up in a burst.
    std::this_thread::sleep_until(due);
    due = std::max(due, std::chrono::steady_clock::now()) + interval;
    pushVideo(i);
  }
  clock_->run([this] { timer_.reset(); });
  return got;
}

std::vector<ChannelPair> ChannelExchange::pairs() {
  std::vector<ChannelPair> out;
  for (auto& u : users_) {
    std::lock_guard<std::mutex> lock(u->mutex);
    for (const auto& entry : u->heard) {
      ChannelPair p;
      p.uid = u->who.uid;
      p.fromUid = entry.first;
      p.audioFrames = entry.second.frames;
      p.toneWindows = entry.second.windows;
      p.toneLevel = entry.second.level;
      for (auto& track : u->remote) {
        if (track.second->owner() == entry.first) track.second->read(&p);
      }
      out.push_back(p);
    }
  }
  return out;
}

void ChannelExchange::stop() {
  if (timer_ != nullptr) clock_->run([this] { timer_.reset(); });
  for (auto& u : users_) {
    if (u->audioPublished) u->user->unpublishAudio(u->audio);
    if (u->videoPublished) u->user->unpublishVideo(u->video);
    u->audioPublished = u->videoPublished = false;
    if (u->observingUser) u->user->unregisterLocalUserObserver(u.get());
    u->observingUser = false;
    std::vector<std::pair<qovix_refptr<rtc::IRemoteVideoTrack>, qovix_refptr<PairSink>>> remote;
    {
      std::lock_guard<std::mutex> lock(u->mutex);
      remote.swap(u->remote);
    }
    for (auto& track : remote)
      track.first->removeRenderer(track.second, rtc::POSITION_PRE_RENDERER);
    u->client->leave();
    u->audio = nullptr;
    u->pcm = nullptr;
    u->video = nullptr;
    u->frames = nullptr;
    u->client.reset();
    // Callbacks of the local user come from the major worker: the user goes
    // there, after any still under way.
    User* raw = u.release();
    runOnMajor([raw] {
      delete raw;
      return 0;
    });
  }
  users_.clear();
}

}  // namespace testing
}  // namespace qovix
