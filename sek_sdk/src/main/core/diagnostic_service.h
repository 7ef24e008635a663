#ifndef SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_SERVICE_H_
#define SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_SERVICE_H_

// The process's registry through which remote diagnostic commands reach the
// joined connections, held by the process globals: each initialisation of
// the globals makes a new one, and their wind-down stops it and puts the
// inert one, whose operations refuse (-4), in its place.
//
//   std::shared_ptr<DiagnosticService> service = makeDiagnosticService();
//   service->addConnection(connection);            // on join
//   service->enableRemoteDumps(true);              // the application's choice
//   service->startAudioFrameDump("chan", "1001", "tx_mixer", "uuid", "pw", 10000, true);
//
// Remote commands start audio dumps only once the application enabled them
// (off by default). The table's lock is never held while a connection's
// local user is called: the local user waits for the major worker, which
// may itself be calling the service.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/utils/errors/status.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Hears the results of the diagnostic commands of every registered
// connection.
// Thread: the thread that reports the result calls it.
class IDiagnosticObserver {
 public:
  virtual void onDiagnosticCommandResult(const std::string& channel_id, const std::string& user_id,
                                         const std::string& uuid, const std::string& location,
                                         const std::vector<std::string>& files) = 0;

 protected:
  virtual ~IDiagnosticObserver() = default;
};

// The diagnostic operations of a connection's local user, as the service
// calls them. The observer id names the service's record of the connection
// in later results.
// Thread: any; each waits for the major worker.
class IDiagnosticTarget {
 public:
  virtual int addDiagnosticCommandObserver(uint32_t observer_id) = 0;
  virtual int removeDiagnosticCommandObserver(uint32_t observer_id) = 0;
  virtual int startAudioDump(const char* location, const char* uuid, const char* passwd,
                             int64_t duration_ms, bool auto_upload) = 0;
  virtual int stopAudioDump(const char* location) = 0;

 protected:
  virtual ~IDiagnosticTarget() = default;
};

// A snapshot of connection information records with a cursor that starts
// before the first.
class ConnectionInfoList {
 public:
  explicit ConnectionInfoList(std::vector<TConnectionInfo> infos) : infos_(std::move(infos)) {}
  bool hasNext() const;
  int moveNext();
  // The record under the cursor; {-1 as id, no channel, state 1, no user}
  // outside the list.
  TConnectionInfo current() const;
  size_t size() const { return infos_.size(); }

 private:
  std::vector<TConnectionInfo> infos_;
  int64_t cursor_ = -1;
};

// Thread: any.
class DiagnosticService {
 public:
  virtual ~DiagnosticService() = default;
  virtual void stop() = 0;
  // kErrInvalidArgument for a null observer, else ok.
  virtual Status registerObserver(IDiagnosticObserver* observer) = 0;
  virtual Status unregisterObserver(IDiagnosticObserver* observer) = 0;
  // kErrInvalidArgument for a null connection, kErrInvalidState when
  // already (or, for removal, not) registered, else ok.
  virtual Status addConnection(IRtcConnection* connection) = 0;
  virtual Status removeConnection(IRtcConnection* connection) = 0;
  // Null from the inert service.
  virtual std::unique_ptr<ConnectionInfoList> getConnections() = 0;
  // With a channel and a user: that connection's local user's answer, or
  // kErrInvalidState when no registered connection matches. Otherwise every
  // connection, each with the uuid followed by its local user id, and ok.
  // kErrInvalidArgument for an empty uuid; kErrNotSupported while remote
  // dumps are not enabled.
  virtual Status startAudioFrameDump(const char* channel_id, const char* user_id,
                                     const char* location, const char* uuid, const char* passwd,
                                     int64_t duration_ms, bool auto_upload) = 0;
  virtual Status stopAudioFrameDump(const char* channel_id, const char* user_id,
                                    const char* location) = 0;
  // The same start asked for by the application itself, which needs no
  // consent to remote dumps.
  virtual Status startApplicationAudioDump(const char* channel_id, const char* user_id,
                                           const char* location, const char* uuid,
                                           const char* passwd, int64_t duration_ms,
                                           bool auto_upload) = 0;
  // Remote audio dumps are refused until the application enables them.
  virtual void enableRemoteDumps(bool enabled) = 0;
  // A local user's diagnostic command ended: the record registered under
  // `observer_id` tells every observer. Nothing for a record removed since.
  virtual void onDiagnosticCommandResult(uint32_t observer_id, const std::string& uuid,
                                         const std::string& location,
                                         const std::vector<std::string>& files) = 0;
};

class InertDiagnosticService : public DiagnosticService {
 public:
  void stop() override {}
  Status registerObserver(IDiagnosticObserver* observer) override;
  Status unregisterObserver(IDiagnosticObserver* observer) override;
  Status addConnection(IRtcConnection* connection) override;
  Status removeConnection(IRtcConnection* connection) override;
  std::unique_ptr<ConnectionInfoList> getConnections() override { return nullptr; }
  Status startAudioFrameDump(const char* channel_id, const char* user_id, const char* location,
                             const char* uuid, const char* passwd, int64_t duration_ms,
                             bool auto_upload) override;
  Status stopAudioFrameDump(const char* channel_id, const char* user_id,
                            const char* location) override;
  Status startApplicationAudioDump(const char* channel_id, const char* user_id,
                                   const char* location, const char* uuid, const char* passwd,
                                   int64_t duration_ms, bool auto_upload) override;
  void enableRemoteDumps(bool enabled) override { (void)enabled; }
  void onDiagnosticCommandResult(uint32_t observer_id, const std::string& uuid,
                                 const std::string& location,
                                 const std::vector<std::string>& files) override;
};

// Finds a connection's diagnostic target; null: the connection has none.
using DiagnosticTargetOf = std::function<IDiagnosticTarget*(IRtcConnection*)>;

// Thread: any.
class DiagnosticServiceImpl : public DiagnosticService {
 public:
  // An empty `target_of` asks the connection itself (when it is a target).
  explicit DiagnosticServiceImpl(DiagnosticTargetOf target_of = nullptr);
  ~DiagnosticServiceImpl() override;
  DiagnosticServiceImpl(const DiagnosticServiceImpl&) = delete;
  DiagnosticServiceImpl& operator=(const DiagnosticServiceImpl&) = delete;

  void stop() override;
  Status registerObserver(IDiagnosticObserver* observer) override;
  Status unregisterObserver(IDiagnosticObserver* observer) override;
  Status addConnection(IRtcConnection* connection) override;
  Status removeConnection(IRtcConnection* connection) override;
  std::unique_ptr<ConnectionInfoList> getConnections() override;
  Status startAudioFrameDump(const char* channel_id, const char* user_id, const char* location,
                             const char* uuid, const char* passwd, int64_t duration_ms,
                             bool auto_upload) override;
  Status stopAudioFrameDump(const char* channel_id, const char* user_id,
                            const char* location) override;
  Status startApplicationAudioDump(const char* channel_id, const char* user_id,
                                   const char* location, const char* uuid, const char* passwd,
                                   int64_t duration_ms, bool auto_upload) override;
  void enableRemoteDumps(bool enabled) override;
  void onDiagnosticCommandResult(uint32_t observer_id, const std::string& uuid,
                                 const std::string& location,
                                 const std::vector<std::string>& files) override;

 private:
  // What the service keeps of a registered connection, read at
  // registration.
  struct Record {
    uint32_t observerId = 0;
    TConnectionInfo info;
    IDiagnosticTarget* target = nullptr;
  };
  // A connection the dump operations address.
  struct Match {
    IDiagnosticTarget* target = nullptr;
    std::string localUserId;
  };

  // The matching connections (copied out of the table): the one with
  // `channel_id` and `user_id` when both are given, else all. False when
  // the one connection is not registered.
  bool findTargets(const char* channel_id, const char* user_id, std::vector<Match>* matches);
  // The start once consent is settled.
  Status startDump(const char* channel_id, const char* user_id, const char* location,
                   const char* uuid, const char* passwd, int64_t duration_ms, bool auto_upload);

  const DiagnosticTargetOf target_of_;
  commons::Mutex mutex_;
  std::unordered_map<IRtcConnection*, Record> connections_ GUARDED_BY(mutex_);
  uint32_t next_observer_id_ GUARDED_BY(mutex_) = 0;
  bool remote_dumps_enabled_ GUARDED_BY(mutex_) = false;
  const std::shared_ptr<commons::ObserverManager<IDiagnosticObserver>> observers_;
};

// Makes the service of each initialisation of the globals (the real one
// unless a maker is installed); an empty maker restores the default.
using DiagnosticServiceMaker = std::function<std::shared_ptr<DiagnosticService>()>;
void setDiagnosticServiceMaker(DiagnosticServiceMaker maker);
std::shared_ptr<DiagnosticService> makeDiagnosticService();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_SERVICE_H_
