#include "sek_sdk/src/main/core/diagnostic_service.h"

#include <utility>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[DiagSvr]";

std::shared_ptr<DiagnosticService> makeDefault() {
  return std::make_shared<DiagnosticServiceImpl>();
}

commons::MakerSlot<std::shared_ptr<DiagnosticService>()>& serviceMakers() {
  static commons::MakerSlot<std::shared_ptr<DiagnosticService>()> slot(&makeDefault);
  return slot;
}

bool present(const char* text) { return text != nullptr; }

}  // namespace

// The list.

bool ConnectionInfoList::hasNext() const {
  return !infos_.empty() && cursor_ < static_cast<int64_t>(infos_.size()) - 1;
}

int ConnectionInfoList::moveNext() {
  if (cursor_ < static_cast<int64_t>(infos_.size()) - 1) ++cursor_;
  return 0;
}

TConnectionInfo ConnectionInfoList::current() const {
  if (cursor_ >= 0 && cursor_ < static_cast<int64_t>(infos_.size())) {
    return infos_[static_cast<size_t>(cursor_)];
  }
  TConnectionInfo none;
  none.id = static_cast<conn_id_t>(-1);
  none.state = 1;
  return none;
}

// The inert service.

Status InertDiagnosticService::registerObserver(IDiagnosticObserver* observer) {
  (void)observer;
  return kErrNotSupported;
}

Status InertDiagnosticService::unregisterObserver(IDiagnosticObserver* observer) {
  (void)observer;
  return kErrNotSupported;
}

Status InertDiagnosticService::addConnection(IRtcConnection* connection) {
  (void)connection;
  return kErrNotSupported;
}

Status InertDiagnosticService::removeConnection(IRtcConnection* connection) {
  (void)connection;
  return kErrNotSupported;
}

Status InertDiagnosticService::startAudioFrameDump(const char*, const char*, const char*,
                                                   const char*, const char*, int64_t, bool) {
  return kErrNotSupported;
}

Status InertDiagnosticService::stopAudioFrameDump(const char*, const char*, const char*) {
  return kErrNotSupported;
}

Status InertDiagnosticService::startApplicationAudioDump(const char*, const char*, const char*,
                                                         const char*, const char*, int64_t, bool) {
  return kErrNotSupported;
}

void InertDiagnosticService::onDiagnosticCommandResult(uint32_t, const std::string&,
                                                       const std::string&,
                                                       const std::vector<std::string>&) {}

// The service.

DiagnosticServiceImpl::DiagnosticServiceImpl(DiagnosticTargetOf target_of)
    : target_of_(std::move(target_of)),
      observers_(commons::ObserverManager<IDiagnosticObserver>::create(nullptr)) {}

// The records go without calls into their connections: only stop() (the
// globals' wind-down) reaches the local users; a connection removes itself
// before it goes.
DiagnosticServiceImpl::~DiagnosticServiceImpl() = default;

void DiagnosticServiceImpl::stop() {
  std::vector<Record> records;
  {
    commons::MutexLock lock(&mutex_);
    for (auto& entry : connections_) records.push_back(entry.second);
    connections_.clear();
  }
  for (const Record& record : records) {
    if (record.target != nullptr) record.target->removeDiagnosticCommandObserver(record.observerId);
  }
}

Status DiagnosticServiceImpl::registerObserver(IDiagnosticObserver* observer) {
  if (observer == nullptr) return kErrInvalidArgument;
  observers_->addObserver(observer);
  return Status::ok();
}

Status DiagnosticServiceImpl::unregisterObserver(IDiagnosticObserver* observer) {
  if (observer == nullptr) return kErrInvalidArgument;
  observers_->removeObserver(observer);
  return Status::ok();
}

Status DiagnosticServiceImpl::addConnection(IRtcConnection* connection) {
  if (connection == nullptr) return kErrInvalidArgument;
  Record record;
  record.info = connection->getConnectionInfo();
  record.target =
      target_of_ ? target_of_(connection) : dynamic_cast<IDiagnosticTarget*>(connection);
  {
    commons::MutexLock lock(&mutex_);
    if (connections_.count(connection) != 0) return kErrInvalidState;
    // Ids are never reused, so a result for a removed record finds nothing.
    record.observerId = ++next_observer_id_;
    connections_[connection] = record;
  }
  if (record.target != nullptr) record.target->addDiagnosticCommandObserver(record.observerId);
  return Status::ok();
}

Status DiagnosticServiceImpl::removeConnection(IRtcConnection* connection) {
  if (connection == nullptr) return kErrInvalidArgument;
  Record record;
  {
    commons::MutexLock lock(&mutex_);
    auto found = connections_.find(connection);
    if (found == connections_.end()) return kErrInvalidState;
    record = found->second;
    connections_.erase(found);
  }
  if (record.target != nullptr) record.target->removeDiagnosticCommandObserver(record.observerId);
  return Status::ok();
}

std::unique_ptr<ConnectionInfoList> DiagnosticServiceImpl::getConnections() {
  std::vector<TConnectionInfo> infos;
  commons::MutexLock lock(&mutex_);
  infos.reserve(connections_.size());
  for (const auto& entry : connections_) infos.push_back(entry.first->getConnectionInfo());
  return std::make_unique<ConnectionInfoList>(std::move(infos));
}

bool DiagnosticServiceImpl::findTargets(const char* channel_id, const char* user_id,
                                        std::vector<Match>* matches) {
  const bool one = present(channel_id) && present(user_id);
  commons::MutexLock lock(&mutex_);
  for (const auto& entry : connections_) {
    TConnectionInfo info = entry.first->getConnectionInfo();
    if (entry.second.target == nullptr) continue;
    if (!one) {
      matches->push_back({entry.second.target, info.localUserId});
      continue;
    }
    if (info.channelId == channel_id && info.localUserId == user_id) {
      matches->push_back({entry.second.target, info.localUserId});
      return true;
    }
  }
  return !one;
}

Status DiagnosticServiceImpl::startAudioFrameDump(const char* channel_id, const char* user_id,
                                                  const char* location, const char* uuid,
                                                  const char* passwd, int64_t duration_ms,
                                                  bool auto_upload) {
  if (uuid == nullptr || *uuid == '\0') return kErrInvalidArgument;
  {
    commons::MutexLock lock(&mutex_);
    if (!remote_dumps_enabled_) return kErrNotSupported;
  }
  return startDump(channel_id, user_id, location, uuid, passwd, duration_ms, auto_upload);
}

Status DiagnosticServiceImpl::startApplicationAudioDump(const char* channel_id, const char* user_id,
                                                        const char* location, const char* uuid,
                                                        const char* passwd, int64_t duration_ms,
                                                        bool auto_upload) {
  if (uuid == nullptr || *uuid == '\0') return kErrInvalidArgument;
  return startDump(channel_id, user_id, location, uuid, passwd, duration_ms, auto_upload);
}

Status DiagnosticServiceImpl::startDump(const char* channel_id, const char* user_id,
                                        const char* location, const char* uuid, const char* passwd,
                                        int64_t duration_ms, bool auto_upload) {
  std::vector<Match> matches;
  if (!findTargets(channel_id, user_id, &matches)) {
    commons::log(commons::kLogWarning, "%s: Cannot find connection channel %s, user %s", kTag,
                 channel_id, user_id);
    return kErrInvalidState;
  }
  // The password passes through to the local user only: never logged, never
  // kept here.
  if (present(channel_id) && present(user_id)) {
    return Status::fromResult(
        matches.front().target->startAudioDump(location, uuid, passwd, duration_ms, auto_upload));
  }
  for (const Match& match : matches) {
    const std::string own_uuid = uuid + match.localUserId;
    match.target->startAudioDump(location, own_uuid.c_str(), passwd, duration_ms, auto_upload);
  }
  return Status::ok();
}

Status DiagnosticServiceImpl::stopAudioFrameDump(const char* channel_id, const char* user_id,
                                                 const char* location) {
  std::vector<Match> matches;
  if (!findTargets(channel_id, user_id, &matches)) {
    commons::log(commons::kLogWarning, "%s: Cannot find connection channel %s, user %s", kTag,
                 channel_id, user_id);
    return kErrInvalidState;
  }
  if (present(channel_id) && present(user_id)) {
    return Status::fromResult(matches.front().target->stopAudioDump(location));
  }
  for (const Match& match : matches) match.target->stopAudioDump(location);
  return Status::ok();
}

void DiagnosticServiceImpl::enableRemoteDumps(bool enabled) {
  commons::MutexLock lock(&mutex_);
  remote_dumps_enabled_ = enabled;
}

void DiagnosticServiceImpl::onDiagnosticCommandResult(uint32_t observer_id, const std::string& uuid,
                                                      const std::string& location,
                                                      const std::vector<std::string>& files) {
  std::string channel_id;
  std::string user_id;
  bool found = false;
  {
    commons::MutexLock lock(&mutex_);
    for (const auto& entry : connections_) {
      if (entry.second.observerId != observer_id) continue;
      channel_id = entry.second.info.channelId;
      user_id = entry.second.info.localUserId;
      found = true;
      break;
    }
  }
  if (!found) return;
  observers_->notify([&](IDiagnosticObserver* observer) {
    observer->onDiagnosticCommandResult(channel_id, user_id, uuid, location, files);
  });
}

void setDiagnosticServiceMaker(DiagnosticServiceMaker maker) {
  serviceMakers().install(std::move(maker));
}

std::shared_ptr<DiagnosticService> makeDiagnosticService() { return serviceMakers().make(); }

}  // namespace rtc
}  // namespace qovix
