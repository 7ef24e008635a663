#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_H_

// The process's statistics collector, held by the process globals: every
// object whose statistics are reported registers with it, and every period it
// hands a snapshot to its statistics observers (the counter reporter among
// them). Until the statistics subsystem installs its collector the globals
// hold the inert one, whose operations do nothing.

#include <functional>
#include <memory>

namespace qovix {
namespace rtc {

class IAudioFrameProcessor;
class IAudioMixerSource;
class IConfigService;
class ILocalAudioTrack;
class IRemoteAudioTrack;
class IReportService;
class IRtcConnection;
struct StatsBundle;

// Receives the collector's snapshots, on the major worker.
class IStatsObserver {
 public:
  virtual ~IStatsObserver() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void OnStats(const StatsBundle& snapshot) = 0;
};

// Major worker.
class StatsCollector {
 public:
  virtual ~StatsCollector() = default;
  // Stops a running collection first, then begins the periodic collection.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void addStatsObserver(IStatsObserver* observer) = 0;
  virtual void removeStatsObserver(IStatsObserver* observer) = 0;
  virtual void addConnection(IRtcConnection* connection) = 0;
  virtual void removeConnection(IRtcConnection* connection) = 0;
  // Audio tracks and their frame processors and local playback sources;
  // adding one already held resets its entry. Until the statistics
  // subsystem takes them up, a collector may ignore them.
  virtual void addLocalAudioTrack(ILocalAudioTrack* track) { (void)track; }
  virtual void removeLocalAudioTrack(ILocalAudioTrack* track) { (void)track; }
  virtual void addRemoteAudioTrack(IRemoteAudioTrack* track) { (void)track; }
  virtual void removeRemoteAudioTrack(IRemoteAudioTrack* track) { (void)track; }
  virtual void addAudioFrameProcessor(IAudioFrameProcessor* processor) { (void)processor; }
  virtual void removeAudioFrameProcessor(IAudioFrameProcessor* processor) { (void)processor; }
  virtual void addLocalPlaybackSource(IAudioMixerSource* source) { (void)source; }
  virtual void removeLocalPlaybackSource(IAudioMixerSource* source) { (void)source; }
};

// Does nothing for each operation.
class InertStatsCollector : public StatsCollector {
 public:
  void start() override {}
  void stop() override {}
  void addStatsObserver(IStatsObserver* observer) override { (void)observer; }
  void removeStatsObserver(IStatsObserver* observer) override { (void)observer; }
  void addConnection(IRtcConnection* connection) override { (void)connection; }
  void removeConnection(IRtcConnection* connection) override { (void)connection; }
};

// Makes the collector of each initialisation of the globals; an empty maker
// restores the inert one.
using StatsCollectorMaker = std::function<std::shared_ptr<StatsCollector>()>;
void setStatsCollectorMaker(StatsCollectorMaker maker);
std::shared_ptr<StatsCollector> makeStatsCollector();

// Makes the counter reporter the service registers as a statistics observer
// (none until the counter reporting is installed).
using CounterReporterMaker =
    std::function<std::unique_ptr<IStatsObserver>(IReportService*, IConfigService*)>;
void setCounterReporterMaker(CounterReporterMaker maker);
std::unique_ptr<IStatsObserver> makeCounterReporter(IReportService* report_service,
                                                    IConfigService* config_service);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_H_
