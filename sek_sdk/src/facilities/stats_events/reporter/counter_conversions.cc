#include "sek_sdk/src/facilities/stats_events/reporter/counter_conversions.h"

#include <iterator>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int32_t kCounterPriority = 10;
constexpr int32_t kCounterRetries = 2;
constexpr uint64_t kMinuteMs = 60000;
constexpr uint64_t kPeriodicSpanMs = 2100;
constexpr int32_t kSendBitrateCounter = 306;
constexpr uint64_t kUrgentSpanMs = 10000;
constexpr char kTag[] = "[RCRA]";

// Freeze ids by kind and role (communication, broadcaster, VIP audience,
// audience): first and second id.
constexpr int32_t kFreezeIds[5][4][2] = {
    {{156, 157}, {162, 163}, {168, 169}, {168, 169}},
    {{152, 153}, {158, 159}, {164, 165}, {164, 165}},
    {{154, 155}, {160, 161}, {166, 167}, {166, 167}},
    {{300, 301}, {302, 303}, {304, 305}, {304, 305}},
    {{310, 311}, {312, 313}, {314, 315}, {314, 315}},
};
constexpr int32_t kAudioFrozenIds[4][2] = {{317, 320}, {318, 321}, {319, 322}, {319, 322}};
constexpr const char* kFreezeLabels[5] = {"VIDEO_LOCAL_UPLINK", "VIDEO_REMOTE_DOWNLINK",
                                          "AUDIO_REMOTE_DOWNLINK", "VIDEO_REMOTE_DOWNLINK_500MS",
                                          "VIDEO_REMOTE_DOWNLINK_200MS"};
constexpr const char* kRoleLabels[4] = {"communication", "Broadcaster", "VIP Audience", "Audience"};

int roleIndex(CounterRole role) {
  switch (role) {
    case CounterRole::kCommunication:
      return 0;
    case CounterRole::kBroadcaster:
      return 1;
    case CounterRole::kVipAudience:
      return 2;
    case CounterRole::kAudience:
      return 3;
    case CounterRole::kNone:
      break;
  }
  return -1;
}

int32_t low16(int64_t value) { return static_cast<int32_t>(static_cast<uint16_t>(value)); }
int32_t low32(int64_t value) { return static_cast<int32_t>(static_cast<uint64_t>(value)); }

bool holds(const std::vector<int32_t>& ssrcs, uint32_t ssrc) {
  for (int32_t s : ssrcs) {
    if (static_cast<uint32_t>(s) == ssrc) return true;
  }
  return false;
}

// The connection's local user: the first bandwidth builder of its space.
const BuilderInfoSection* localUserOf(const StatsBundle& bundle, uint64_t space) {
  for (const BuilderInfoSection& b : bundle.builderInfo) {
    if (b.spaceId() == space) return &b;
  }
  return nullptr;
}

// The renderer of `uid`'s video (0: the local preview) in a space.
const RendererInfoSection* rendererOf(const StatsBundle& bundle, uint32_t uid, uint64_t space) {
  for (const RendererInfoSection& r : bundle.rendererInfo) {
    if (r.uid == uid && r.spaceId() == space) return &r;
  }
  return nullptr;
}

template <class T>
const T* firstOf(const std::vector<T>& section) {
  return section.empty() ? nullptr : &section.front();
}

void sendCounters(IReportService* service, std::list<CounterRecord>& list) {
  if (service == nullptr || list.empty()) return;
  const std::string payload = ReportCounterCenter::BuildCounterPayload(list);
  if (payload.empty()) return;
  const uint32_t words[2] = {list.front().context_a, list.front().context_b};
  service->SendReport(reinterpret_cast<const uint8_t*>(payload.data()),
                      static_cast<uint32_t>(payload.size()), kCounterPriority, kReportKindCounter,
                      kCounterRetries, words);
}

}  // namespace

CounterRole counterRoleOf(const ConnectionDescription& d) {
  if (d.flags[0] != 0) return CounterRole::kCommunication;
  if (d.flags[1] != 0) {
    return d.flags[3] != 0 ? CounterRole::kVipAudience : CounterRole::kBroadcaster;
  }
  if (d.flags[2] != 0) return CounterRole::kAudience;
  return CounterRole::kNone;
}

bool selectFreezeCounterIds(int kind, const ConnectionDescription& d, int32_t* first,
                            int32_t* second) {
  const int role = roleIndex(counterRoleOf(d));
  if (role < 0 || kind < 0 || kind > 4) {
    commons::log(commons::kLogWarning, "%s: Unsupported counter type:%d", kTag, kind);
    return false;
  }
  *first = kFreezeIds[kind][role][0];
  *second = kFreezeIds[kind][role][1];
  commons::log(commons::kLogDebug, "%s: %s %s", kTag, kFreezeLabels[kind], kRoleLabels[role]);
  return true;
}

bool selectAudioFrozenIds(const ConnectionDescription& d, int32_t* first, int32_t* second) {
  const int role = roleIndex(counterRoleOf(d));
  if (role < 0) {
    commons::log(commons::kLogWarning, "%s: Failed to found audio frozenId", kTag);
    *first = 0;
    *second = 0;
    return false;
  }
  *first = kAudioFrozenIds[role][0];
  *second = kAudioFrozenIds[role][1];
  return true;
}

PravikCounterReporter::PravikCounterReporter(IReportService* service, IConfigService* config,
                                             std::function<int64_t()> now_ms,
                                             const std::function<int64_t()>& tick_ms)
    : service_(service), now_ms_(std::move(now_ms)), tick_ms_(tick_ms), centre_(config, tick_ms) {
  IReportService* sink = service_;
  centre_.link = [sink](std::list<CounterRecord>& list) { sendCounters(sink, list); };
}

int64_t PravikCounterReporter::now() const {
  return now_ms_ ? now_ms_() : static_cast<int64_t>(commons::nowMs());
}

int64_t PravikCounterReporter::tick() const {
  return tick_ms_ ? tick_ms_() : static_cast<int64_t>(commons::tickMs());
}

CounterRecord PravikCounterReporter::templateFor(const ConnectionDescription& d) const {
  return templateFor(d, d.tickMs);
}

CounterRecord PravikCounterReporter::videoTemplateFor(const ConnectionDescription& d) const {
  CounterRecord record = templateFor(d, d.tickMs);
  record.urgent = static_cast<uint64_t>(tick() - d.tickMs) < kUrgentSpanMs ? 1 : 0;
  return record;
}

int64_t PravikCounterReporter::firstSeenTime(uint32_t ssrc) {
  auto it = stream_first_seen_.find(ssrc);
  if (it == stream_first_seen_.end()) it = stream_first_seen_.emplace(ssrc, tick()).first;
  return it->second;
}

void PravikCounterReporter::add(std::list<CounterRecord>* list, CounterRecord* base, int32_t id,
                                int32_t value) {
  base->id = id;
  base->value = value;
  push(list, *base);
}

void PravikCounterReporter::push(std::list<CounterRecord>* list, const CounterRecord& record) {
  if (spare_nodes_.empty()) {
    list->push_back(record);
    return;
  }
  list->splice(list->end(), spare_nodes_, spare_nodes_.begin());
  list->back() = record;
}

void PravikCounterReporter::submit(std::list<CounterRecord> list) {
  if (onList) onList(list);
  centre_.ReportCountersInPlace(&list, &spare_nodes_);
  spare_nodes_.splice(spare_nodes_.end(), list);
}

void PravikCounterReporter::publishTargetBitrate(int32_t bps) {
  std::shared_ptr<commons::EventBus> bus = bus_ ? bus_ : commons::processEventBus();
  if (bus) bus->post(commons::kEventTargetBitrate, TargetBitrateEvent{0, bps});
}

CounterRecord PravikCounterReporter::templateFor(const ConnectionDescription& d,
                                                 int64_t reference) const {
  CounterRecord record;
  record.sid = d.sid;
  record.context_b = d.channelId;
  record.context_a = d.gatewayNumber;
  record.space_id = d.spaceId;
  record.quiet = d.flags[4];
  record.lts = now();
  const uint64_t age = static_cast<uint64_t>(tick() - reference);
  record.periodic = (age % kMinuteMs) < kPeriodicSpanMs ? 1 : 0;
  return record;
}

void PravikCounterReporter::OnStats(const StatsBundle& bundle) {
  ConvertStats1(bundle);
  ConvertStats2(bundle);
  ConvertStats3(bundle);
  ConvertStats4(bundle);
  ConvertStats5(bundle);
  // A space that no longer shows in the bundle has ended: its rules,
  // aggregates and histories go with it.
  std::unordered_set<uint64_t> live;
  for (const ConnectionDescription& d : bundle.connectionDescriptions) live.insert(d.spaceId);
  for (const StreamingKitRecord& k : bundle.streamingKit) {
    live.insert(static_cast<uint64_t>(k.spaceId));
  }
  for (uint64_t space : centre_.spaceIds()) {
    if (live.count(space) == 0) centre_.eraseSpace(space);
  }
  // Likewise an audio stream that left: met again, it starts anew.
  std::unordered_set<uint32_t> streams;
  for (const AudioSendStreamSection& s : bundle.audioSendStreams) streams.insert(s.localSsrc);
  for (const RemoteAudioTrackRecord& l : bundle.audioFrameLoss) streams.insert(l.ssrc());
  for (auto it = stream_first_seen_.begin(); it != stream_first_seen_.end();) {
    it = streams.count(it->first) == 0 ? stream_first_seen_.erase(it) : std::next(it);
  }
}

void PravikCounterReporter::ConvertStats1(const StatsBundle& bundle) {
  const AudioTransportSection* transport = firstOf(bundle.audioTransports);
  const AudioTxMixerSection* mixer = firstOf(bundle.audioTxMixers);
  const LocalAudioTrackSection* track = firstOf(bundle.localAudioTracks);
  for (const ConnectionDescription& d : bundle.connectionDescriptions) {
    const BuilderInfoSection* user = localUserOf(bundle, d.spaceId);
    if (user == nullptr) continue;
    const ConnectionSection* connection = nullptr;
    for (const ConnectionSection& c : bundle.connections) {
      if (static_cast<uint64_t>(c.id) == d.spaceId) {
        connection = &c;
        break;
      }
    }
    for (const AudioSendStreamSection& s : bundle.audioSendStreams) {
      if (!holds(user->sendSsrcs, s.localSsrc)) continue;
      CounterRecord r = templateFor(d, firstSeenTime(s.localSsrc));
      std::list<CounterRecord> list;
      add(&list, &r, 5, s.delayMs);
      add(&list, &r, 8, s.furtherValues[1]);
      add(&list, &r, 9, 0);
      add(&list, &r, 12, transport ? low32(transport->recordedAudioFramesPer20ms) : 0);
      add(&list, &r, 13, transport ? low32(transport->playedAudioFramesPer20ms) : 0);
      add(&list, &r, 15, transport ? transport->outputRoute() : 0);
      add(&list, &r, 19, connection ? connection->txAudioKBitRate : 0);
      add(&list, &r, 21, s.codecPayloadType);
      add(&list, &r, 147, s.furtherValues[0]);
      add(&list, &r, 148, s.furtherValues[2]);
      add(&list, &r, 188, 0);
      add(&list, &r, 250, transport ? transport->admType() : 0);
      add(&list, &r, 251, mixer ? mixer->audioProfile * 16 + mixer->audioScenario : 0);
      add(&list, &r, 252, track ? track->furtherValue : 0);
      add(&list, &r, 4500, s.fractionLost);
      add(&list, &r, 4501, s.rttMs);
      add(&list, &r, 4502, s.jitterMs);
      submit(std::move(list));
    }
    for (const RemoteAudioTrackRecord& l : bundle.audioFrameLoss) {
      if (!holds(user->receiveSsrcs, l.ssrc())) continue;
      CounterRecord r = templateFor(d, firstSeenTime(l.ssrc()));
      r.peer = l.uid();
      std::list<CounterRecord> list;
      int32_t first = 0;
      int32_t second = 0;
      selectFreezeCounterIds(2, d, &first, &second);
      add(&list, &r, first, 0);
      add(&list, &r, second, 0);
      selectAudioFrozenIds(d, &first, &second);
      add(&list, &r, first, l.word(9));
      add(&list, &r, second, l.word(10));
      add(&list, &r, 20, l.word(8));
      add(&list, &r, 4307, l.word(4));
      submit(std::move(list));
    }
  }
}

void PravikCounterReporter::ConvertStats2(const StatsBundle& bundle) {
  static const VideoSendStreamSection kNoStream;
  static const VideoSubStreamSection kNoSubStream;
  for (const ConnectionDescription& d : bundle.connectionDescriptions) {
    const BuilderInfoSection* user = localUserOf(bundle, d.spaceId);
    // The connection's send streams: those whose first sub-stream it sends.
    std::vector<const VideoSendStreamSection*> sent;
    if (user != nullptr) {
      for (const VideoSendStreamSection& v : bundle.videoSendStreams) {
        if (!v.subStreams.empty() && holds(user->sendSsrcs, v.subStreams.begin()->first)) {
          sent.push_back(&v);
        }
      }
    }
    const VideoSendStreamSection* main = nullptr;
    const VideoSendStreamSection* low = nullptr;
    if (sent.size() == 1) {
      main = sent[0];
    } else if (sent.size() == 2) {
      // The larger target is the main stream; on a tie the second one.
      const bool first_main = sent[0]->targetTotalBps > sent[1]->targetTotalBps;
      main = first_main ? sent[0] : sent[1];
      low = first_main ? sent[1] : sent[0];
    }
    // With three or more streams none is told apart, nor is the builder used.
    const BuilderInfoSection* builder = sent.size() >= 3 ? nullptr : user;
    const RendererInfoSection* renderer =
        main != nullptr ? rendererOf(bundle, 0, d.spaceId) : nullptr;
    const CameraInfoSection* camera = firstOf(bundle.cameraInfo);
    const VideoSendStreamSection& m = main ? *main : kNoStream;
    const VideoSubStreamSection& ms =
        main && !main->subStreams.empty() ? main->subStreams.begin()->second : kNoSubStream;
    const VideoSubStreamSection& ls =
        low && !low->subStreams.empty() ? low->subStreams.begin()->second : kNoSubStream;

    CounterRecord r = videoTemplateFor(d);
    std::list<CounterRecord> list;
    add(&list, &r, 60, camera ? low16(camera->frameWidth) : 0);
    add(&list, &r, 61, camera ? low16(camera->frameHeight) : 0);
    add(&list, &r, 62, camera ? low16(camera->framePerSecond) : 0);
    add(&list, &r, 63, low16(m.inputFrameRate));
    add(&list, &r, 64, low16(m.encodeFrameRate));
    add(&list, &r, 65, low16(m.dropped[1]));
    add(&list, &r, 66,
        low16(static_cast<uint32_t>(m.dropped[3] + m.dropped[0] + m.dropped[1] + m.dropped[2])));
    add(&list, &r, 83, ms.totalBitrateBps / 1000);
    add(&list, &r, 84, ms.frameRate);
    add(&list, &r, 88, ls.totalBitrateBps / 1000);
    add(&list, &r, 89, ls.frameRate);
    add(&list, &r, 85, low16(ms.width));
    add(&list, &r, 86, low16(ms.height));
    add(&list, &r, 87, static_cast<int32_t>(m.qpAverage));
    add(&list, &r, 243, camera ? camera->coefVariation : 0);
    add(&list, &r, 244, camera ? camera->coefUniformity : 0);
    add(&list, &r, 245, camera ? camera->targetCaptureFps : 0);
    add(&list, &r, 246, camera ? camera->realCaptureFps : 0);
    add(&list, &r, 247, static_cast<int32_t>(m.framesEncoded));
    add(&list, &r, 90, builder ? builder->rttMs : 0);
    add(&list, &r, 91, m.lostRatio);
    add(&list, &r, 92, m.targetTotalBps / 1000);
    add(&list, &r, 146, low16(m.hwEncoderAccelerating));
    add(&list, &r, 101, low16(m.avgEncodeTimeMs));
    add(&list, &r, 109, 0);
    add(&list, &r, 110, builder ? builder->sendBandwidthBps : 0);
    add(&list, &r, 111, 0);
    add(&list, &r, 186, 0);
    add(&list, &r, 189, 0);
    add(&list, &r, 190, 0);
    add(&list, &r, 4206, ms.keyFrames);
    add(&list, &r, 505, ms.keyFrames);
    add(&list, &r, 4550, low16(m.lostRatio));
    add(&list, &r, 4551, 0);
    add(&list, &r, 4552, low16(ms.jitter));
    add(&list, &r, 198, 0);
    add(&list, &r, 199, 0);
    add(&list, &r, 526, renderer ? low16(renderer->frameDrawn) : 0);
    int32_t first = 0;
    int32_t second = 0;
    selectFreezeCounterIds(0, d, &first, &second);
    add(&list, &r, first, 0);
    add(&list, &r, second, 0);
    submit(std::move(list));

    if (user != nullptr) {
      for (const VideoReceiveStreamSection& v : bundle.videoReceiveStreams) {
        if (!holds(user->receiveSsrcs, v.ssrc) || v.totalBitrateBps < 0) continue;
        const RendererInfoSection* drawing = rendererOf(bundle, v.uid, d.spaceId);
        const uint32_t drawn = drawing != nullptr ? drawing->frameDrawn : 0;
        CounterRecord rr = videoTemplateFor(d);
        rr.peer = v.uid;
        std::list<CounterRecord> remote;
        add(&remote, &rr, 93, v.totalBitrateBps / 1000);
        add(&remote, &rr, 94, v.networkFrameRate);
        add(&remote, &rr, 95, low16(v.width));
        add(&remote, &rr, 96, low16(v.height));
        add(&remote, &rr, 97, v.currentDelayMs);
        add(&remote, &rr, 98, 0);
        add(&remote, &rr, 99, 0);
        add(&remote, &rr, 100, 0);
        add(&remote, &rr, 172, v.networkFrameRate - v.preDecodeFrameRate);
        add(&remote, &rr, 240, 0);
        add(&remote, &rr, 112, 0);
        add(&remote, &rr, 170, low16(v.preDecodeFrameRate));
        add(&remote, &rr, 75, low16(v.decodeFrameRate));
        add(&remote, &rr, 76, low16(v.renderFrameRate));
        add(&remote, &rr, 77, low16(v.renderFrameRate));
        add(&remote, &rr, 139, low16(v.qpCurrent));
        add(&remote, &rr, 102, low16(v.decodeMs));
        add(&remote, &rr, 191, 0);
        // Freezes of 600, 500 and 200 ms, in the period.
        const int kinds[3] = {1, 3, 4};
        const size_t sums[3] = {3, 2, 0};
        for (int k = 0; k < 3; ++k) {
          first = 0;
          second = 0;
          selectFreezeCounterIds(kinds[k], d, &first, &second);
          add(&remote, &rr, first, low16(v.freezeCount[sums[k]]));
          add(&remote, &rr, second, low16(v.freezeSumMs[sums[k]]));
        }
        add(&remote, &rr, 537, low16(drawn));
        submit(std::move(remote));
      }
    }

    const int32_t target = main ? main->targetTotalBps : 0;
    if (target != last_published_target_bitrate_) {
      publishTargetBitrate(target);
      last_published_target_bitrate_ = target;
    }
  }
}

void PravikCounterReporter::ConvertStats3(const StatsBundle& bundle) {
  for (const ConnectionDescription& d : bundle.connectionDescriptions) {
    CounterRecord record = templateFor(d);
    std::list<CounterRecord> list;
    for (const auto& counter : d.counters) add(&list, &record, counter.first, counter.second);
    submit(std::move(list));
  }
}

void PravikCounterReporter::ConvertStats4(const StatsBundle& bundle) {
  for (const ConnectionDescription& d : bundle.connectionDescriptions) {
    for (const QualityWindows& q : bundle.qualityWindows) {
      if (q.spaceId != d.spaceId) continue;
      const CounterRecord base = templateFor(d);
      // One record reset from the template for each list: its text keeps
      // its room.
      CounterRecord record = base;
      for (const auto& stream : q.cacheSamples) {
        const auto key = static_cast<int32_t>(stream.first);
        for (const auto& item : stream.second) {
          record = base;
          record.peer = static_cast<uint32_t>(item.second.value);
          record.lts = item.first;
          std::list<CounterRecord> list;
          const int32_t values[3] = {item.second.kind, item.second.valueD, item.second.valueE};
          for (int i = 0; i < 3; ++i) add(&list, &record, 7 * key + 204 + i, values[i]);
          submit(std::move(list));
        }
      }
      for (const auto& stream : q.listenerSamples) {
        const auto key = static_cast<int32_t>(stream.first);
        for (const auto& item : stream.second) {
          record = base;
          record.peer = item.second.uid;
          record.lts = item.first;
          std::list<CounterRecord> list;
          const int32_t values[4] = {item.second.receivedKbps, item.second.packetRate,
                                     item.second.delayMs, item.second.lostPercent};
          for (int i = 0; i < 4; ++i) add(&list, &record, 7 * key + 200 + i, values[i]);
          submit(std::move(list));
        }
      }
      for (const QualityCounterSample& sample : q.counterSamples) {
        record = base;
        record.lts = sample.timeMs;
        std::list<CounterRecord> list;
        add(&list, &record, sample.id, sample.value);
        submit(std::move(list));
      }
      if (q.sendBitrateAverage > 0) {
        record = base;
        std::list<CounterRecord> list;
        add(&list, &record, kSendBitrateCounter, q.sendBitrateAverage);
        submit(std::move(list));
      }
    }
  }
}

void PravikCounterReporter::ConvertStats5(const StatsBundle& bundle) {
  const int64_t lts = now();
  for (const StreamingKitRecord& k : bundle.streamingKit) {
    CounterRecord record;
    record.sid = k.sid;
    record.space_id = static_cast<uint64_t>(k.spaceId);
    record.context_a = static_cast<uint32_t>(k.valueA);
    record.lts = lts;
    std::list<CounterRecord> list;
    for (size_t i = 0; i < k.counters.size(); ++i) {
      add(&list, &record, 7008 + static_cast<int32_t>(i), k.counters[i]);
    }
    submit(std::move(list));
  }
}

std::unique_ptr<IStatsObserver> makePravikCounterReporter(IReportService* service,
                                                          IConfigService* config) {
  return std::unique_ptr<IStatsObserver>(new PravikCounterReporter(service, config));
}

void installPravikCounterReporter() { setCounterReporterMaker(&makePravikCounterReporter); }

}  // namespace rtc
}  // namespace qovix
