#include "sek_sdk_private/src/server_channel/kem_client/kem_link_stats.h"

#include <map>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"

namespace qovix {
namespace rtc {

namespace {

uint32_t counterOf(const std::map<uint8_t, uint32_t>& counters, uint8_t key) {
  auto it = counters.find(key);
  return it == counters.end() ? 0 : it->second;
}

}  // namespace

KemLinkStats::KemLinkStats(int32_t link_index, const commons::TickSource& tick)
    : link_index_(link_index),
      rtt_(static_cast<uint32_t>(link_index), 8, 4, tick),
      audio_up_(static_cast<uint32_t>(link_index), "AudioUp", tick),
      audio_down_(static_cast<uint32_t>(link_index), "AudioDown", tick),
      video_up_(static_cast<uint32_t>(link_index), "VideoUp", tick),
      video_down_(static_cast<uint32_t>(link_index), "VideoDown", tick) {}

void KemLinkStats::reset() {
  rtt_.reset();
  audio_up_.reset();
  audio_down_.reset();
  video_up_.reset();
  video_down_.reset();
  video_up_sent_ = 0;
  video_down_received_ = 0;
  video_down_expected_ = 0;
}

bool KemLinkStats::onPong(const KemPing1Response& pong, KemLinkQualityReport& report,
                          bool& evaluated) {
  bool first = rtt_.sampleCount() == 0;
  bool sampled = rtt_.onPong(pong.echoedPingTime);
  if (sampled && first) {
    commons::log(commons::kLogInfo, "[ch%d] rtt: %u", link_index_, rtt_.current());
  }
  evaluated = false;
  if (pong.firstCounters.empty() || pong.secondCounters.empty()) return sampled;

  QosSample audio_up, audio_down, video_up, video_down;
  audio_up_.evaluate(counterOf(pong.firstCounters, 0), counterOf(pong.firstCounters, 1), audio_up);
  audio_down_.evaluateCurrent(audio_down);
  video_up_.evaluate(counterOf(pong.secondCounters, 3), counterOf(pong.secondCounters, 5),
                     video_up);
  video_down_.evaluate(counterOf(pong.secondCounters, 7), video_down_received_, video_down);
  video_down_expected_ = static_cast<int32_t>(video_down.txDelta);
  up_.update(video_up.txDelta + audio_up.txDelta, video_up.rxDelta + audio_up.rxDelta);
  down_.update(video_down.txDelta + audio_down.txDelta, video_down.rxDelta + audio_down.rxDelta);

  report.linkIndex = link_index_;
  report.audioUpLoss = audio_up.lossPercent;
  report.audioUpLevel = audio_up.level;
  report.audioDownLoss = audio_down.lossPercent;
  report.audioDownLevel = audio_down.level;
  report.videoUpLoss = video_up.lossPercent;
  report.videoUpLevel = video_up.level;
  report.videoDownLoss = video_down.lossPercent;
  report.videoDownLevel = video_down.level;
  report.rttMs = rtt_.mean();
  evaluated = true;
  return sampled;
}

KemLinkQuality KemLinkStats::summary() const {
  const LossLevel& worse = up_.yieldsTo(down_) ? down_ : up_;
  return KemLinkQuality{worse.level(), worse.streak()};
}

}  // namespace rtc
}  // namespace qovix
