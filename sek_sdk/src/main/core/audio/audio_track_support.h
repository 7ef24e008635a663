#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_SUPPORT_H_

// Small helpers the audio tracks share: the process's statistics collector
// (null before the globals are initialised).

#include <memory>

#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace rtc {

std::shared_ptr<StatsCollector> trackStatsCollector();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_SUPPORT_H_
