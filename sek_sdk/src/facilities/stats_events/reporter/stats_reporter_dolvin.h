#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_REPORTER_DOLVIN_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_REPORTER_DOLVIN_H_

// The statistics-service reporter: lets a debugging tool on the same device
// watch a running SDK over UDP. The tool sends JSON requests; once it is a
// peer it receives the statistics dump of every snapshot, the API-trace log
// lines, the connection list, the workers' task history and, when the
// application allows it, audio frame dumps and their files.
//
// Closed by default: it listens only when the application switched it on
// with a shared secret of at least 16 bytes (setStatsServiceSettings; no
// server-set parameter reaches these settings), only on 127.0.0.1 (ports
// 12321 to 12351), and a tool becomes a peer only by answering a random
// challenge with HMAC-SHA256(secret, challenge):
//
//   -> {"req": "connect"}
//   <- {"resp": "connect", "status": "challenge", "challenge": "<32 hex>"}
//   -> {"req": "connect", "params": {"proof": "<64 hex>"}}
//   <- {"resp": "connect", "status": "ok"}
//
// Every other request from a non-peer is dropped. At most 4 peers; a peer
// silent for 60 s is dropped; 50 answered requests per second per peer.
// Audio dumps need the application's audio-dump switch as well.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/file_transfer_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_json.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_service_settings.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_service_wire.h"
#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {
class BaseWorker;
class ThreadPool;
class UdpServer;
}  // namespace commons

namespace rtc {

// Told when an audio frame dump ends, on the diagnostic service's thread.
class IAudioFrameDumpObserver {
 public:
  virtual ~IAudioFrameDumpObserver() = default;
  // NOLINTNEXTLINE(readability-identifier-naming)
  virtual void OnAudioFrameDumped(const char* channel_id, const char* user_id,
                                  const std::string& location, const std::string& uuid,
                                  const std::vector<std::string>& files) = 0;
};

// What the reporter needs of the diagnostic service.
// Thread: any.
class IStatsServiceDiagnostics {
 public:
  struct Connection {
    std::string channelId;
    std::string userId;
  };
  virtual ~IStatsServiceDiagnostics() = default;
  virtual std::vector<Connection> connections() = 0;
  virtual int registerAudioDumpObserver(IAudioFrameDumpObserver* observer) = 0;
  virtual int unregisterAudioDumpObserver(IAudioFrameDumpObserver* observer) = 0;
  virtual int startAudioFrameDump(const std::string& channel_id, const std::string& user_id,
                                  const std::string& location, const std::string& uuid,
                                  const std::string& extra, int64_t duration_ms,
                                  bool auto_upload) = 0;
  // Adds the call sections (streams, tracks, devices) of the snapshot just
  // taken; on the major worker, right after the collector's pass.
  virtual void addCallSections(StatsDumpSnapshot* snapshot) { (void)snapshot; }
};

// The diagnostic service the process's reporter uses (none until the
// service installs its adapter). Any thread.
void setStatsServiceDiagnostics(std::shared_ptr<IStatsServiceDiagnostics> diagnostics);
std::shared_ptr<IStatsServiceDiagnostics> statsServiceDiagnostics();

struct StatsReporterDolvinOptions {
  // The major worker: the socket and every handler live there.
  std::shared_ptr<commons::BaseWorker> worker;
  // Empty: the process-wide settings at start.
  std::function<StatsServiceSettings()> settings;
  // Null: no connections and no audio dumps.
  std::shared_ptr<IStatsServiceDiagnostics> diagnostics;
  // For "get_invokers"; null: only the system information.
  commons::ThreadPool* threadPool = nullptr;
  // Monotonic milliseconds; empty: the runtime's clock.
  std::function<int64_t()> nowMs;
  // Installs the API-trace line callback and removes it again; empty: the
  // process logger's line subscribers.
  std::function<int64_t(std::function<void(const char*)>)> subscribeLogLines;
  std::function<void(int64_t)> unsubscribeLogLines;
  FileTransferOptions fileTransfer;
  // The SDK's dump folder when audio dumps are enabled (it may change while
  // the reporter lives); empty: fileTransfer.dumpFolder as it stands.
  std::function<std::string()> dumpFolder;
  uint16_t minPort = 12321;
  uint16_t maxPort = 12351;
  const char* bindIp = "127.0.0.1";
};

// Thread: the major worker, except OnLogLine (any thread) and the audio-dump
// observer (the diagnostic service's thread), which only post to it.
class StatsReporterDolvin : public IStatsObserver,
                            public std::enable_shared_from_this<StatsReporterDolvin> {
 public:
  static constexpr size_t kMaxPeers = 4;
  static constexpr int64_t kPeerIdleMs = 60000;
  static constexpr int32_t kMaxRequestsPerSecond = 50;
  static constexpr size_t kMaxChallenges = 16;
  // Connect requests from tools that are no peer, all together.
  static constexpr int32_t kMaxOutsiderConnectsPerSecond = 50;
  static constexpr size_t kChallengeSize = 16;
  static constexpr int kRepeat = 3;

  static std::shared_ptr<StatsReporterDolvin> create(StatsReporterDolvinOptions options);
  ~StatsReporterDolvin() override;
  StatsReporterDolvin(const StatsReporterDolvin&) = delete;
  StatsReporterDolvin& operator=(const StatsReporterDolvin&) = delete;

  // IStatsObserver. start() and stop() run their work on the major worker
  // (waiting for it when called elsewhere).
  void start() override;
  void stop() override;
  void OnStats(const StatsBundle& snapshot) override;
  // The dump of a full snapshot, sent to every peer; built only when there
  // is one.
  // NOLINTNEXTLINE(readability-identifier-naming)
  void OnStatsDump(const StatsDumpSnapshot& snapshot);

  // The socket's receive callback: false when the datagram is ignored
  // before parsing or comes from a non-peer.
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnReceive(const commons::SocketAddress& from, const uint8_t* data, uint32_t length);
  // Any thread: forwards one API-trace line (redacted) to the peers.
  // NOLINTNEXTLINE(readability-identifier-naming)
  void OnLogLine(const char* line);
  // NOLINTNEXTLINE(readability-identifier-naming)
  void SendMessage(const commons::SocketAddress& peer, StatsServiceMessageKind kind,
                   const std::string& text, int repeat);

  // On the major worker.
  bool listening() const;
  commons::SocketAddress localAddress() const;
  size_t peerCount() const { return peers_.size(); }
  bool isPeer(const commons::SocketAddress& address) const;
  bool audioDumpsEnabled() const { return audio_dump_observer_ != nullptr; }
  FileTransferService* fileTransfer() const { return file_transfer_.get(); }
  uint64_t sequence() const { return sequence_; }

 private:
  class AudioDumpObserver;
  class FileDataSender;
  struct Peer {
    commons::SocketAddress address;
    int64_t lastHeardMs = 0;
    int64_t windowStartMs = 0;
    int32_t answeredInWindow = 0;
  };
  struct Challenge {
    std::string bytes;
    int64_t issuedMs = 0;
  };
  using Handler = bool (StatsReporterDolvin::*)(const commons::SocketAddress& from,
                                                const StatsServiceRequest& request);

  explicit StatsReporterDolvin(StatsReporterDolvinOptions options);
  void runOnWorker(const std::function<void()>& task);
  void startOnWorker();
  void stopOnWorker();
  int64_t now() const;
  void expirePeers();
  void reply(const commons::SocketAddress& to, const std::string& text);
  static const std::map<std::string, Handler>& handlers();

  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnEnum(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnConnect(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnDisconnect(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnGetInvokers(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnGetConnections(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnAudioDumpEnable(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnAudioDumpDisable(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnAudioDump(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnGetDumpFile(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnGetDumpFileSeg(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnGetDumpFileEnd(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnDeleteDumpFile(const commons::SocketAddress& from, const StatsServiceRequest& request);
  // NOLINTNEXTLINE(readability-identifier-naming)
  bool OnFileCommand(
      const commons::SocketAddress& from, const StatsServiceRequest& request, const char* resp_name,
      const char* config_key, const char* action_text,
      const std::function<int32_t(FileTransferService*, const std::string& params)>& command);
  // NOLINTNEXTLINE(readability-identifier-naming)
  void OnAudioDumpResult(const std::string& channel_id, const std::string& user_id,
                         const std::string& location, const std::string& uuid,
                         const std::vector<std::string>& files);
  void disableAudioDumps();

  const StatsReporterDolvinOptions options_;
  StatsServiceSettings settings_;
  std::unique_ptr<commons::UdpServer> socket_;
  // By address text: byte order, shorter first.
  std::map<std::string, Peer> peers_;
  std::map<std::string, Challenge> challenges_;
  // Read by OnLogLine on any thread to skip lines nobody would get.
  std::atomic<size_t> peer_count_{0};
  int64_t outsider_window_start_ms_ = 0;
  int32_t outsider_connects_ = 0;
  uint64_t sequence_ = 0;
  std::unique_ptr<AudioDumpObserver> audio_dump_observer_;
  std::unordered_map<std::string, commons::SocketAddress> pending_audio_dumps_;
  std::unique_ptr<FileTransferService> file_transfer_;
  int64_t log_subscription_ = -1;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_REPORTER_DOLVIN_H_
