#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SECTIONS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SECTIONS_H_

// The bundle's sections of media streams, devices, tracks, the audio path
// and the video pipeline's latency, each built from the {previous, current}
// pairs of the collector's last pass, 2 s apart (the latency sections from
// the current readings alone: their owners restart those figures on each
// read). Four of them log a line per element: the audio receive streams,
// the video send and receive streams (debug level) and the remote audio
// tracks' frame loss (info level).
//
//   addStreamSections(collector.categories(), uidOf, &bundle);
//   addDeviceSections(collector.categories(), &bundle);
//
// Reads the categories' published pairs only (under their own locks); the
// collector calls them on the major worker.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_category.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace rtc {

struct StatsCategories;

// The remote user a video receive stream's SSRC was registered with; 0 when
// none.
using ReceiveStreamUidOf = std::function<uint32_t(uint32_t ssrc)>;

AudioSendStreamSection buildAudioSendStream(const AudioSendStreamRecord& previous,
                                            const AudioSendStreamRecord& current);
AudioReceiveStreamSection buildAudioReceiveStream(const AudioReceiveStreamRecord& previous,
                                                  const AudioReceiveStreamRecord& current);
VideoSendStreamSection buildVideoSendStream(const VideoSendStreamRecord& previous,
                                            const VideoSendStreamRecord& current);
VideoReceiveStreamSection buildVideoReceiveStream(const VideoReceiveStreamRecord& previous,
                                                  const VideoReceiveStreamRecord& current,
                                                  uint32_t uid);

ScreenCaptureInfoSection buildScreenCaptureInfo(const ScreenCaptureRecord& previous,
                                                const ScreenCaptureRecord& current);
// Only the users present in both readings.
UserAvSyncSection buildUserAvSync(const UserAvSyncRecord& previous,
                                  const UserAvSyncRecord& current);

using EngineWrapperPairs =
    std::vector<StatsCategory<EngineWrapperStats, EngineWrapperRecord>::Pair>;
using RtpVideoSenderPairs =
    std::vector<StatsCategory<RtpVideoSenderWrapper, EngineWrapperRecord>::Pair>;
using NetworkSinkPairs = std::vector<StatsCategory<NetworkSinkStats, NetworkSinkRecord>::Pair>;
using RendererNodePairs = std::vector<StatsCategory<RendererNodeStats, RendererNodeRecord>::Pair>;

// One entry per stream id of the engine wrappers, a later wrapper of the
// same id replacing an earlier one; the first network sink node of that id,
// if any, gives the packetization, pacing and packet-buffer stages.
void buildSendSideLatency(const EngineWrapperPairs& wrappers, const NetworkSinkPairs& sinks,
                          std::unordered_map<uint32_t, SendLatency>* section);
// The same for the calls' video senders, into a section that may already
// hold the wrappers' entries (a sender replaces a wrapper of its id).
void buildSendSideLatency(const RtpVideoSenderPairs& senders, const NetworkSinkPairs& sinks,
                          std::unordered_map<uint32_t, SendLatency>* section);
// One entry per stream id (the low word of the node's id), a later node of
// the same id replacing an earlier one.
void buildRecvSideLatency(const RendererNodePairs& nodes,
                          std::unordered_map<uint32_t, RecvLatency>* section);

void addStreamSections(const StatsCategories& categories, const ReceiveStreamUidOf& uid_of,
                       StatsBundle* bundle);
void addDeviceSections(const StatsCategories& categories, StatsBundle* bundle);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SECTIONS_H_
