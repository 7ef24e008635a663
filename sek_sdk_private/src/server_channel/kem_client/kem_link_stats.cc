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

KemLinkStats::KemLinkStats(int32_t linkIndex, commons::TickSource tick)
    : linkIndex_(linkIndex),
      rtt_(static_cast<uint32_t>(linkIndex), 8, 4, tick),
      audioUp_(static_cast<uint32_t>(linkIndex), "AudioUp", tick),
      audioDown_(static_cast<uint32_t>(linkIndex), "AudioDown", tick),
      videoUp_(static_cast<uint32_t>(linkIndex), "VideoUp", tick),
      videoDown_(static_cast<uint32_t>(linkIndex), "VideoDown", tick) {}

void KemLinkStats::reset() {
  rtt_.reset();
  audioUp_.reset();
  audioDown_.reset();
  videoUp_.reset();
  videoDown_.reset();
  videoUpSent_ = 0;
  videoDownReceived_ = 0;
}

bool KemLinkStats::onPong(const KemPing1Response& pong, KemLinkQualityReport& report,
                          bool& evaluated) {
  bool first = rtt_.sampleCount() == 0;
  bool sampled = rtt_.onPong(pong.echoedPingTime);
  if (sampled && first) {
    commons::log(commons::kLogInfo, "[ch%d] rtt: %u", linkIndex_, rtt_.current());
  }
  evaluated = false;
  if (pong.firstCounters.empty() || pong.secondCounters.empty()) return sampled;

  QosSample audioUp, audioDown, videoUp, videoDown;
  audioUp_.evaluate(counterOf(pong.firstCounters, 0), counterOf(pong.firstCounters, 1), audioUp);
  audioDown_.evaluateCurrent(audioDown);
  videoUp_.evaluate(counterOf(pong.secondCounters, 3), counterOf(pong.secondCounters, 5), videoUp);
  videoDown_.evaluate(counterOf(pong.secondCounters, 7), videoDownReceived_, videoDown);
  up_.update(videoUp.txDelta + audioUp.txDelta, videoUp.rxDelta + audioUp.rxDelta);
  down_.update(videoDown.txDelta + audioDown.txDelta, videoDown.rxDelta + audioDown.rxDelta);

  report.linkIndex = linkIndex_;
  report.audioUpLoss = audioUp.lossPercent;
  report.audioUpLevel = audioUp.level;
  report.audioDownLoss = audioDown.lossPercent;
  report.audioDownLevel = audioDown.level;
  report.videoUpLoss = videoUp.lossPercent;
  report.videoUpLevel = videoUp.level;
  report.videoDownLoss = videoDown.lossPercent;
  report.videoDownLevel = videoDown.level;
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
