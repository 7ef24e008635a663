#include "testing/join/tone_exchange.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace testing {

namespace {

constexpr size_t kBlock = kToneRate / 100;  // 10 ms
constexpr size_t kWindow = kToneRate / 10;  // 100 ms
constexpr double kAmplitude = 8000.0;
constexpr double kPi = 3.14159265358979323846;
// Shares a window must reach to hold the tone.
constexpr double kToneShare = 0.8;
// Counting only: the share of the tone's level a window must reach.
constexpr double kCountedLevelShare = 0.5;
constexpr uint64_t kTicksPerSecond = 100;
constexpr std::chrono::milliseconds kBlockTime{10};
// What the audio device's clock catches up after a stall, in blocks.
constexpr int64_t kMaxLateBlocks = 10;

}  // namespace

double zeroCrossingHz(const int16_t* samples, size_t count, uint32_t rate) {
  if (count < 2) return 0.0;
  size_t crossings = 0;
  for (size_t i = 1; i < count; ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return static_cast<double>(crossings) * rate / (2.0 * static_cast<double>(count));
}

double rmsLevel(const int16_t* samples, size_t count) {
  if (count == 0) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

double sentToneLevel() { return kAmplitude / std::sqrt(2.0); }

struct ToneExchange::Side {
  ToneHearing hearing;
  std::unique_ptr<JoinClient> client;
  rtc::ILocalUser* user = nullptr;
  qovix_refptr<rtc::IAudioPcmDataSender> sender;
  qovix_refptr<rtc::ILocalAudioTrack> track;
  bool published = false;
  uint64_t sent = 0;
  std::vector<int16_t> window;
  // The last window held the tone: the next one belongs to the same run.
  bool in_tone = false;
  // Counting only: the energy and samples of the window so far.
  double energy = 0;
  size_t counted = 0;
};

ToneExchange::ToneExchange(base::QovixService* service)
    : service_(service), clock_(std::make_unique<TestWorker>("ToneClock")) {}

ToneExchange::~ToneExchange() { stop(); }

std::string ToneExchange::prepare(const ToneSide& a, const ToneSide& b) {
  if (service_ == nullptr) return "no service";
  const ToneSide given[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    auto side = std::make_unique<Side>();
    side->hearing.uid = given[k].uid;
    side->hearing.sendHz = given[k].sendHz;
    side->hearing.hearHz = given[1 - k].sendHz;
    rtc::RtcConnectionConfiguration config;
    config.clientRoleType = 1;
    config.channelProfile = channel_profile_;
    config.recvType = recv_type_;
    // The application pulls playout, in this format.
    config.enableAudioRecordingOrPlayout = false;
    config.audioSubscriptionOptions.bytesPerSample = 2;
    config.audioSubscriptionOptions.numberOfChannels = 1;
    config.audioSubscriptionOptions.sampleRateHz = kToneRate;
    side->client = std::make_unique<JoinClient>(service_, given[k].uid, config);
    if (!side->client->valid()) return "no connection";
    auto* connection = dynamic_cast<rtc::RtcConnectionImpl*>(side->client->connection().get());
    if (connection == nullptr || connection->getLocalUser() == nullptr) return "no local user";
    side->user = connection->getLocalUser()->localUser();
    if (side->user == nullptr) return "no local user";
    qovix_refptr<rtc::IMediaNodeFactory> factory = service_->getMediaNodeFactory();
    if (!factory) return "no media node factory";
    side->sender = factory->createAudioPcmDataSender();
    if (!side->sender) return "no PCM sender";
    side->track = service_->createCustomAudioTrack(side->sender);
    if (!side->track) return "no PCM track";
    side->track->setEnabled(true);
    sides_[k] = std::move(side);
  }
  return "";
}

std::string ToneExchange::joinAndPublish(const std::string& channel) {
  for (auto& side : sides_) {
    if (!side) return "not prepared";
    if (side->client->join(channel) != 0) return "join refused";
  }
  for (int k = 0; k < 2; ++k) {
    JoinClient& client = *sides_[k]->client;
    if (!client.waitForLine("connected 1")) return "not connected";
    if (!client.waitForLine("joined " + std::to_string(sides_[1 - k]->hearing.uid))) {
      return "the other did not join";
    }
  }
  for (auto& side : sides_) {
    const int result = side->user->publishAudio(side->track);
    if (result != 0) return "publish answered " + std::to_string(result);
    side->published = true;
  }
  return "";
}

void ToneExchange::step(Side* side) {
  ToneHearing& h = side->hearing;
  int16_t block[kBlock];
  for (size_t i = 0; i < kBlock; ++i) {
    const double t = static_cast<double>(side->sent + i) / kToneRate;
    block[i] = static_cast<int16_t>(kAmplitude * std::sin(2.0 * kPi * h.sendHz * t));
  }
  side->sent += kBlock;
  if (side->sender->sendAudioPcmData(block, 0, kBlock, 2, 1, kToneRate) != 0) ++h.pushFailures;
  int16_t heard[kBlock] = {};
  rtc::AudioPcmDataInfo info;
  info.sampleCount = kBlock;
  if (!side->user->pullMixedAudioPcmData(heard, info) || info.samplesOut != kBlock) {
    ++h.pullFailures;
    return;
  }
  if (count_only_) {
    stepCounting(side, heard);
    return;
  }
  h.pulled.insert(h.pulled.end(), heard, heard + kBlock);
  side->window.insert(side->window.end(), heard, heard + kBlock);
  if (side->window.size() < kWindow) return;
  const int16_t* w = side->window.data();
  ++h.windows;
  h.lastLevel = rmsLevel(w, kWindow);
  h.lastCrossingHz = zeroCrossingHz(w, kWindow, kToneRate);
  const double share = goertzelShare(w, kWindow, h.hearHz, kToneRate);
  if (share > kToneShare && !side->in_tone) {
    // The tone may have begun inside this window, whose crossings and level
    // then describe part silence: a run is counted from the next window.
    side->in_tone = true;
  } else if (share > kToneShare) {
    ++h.toneWindows;
    h.crossingHz.push_back(h.lastCrossingHz);
    h.levels.push_back(h.lastLevel);
    h.shares.push_back(share);
    h.ownShares.push_back(goertzelShare(w, kWindow, h.sendHz, kToneRate));
  } else if (h.toneWindows < kToneWindowsHeard) {
    side->in_tone = false;
    // Only an unbroken second counts.
    h.toneWindows = 0;
    h.crossingHz.clear();
    h.levels.clear();
    h.shares.clear();
    h.ownShares.clear();
  }
  side->window.clear();
}

void ToneExchange::stepCounting(Side* side, const int16_t* heard) {
  ToneHearing& h = side->hearing;
  for (size_t i = 0; i < kBlock; ++i) side->energy += static_cast<double>(heard[i]) * heard[i];
  side->counted += kBlock;
  if (side->counted < kWindow) return;
  ++h.windows;
  h.lastLevel = std::sqrt(side->energy / static_cast<double>(kWindow));
  side->energy = 0;
  side->counted = 0;
  // Near the tone's level: the other's tone, or as good as.
  if (h.lastLevel > kCountedLevelShare * sentToneLevel()) {
    ++h.toneWindows;
  } else if (h.toneWindows < kToneWindowsHeard) {
    h.toneWindows = 0;
  }
}

bool ToneExchange::bothHeard() const {
  return ticks_ >= min_ticks_ && sides_[0] && sides_[1] &&
         sides_[0]->hearing.toneWindows >= kToneWindowsHeard &&
         sides_[1]->hearing.toneWindows >= kToneWindowsHeard;
}

bool ToneExchange::run(
    std::chrono::milliseconds limit,
    const std::function<void(const ToneHearing&, const ToneHearing&)>& each_second,
    std::chrono::milliseconds at_least) {
  if (!sides_[0] || !sides_[1]) return false;
  each_second_ = each_second;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    min_ticks_ = ticks_ + static_cast<uint64_t>(at_least.count() / 10);
  }
  clock_->run([this] {
    // Blocks go on real time, as a sound card's do: a timer that fired late
    // or missed a turn (a loaded machine) is followed by the blocks due
    // meanwhile, else the tone would fall behind the audio device's clock,
    // which catches up so, and the queues between them would run dry. After
    // a longer stall the schedule starts afresh, as the device's does.
    const auto started = std::chrono::steady_clock::now();
    auto done = std::make_shared<int64_t>(0);
    timer_ = clock_->get()->createTimer(
        [this, started, done] {
          const int64_t due = (std::chrono::steady_clock::now() - started) / kBlockTime;
          if (due - *done > kMaxLateBlocks) *done = due - 1;
          std::lock_guard<std::mutex> lock(mutex_);
          for (; *done < due; ++*done) {
            step(sides_[0].get());
            step(sides_[1].get());
            if (++ticks_ % kTicksPerSecond == 0 && each_second_) {
              each_second_(sides_[0]->hearing, sides_[1]->hearing);
            }
          }
          if (bothHeard()) heard_.notify_all();
        },
        10, true);
  });
  if (timer_ == nullptr) return false;
  bool heard = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    heard = heard_.wait_for(lock, limit, [this] { return bothHeard(); });
  }
  clock_->run([this] { timer_.reset(); });
  return heard;
}

ToneHearing ToneExchange::hearing(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index > 1 || !sides_[index]) return ToneHearing();
  return sides_[index]->hearing;
}

qovix_refptr<rtc::ILocalAudioTrack> ToneExchange::track(int index) {
  if (index < 0 || index > 1 || !sides_[index]) return nullptr;
  return sides_[index]->track;
}

JoinClient* ToneExchange::client(int index) {
  if (index < 0 || index > 1 || !sides_[index]) return nullptr;
  return sides_[index]->client.get();
}

void ToneExchange::stop() {
  if (timer_ != nullptr) clock_->run([this] { timer_.reset(); });
  for (auto& side : sides_) {
    if (!side) continue;
    if (side->published) side->user->unpublishAudio(side->track);
    side->published = false;
    if (side->client) side->client->leave();
    side->track = nullptr;
    side->sender = nullptr;
    side->client.reset();
    side.reset();
  }
}

}  // namespace testing
}  // namespace qovix
