#include "sek_sdk_private/src/call_engine/call_context.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_client_interface.h"
#include "sek_sdk/src/main/config/json_key_handler.h"
#include "sek_sdk/src/main/config/parameter.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/uuid.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"
#include "sek_sdk_private/src/call_engine/cross_channel_manager_interface.h"
#include "sek_sdk_private/src/call_engine/lastmile_probe_interface.h"
#include "sek_sdk_private/src/call_engine/local_media_state_reporter.h"
#include "sek_sdk_private/src/call_engine/user_account_client_interface.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/capability.h"
#include "sek_sdk_private/src/call_types/debug_command.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

// The call's video defaults.
constexpr int32_t kVideoWidth = 640;
constexpr int32_t kVideoHeight = 360;
constexpr int32_t kVideoFrameRate = 15;
constexpr int32_t kVideoBitrateKbps = 400;
constexpr const char* kTag = "[CALLCTX]";
// The A/B test entries of a call begin are stamped this far apart, the
// first one latest.
constexpr int64_t kAbTestEntrySpacingMs = 1000;

const char* textOr(const char* text) { return text != nullptr ? text : ""; }

DebugCommand makeDebugCommand(const std::string& name, const std::string& id) {
  DebugCommand command;
  command.command = name;
  command.commandId = id;
  command.flag = true;
  return command;
}

}  // namespace

// The keys no item of the call takes; registered as the engine's fallback.
class CallContext::FallbackHandler : public base::JsonKeyHandler {
 public:
  explicit FallbackHandler(CallContext& context) : context_(context) {}
  int onSetJson(const char* key, const commons::JsonDocument& value) override {
    std::string name = key != nullptr ? key : "";
    if (name == "rtc.log_file") {
      if (!value.isString()) return base::kParameterWrongKind;
      const char* path = value.asString("");
      // The file rotates at 512 KiB.
      commons::setLogFile(path != nullptr ? path : "", 524288);
      return 0;
    }
    if (name == "rtc.log_size" || name == "rtc.log_filter") {
      if (!value.isNumber()) return base::kParameterWrongKind;
      const uint32_t number = value.asUint(0);
      if (name == "rtc.log_size") {
        commons::setLogFileSize(number);
      } else {
        commons::setLogFilter(number);
      }
      return 0;
    }
    if (name == "rtc.api.leave_channel") return context_.leaveChannel();
    if (name == "rtc.api.set_uid_compatible_mode") {
      // Only a real change, and only between calls.
      if (!value.isBool() || context_.callState() != CallState::kIdle ||
          value.asBool(true) == context_.compatibleMode())
        return base::kParameterWrongKind;
      context_.setCompatibleMode(value.asBool(true));
      return 0;
    }
    return base::kParameterNotTaken;
  }
  int onGetJson(const char* key, const char*, commons::JsonDocument& output) override {
    std::string name = key != nullptr ? key : "";
    if (name == "rtc.api.set_uid_compatible_mode") {
      output.setBool(context_.compatibleMode());
      return 0;
    }
    if (name == "rtc.call_id") {
      output.setString(context_.sessionId().c_str());
      return 0;
    }
    return base::kParameterWrongKind;
  }

 private:
  CallContext& context_;
};

namespace {
int64_t nextReportSpaceId() {
  static std::atomic<int64_t> serial{0};
  return ++serial;
}
}  // namespace

CallContext::CallContext(base::ParameterEngine* engine, IRtcEngineNotification* notification,
                         CallServices services)
    : engine_(engine),
      notification_(notification),
      parameters_(engine),
      helper_(engine),
      localMuteGuard_(localAudioMuteSignal, localVideoMuteSignal),
      services_(std::move(services)),
      report_space_id_(nextReportSpaceId()) {
  accounts_ = std::make_shared<UserAccountManager>(*this, compatibleMode_);
  local_stream_state_.init(&parameters_, &localStreamStateSignal);
  installParameterObservers();
  applyChannelProfile();
  fallback_ = std::make_unique<FallbackHandler>(*this);
  if (engine_ != nullptr) engine_->setFallbackHandler(fallback_.get());
  loadConfigFile();
}

int CallContext::setEngineParameters(const commons::JsonDocument& document, bool keep_unmatched,
                                     bool quiet) {
  if (engine_ == nullptr) return errorResult(kErrNotInitialized);
  return engine_->setParameters(notification_, document, keep_unmatched, quiet);
}

int CallContext::setParameter(const char* key, const commons::JsonDocument& value) {
  return fallback_->onSetJson(key, value);
}

int CallContext::getParameter(const char* key, commons::JsonDocument& output) {
  return fallback_->onGetJson(key, nullptr, output);
}

CallContext::~CallContext() {
  if (callState_ == CallState::kCall) {
    leaveChannel();
  } else if (callState_ == CallState::kEchoTest) {
    if (callManager_ != nullptr) callManager_->stopEchoTest();
    endCall(CallState::kEchoTest);
  }
  if (engine_ != nullptr) engine_->setFallbackHandler(nullptr);
  owned_call_manager_.reset();
  capabilityManager_ = nullptr;
  owned_capability_manager_.reset();
  owned_ap_client_.reset();
  accounts_->stopSync();
  pending_join_.reset();
  user_account_client_.reset();
  cross_channel_manager_.reset();
  lastmile_probe_.reset();
  // The observed items are members: drop their observers before they die.
  clearObservedItems();
  // Cut short whatever still lingers, while the rest of the context is here.
  lingering_.clear();
}

void CallContext::keepUntilDone(std::shared_ptr<void> object, std::function<bool()> done) {
  lingering_.erase(std::remove_if(lingering_.begin(), lingering_.end(),
                                  [](const auto& held) { return !held.second || held.second(); }),
                   lingering_.end());
  if (object) lingering_.emplace_back(std::move(object), std::move(done));
}

void CallContext::installParameterObservers() {
  CallParameters::Audio& audio = parameters_.audio;
  CallParameters::Video& video = parameters_.video;
  audio.enabled.installObserver(this, [this](const bool& enabled) {
    commons::log(commons::kLogInfo, "%s: API call to %s audio", kTag,
                 enabled ? "enable" : "disable");
    applyAudioStatus();
    local_stream_state_.refresh();
    localAudioEnabledSignal.emit(enabled);
    reportApiCall(enabled ? "rtc.api.enable_audio" : "rtc.api.disable_audio");
  });
  audio.paused.installObserver(this, [this](const bool& paused) {
    commons::log(commons::kLogInfo, "%s: API call to %s audio", kTag,
                 paused ? "paused" : "resumed");
    applyAudioStatus();
    local_stream_state_.refresh();
    localAudioEnabledSignal.emit(!paused);
    reportApiCall(paused ? "rtc.api.pause_audio" : "rtc.api.resume_audio");
  });
  audio.muteMe.installObserver(this, [this](const bool& mute) { localAudioMuteSignal.emit(mute); });
  audio.mutePeers.installObserver(this, [this](const bool& mute) {
    muteAllRemoteAudioSignal.emit(mute);
    local_stream_state_.refresh();
  });
  audio.mutePeer.installObserver(this, [this](const PeerBool&) { local_stream_state_.refresh(); });
  audio.setDefaultMutePeers.installObserver(this,
                                            [this](const bool&) { local_stream_state_.refresh(); });
  video.setDefaultMutePeers.installObserver(this,
                                            [this](const bool&) { local_stream_state_.refresh(); });
  video.enabled.installObserver(this, [this](const bool& enabled) {
    commons::log(commons::kLogInfo, "%s: API call to %s video", kTag,
                 enabled ? "enable" : "disable");
    local_stream_state_.refresh();
    localVideoEnabledSignal.emit(enabled);
    reportApiCall(enabled ? "rtc.api.enable_video" : "rtc.api.disable_video");
  });
  video.muteMe.installObserver(this, [this](const bool& mute) { localVideoMuteSignal.emit(mute); });
  video.mutePeers.installObserver(this, [this](const bool& mute) {
    muteAllRemoteVideoSignal.emit(mute);
    local_stream_state_.refresh();
  });
  video.mutePeer.installObserver(this, [this](const PeerBool& peer) {
    local_stream_state_.refresh();
    remoteVideoMuteSignal.emit(peer.uid, peer.value);
  });

  parameters_.misc.minPlayoutDelay.installObserver(this, [this](const int32_t& value) {
    const int32_t profile = parameters_.misc.channelProfile.value();
    const bool known_role =
        clientRole_ == kClientRoleBroadcaster || clientRole_ == kClientRoleAudience;
    if (!isCommunicationProfile(profile) && !(isLiveProfile(profile) && known_role)) return;
    // The jitter buffer holds at most 4 s.
    constexpr int32_t kMaxDelayMs = 4000;
    int32_t delay = value;
    if (delay > kMaxDelayMs) {
      commons::log(commons::kLogWarning,
                   "%s: API set min play out delay %d ms, max than the max of neteq support use "
                   "4s instead.",
                   kTag, delay);
      delay = kMaxDelayMs;
      parameters_.misc.minPlayoutDelay.setValue(base::ParameterValue::ofInt(delay), true);
    } else {
      commons::log(commons::kLogInfo, "%s: API set min play out delay %d ms", kTag, delay);
    }
    parameters_.audio.playoutDelayMs = delay;
    parameters_.video.playoutDelayMs = delay;
    PlayoutConfig playout;
    playout.values[PlayoutConfig::kAudioPlayoutDelay] = delay;
    applyPlayoutConfig(playout);
    minPlayoutDelaySignal.emit(delay);
  });

  // Debugging: commands for the diagnostics uploader.
  audio.apmDump.installObserver(this, [this](const bool& start) {
    DebugCommand command = makeDebugCommand("dump.audio.pcm", "apm");
    command.parameters = {{"location", "apm"}, {"max_bytesize", "120000000"}};
    if (!start) command.parameters["duration"] = "500";
    command.parameters["action"] = start ? "start" : "stop";
    debugCommandSignal.emit(command);
  });
  audio.frameDump.installObserver(this, [this](const commons::JsonDocument& document) {
    DebugCommand command =
        makeDebugCommand("dump.audio.pcm", textOr(document.getString("uuid", "")));
    static const std::pair<const char*, const char*> kCopied[] = {
        {"location", "location"},
        {"max_bytesize", "max_size_bytes"},
        {"action", "action"},
        {"duration", "duration"}};
    for (const auto& copied : kCopied) {
      const char* value = document.getString(copied.second, "");
      command.parameters[copied.first] = value != nullptr ? value : "";
    }
    debugCommandSignal.emit(command);
  });
  parameters_.misc.debugEnable.installObserver(this,
                                               [this](const bool& on) { debugSignal.emit(on); });
  parameters_.misc.debugCommand.installObserver(
      this, [this](const commons::JsonDocument& document) {
        // Commands run only while the application has turned debugging on.
        if (!parameters_.misc.debugEnable.value()) return;
        const char* name = document.getString("command", "");
        const char* id = document.getString("uuid", "");
        DebugCommand command =
            makeDebugCommand(name != nullptr ? name : "", id != nullptr ? id : "");
        if (command.command == "collect.log") {
          commons::log(commons::kLogInfo, "%s: collect log", kTag);
        } else {
          const commons::JsonDocument parameters = document.getObject("parameters");
          for (commons::JsonDocument member = parameters.firstChild(); member.isValid();
               member = member.next()) {
            const char* key = member.key();
            if (key == nullptr || *key == '\0') continue;
            const char* value = member.isString() ? member.asString("") : "";
            command.parameters[key] = value != nullptr ? value : "";
          }
        }
        debugCommandSignal.emit(command);
      });
  parameters_.misc.uploadLogRequest.installObserver(this, [this](const std::string& request) {
    commons::log(commons::kLogInfo, "%s: upload log", kTag);
    debugCommandSignal.emit(makeDebugCommand("log.uploader", request));
  });

  CallParameters::Network& network = parameters_.network;
  network.apList.installObserver(this, [this](const std::vector<std::string>& addresses) {
    if (services_.setApStaticAddresses)
      services_.setApStaticAddresses(addresses, parameters_.network.apPort.value());
  });
  // The port goes with the list whichever of the two is set first.
  network.apPort.installObserver(this, [this](const uint16_t& port) {
    const std::vector<std::string>& addresses = parameters_.network.apList.value();
    if (!addresses.empty() && services_.setApStaticAddresses)
      services_.setApStaticAddresses(addresses, port);
  });
  network.enableCryptoAccess.installObserver(this, [this](const bool& enabled) {
    if (services_.setCryptoAccess) services_.setCryptoAccess(enabled);
  });
  parameters_.misc.channelProfile.installObserver(this, [this](int32_t& profile) {
    if (callState_ == CallState::kCall) return errorResult(kErrRefused);
    if (static_cast<uint32_t>(profile) > 2) return static_cast<int>(base::kParameterWrongKind);
    parameters_.misc.channelProfile.setValue(base::ParameterValue::ofInt(profile), true);
    applyProfile(profile);
    return 0;
  });
  parameters_.misc.encryptionMode.installObserver(
      this, [this](std::string& mode) { return onEncryptionModeParameter(mode); });
  installNetworkParameterObservers();
  installVideoParameterObservers();
}

void CallContext::applyAudioStatus() {
  // A pause counts once the call is joined.
  const bool audio_on =
      parameters_.audio.enabled.value() && !(joined_ && parameters_.audio.paused.value());
  commons::log(commons::kLogInfo, "%s: onAudioStatusChanged %s audio", kTag,
               audio_on ? "enable" : "disable");
  helper_.setBool("che.disable.audio", !audio_on);
}

int CallContext::onClientRoleParameter(int32_t& role) {
  // A role set outside a call is the application's own choice: it hears no
  // role-change event for it.
  const bool was_muted = notification_ != nullptr && notification_->isMuted();
  if (notification_ != nullptr) notification_->setMuted(true);
  int result = 0;
  if (parameters_.misc.channelProfile.value() == 0) {
    result = base::kParameterNotTaken;
  } else if (!key_.empty()) {
    if (role != kClientRoleBroadcaster && role != kClientRoleAudience) {
      result = -1;
    } else {
      // The request reads the stored role.
      parameters_.misc.clientRole.setValue(base::ParameterValue::ofInt(role), true);
      if (callManager_ != nullptr) {
        localMuteGuard_.arm();
        callManager_->requestClientRoleChange();
      }
    }
  } else {
    setClientRole(role);
  }
  if (notification_ != nullptr) notification_->setMuted(was_muted);
  return result;
}

int CallContext::onEncryptionModeParameter(std::string& mode) const {
  if (callState_ == CallState::kCall) return errorResult(kErrRefused);
  std::transform(mode.begin(), mode.end(), mode.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (mode.empty()) return 0;
  // The call's default, AES-128 in GCM, stays a valid choice beside the
  // legacy modes.
  static const char* const kModes[] = {"aes-128-gcm", "aes-128-xts", "aes-256-xts", "aes-128-ecb",
                                       "sm4-128-ecb"};
  for (const char* known : kModes)
    if (mode == known) return 0;
  return base::kParameterWrongKind;
}

void CallContext::loadConfigFile() {
  if (services_.configFolder.empty() || engine_ == nullptr) return;
  commons::JsonDocument document;
  std::string path = commons::joinPath(services_.configFolder, "qovixsdk.json");
  if (!document.loadFile(path.c_str()) || !document.isObject()) return;
  engine_->setParameters(nullptr, document, /*keepUnmatched=*/false, /*quiet=*/true);
}

void CallContext::setCompatibleMode(bool on) {
  if (on != compatibleMode_) accounts_->reset(on);
  compatibleMode_ = on;
}

int CallContext::refuse(CallError code, const char* line) {
  if (line != nullptr) commons::log(commons::kLogError, line, kTag);
  if (notification_ != nullptr) notification_->onError(code, nullptr);
  return callResult(code);
}

std::string CallContext::getSessionId() {
  if (!sessionId_.empty()) return sessionId_;
  if (next_session_id_.empty()) next_session_id_ = commons::generateUuid();
  return next_session_id_;
}

void CallContext::resolveCompatibleIds(JoinParams& join) const {
  if (!compatibleMode_) return;
  // A numeric account stands for the uid and the other way round.
  if (join.uid == 0) join.uid = static_cast<uint32_t>(std::atoll(join.userAccount.c_str()));
  if (join.userAccount.empty()) join.userAccount = std::to_string(join.uid);
}

int CallContext::joinChannel(const JoinParams& params) {
  if (join_handler_) return join_handler_(params);
  if (params.key.empty()) return refuse(kCallErrInvalidAppId, nullptr);
  if (params.channelName.empty()) return refuse(kCallErrInvalidChannelName, nullptr);
  if (callState_ != CallState::kIdle)
    return refuse(kCallErrJoinRejected, "%s: failed to join channel due to NOT in IDLE");
  if (params.useStringUid && compatibleMode_)
    return refuse(kCallErrJoinRejected, "%s: string uid enabled, but current in compatible mode");
  JoinParams join = params;
  if (join.useStringUid) {
    uint32_t uid = services_.uidByUserAccount ? services_.uidByUserAccount(join.userAccount) : 0;
    if (uid == 0) {
      // The call begins when the account's registration answers; the
      // registration and that call share the prepared session id.
      pending_join_ = std::make_unique<JoinParams>(join);
      if (!user_account_client_ && services_.makeUserAccountClient) {
        UserAccountClientCallbacks callbacks;
        callbacks.onApEvent = [this](const ApEvent& event) { apEventSignal.emit(event); };
        callbacks.onAnswer = [this](uint32_t answered_uid, const std::string& account, int error) {
          onUserAccountAnswer(answered_uid, account, error);
        };
        user_account_client_ = services_.makeUserAccountClient(callbacks);
      }
      std::string sid = getSessionId();
      if (user_account_client_)
        user_account_client_->registerUserAccount(sid, join.key, join.userAccount);
      return 0;
    }
    join.uid = uid;
    commons::log(commons::kLogInfo, "%s: uid prefetched for user:%s, uid:%d", kTag,
                 commons::maskTokenForLog(join.userAccount).c_str(), static_cast<int>(uid));
  }
  // The join's observers get the call's own ids, the ones its lookups ask
  // with.
  resolveCompatibleIds(join);
  beginCall(CallState::kCall, &join);
  return callManager_ != nullptr ? callManager_->emitJoinChannel(join) : 0;
}

ICrossChannelManager* CallContext::ensureCrossChannelManager() {
  if (!cross_channel_manager_ && services_.makeCrossChannelManager) {
    cross_channel_manager_ = services_.makeCrossChannelManager(*this);
  }
  return cross_channel_manager_.get();
}

void CallContext::onUserAccountAnswer(uint32_t uid, const std::string& account, int error) {
  if (!pending_join_ || pending_join_->userAccount != account || callState_ != CallState::kIdle)
    return;
  std::unique_ptr<JoinParams> join = std::move(pending_join_);
  join->uid = uid;
  beginCall(CallState::kCall, join.get());
  if (callManager_ == nullptr) return;
  if (error != 0) {
    callManager_->setConnectionFailed(kReasonInvalidAppId);
  } else {
    callManager_->emitJoinChannel(*join);
  }
}

void CallContext::beginCall(CallState type, const JoinParams* params) {
  resetCallState();
  if (type == CallState::kEchoTest) {
    callStartTime_ = static_cast<int64_t>(commons::tickMs());
  } else {
    if (isLiveProfile(parameters_.misc.channelProfile.value()) &&
        clientRole_ == kClientRoleAudience) {
      parameters_.audio.muteMe.setValue(base::ParameterValue::ofBool(true), true);
      helper_.setBool("che.audio.mute_me", true);
      parameters_.video.muteMe.setValue(base::ParameterValue::ofBool(true), true);
      helper_.setBool("che.video.local.send", false);
    }
    if (notification_ != nullptr) notification_->connectPerCallSignals();
  }
  callState_ = type;
  if (params != nullptr) {
    callStartTime_ = params->startTick;
    channelName_ = params->channelName;
    info_ = params->info;
    key_ = params->key;
    if (!next_session_id_.empty()) {
      sessionId_ = std::move(next_session_id_);
      next_session_id_.clear();
    } else if (services_.takeBaseSessionId) {
      sessionId_ = services_.takeBaseSessionId();
    }
    if (sessionId_.empty()) sessionId_ = commons::generateUuid();
    JoinParams ids = *params;
    resolveCompatibleIds(ids);
    localUid_ = ids.uid;
    localUserAccount_ = ids.userAccount;
    accounts_->setLocalUser(ids.uid, ids.userAccount);
    channelId_ = 0;
    local_stream_state_.refresh();
    // The key is the app id without a token: masked, never logged whole.
    commons::log(commons::kLogInfo,
                 "***CALL BEGIN: appid:'%s' uid:'%d', account:'%s', cname:'%s' info:'%s', sid:'%s'",
                 commons::maskTokenForLog(key_).c_str(), static_cast<int>(localUid_),
                 commons::maskTokenForLog(localUserAccount_).c_str(), channelName_.c_str(),
                 info_.c_str(), commons::maskTokenForLog(sessionId_).c_str());
  }
  params_given_ = params != nullptr;
  owned_capability_manager_ = std::make_unique<CapabilityManager>(
      [this](CapabilityMap& map) { localCapabilityQuerySignal.emit(map); },
      [this](const CapabilityMap& map) { remoteCapabilityChangeSignal.emit(map); });
  capabilityManager_ = owned_capability_manager_.get();
  if (services_.makeApClient) {
    owned_ap_client_ = services_.makeApClient();
    apClient_ = owned_ap_client_.get();
  }
  owned_call_manager_.reset();
  owned_call_manager_ = std::make_unique<CallManager>(*this);
  callManager_ = owned_call_manager_.get();
  media_state_reporter_.reset();
  media_state_reporter_ = std::make_unique<LocalMediaStateReporter>(*this);
  if (parameters_.network.enableProxy.value()) startProxy();
  // After the call manager: its report hooks hear the entries.
  int64_t stamp = services_.nowMs ? services_.nowMs() : static_cast<int64_t>(commons::nowMs());
  for (const AbTestEntry& entry : ab_test_entries_) {
    abTestSignal.emit(entry, stamp);
    stamp -= kAbTestEntrySpacingMs;
  }
  if (default_stream_type_set_) {
    defaultRemoteStreamTypeSignal.emit(parameters_.video.setRemoteDefaultVideoStreamType.value());
  }
  if (pending_start_bitrate_ != 0) {
    videoStartBitrateSignal.emit(pending_start_bitrate_);
    pending_start_bitrate_ = 0;
  }
}

void CallContext::noteVideoStartBitrate(int32_t bitrate) {
  if (callManager_ != nullptr) {
    videoStartBitrateSignal.emit(bitrate);
  } else {
    pending_start_bitrate_ = bitrate;
  }
}

CallInfo CallContext::makeCallInfo() {
  CallInfo info;
  info.channelName = channelName_.empty() ? "OutChannel" : channelName_;
  info.key = key_.empty() ? services_.appId : key_;
  info.uid = localUid_;
  info.sessionId = getSessionId();
  return info;
}

void CallContext::setCloudProxyConfig(std::unique_ptr<commons::CloudProxyConfig> config) {
  proxy_config_ = std::move(config);
}

void CallContext::startProxy() {
  if (!proxy_config_ || !services_.setProxyConfig) return;
  if (services_.setProxyConfig(*proxy_config_) && services_.startProxyCall)
    services_.startProxyCall(makeCallInfo());
}

void CallContext::endCall(CallState type) {
  // The reporter asks the call manager for the local media state: it goes
  // first.
  media_state_reporter_.reset();
  callManager_ = nullptr;
  owned_call_manager_.reset();
  if (peerManager_) peerManager_->clear();
  apClient_ = nullptr;
  owned_ap_client_.reset();
  resetCallState();
  callState_ = CallState::kIdle;
  if (type == CallState::kEchoTest) {
    commons::log(commons::kLogInfo, "***ECHO TEST END");
  } else {
    if (notification_ != nullptr) notification_->disconnectPerCallSignals();
    commons::log(commons::kLogInfo, "***CALL END");
  }
  parameters_.audio.muteMe.setValue(base::ParameterValue::ofBool(false), true);
  helper_.setBool("che.audio.mute_me", false);
  parameters_.video.muteMe.setValue(base::ParameterValue::ofBool(false), true);
  helper_.setBool("che.video.local.send", true);
  parameters_.audio.paused.setValue(base::ParameterValue::ofBool(false), true);
  parameters_.audio.mutePeers.setValue(base::ParameterValue::ofBool(false), true);
  parameters_.audio.setDefaultMutePeers.setValue(base::ParameterValue::ofBool(false), true);
  parameters_.video.mutePeers.setValue(base::ParameterValue::ofBool(false), true);
  parameters_.video.setDefaultMutePeers.setValue(base::ParameterValue::ofBool(false), true);
  parameters_.video.setRemoteDefaultVideoStreamType.setValue(base::ParameterValue::ofInt(0), true);
  default_stream_type_set_ = false;
  parameters_.misc.encryptionMasterKey.setValue(base::ParameterValue::ofString(""), true);
  commons::JsonDocument empty_profile;
  empty_profile.setObject();
  parameters_.video.customProfile.setValue(base::ParameterValue::ofJson(&empty_profile), true);
  applyAudioStatus();
  if (!pending_config_.empty()) {
    commons::JsonDocument document(pending_config_);
    commons::JsonDocument configs = document.getObject("configs");
    const char* version = document.getString("version", "");
    if (configs.isObject() && version != nullptr && *version != '\0' && engine_ != nullptr) {
      engine_->setParameters(nullptr, configs, false, true);
      last_config_version_ = version;
    }
    pending_config_.clear();
  }
  if (callState_ == CallState::kIdle && services_.resetProxy) services_.resetProxy();
}

void CallContext::resetCallState() {
  channelId_ = 0;
  callStartTime_ = 0;
  switched_to_broadcaster_ = false;
  linkValue_ = 0;
  joined_ = false;
  unifiedCommunication_ = false;
  sessionId_.clear();
  channelName_.clear();
  key_.clear();
  previous_session_.clear();
  previous_failed_session_.clear();
  local_stream_state_.refresh();
  localMuteGuard_.clear();
  gatewayAnswerMarker_ = -1;
  linkState_ = kLinkConnected;
  kem_login_server_time_ = 0;
  kem_login_server_time_set_ = false;
}

int CallContext::leaveChannel() {
  if (callState_ != CallState::kCall || callManager_ == nullptr)
    return refuse(kCallErrLeaveRejected, "%s: failed to leave channel due to NOT in CALL");
  if (!joined_)
    commons::log(commons::kLogWarning, "%s: leaving channel that was not joined yet", kTag);
  int result = callManager_->emitLeaveChannel();
  endCall(CallState::kCall);
  return result;
}

int CallContext::startEchoTest() {
  if (callState_ != CallState::kIdle)
    return refuse(kCallErrRefused, "%s: failed to start echo test due to NOT in IDLE");
  commons::log(commons::kLogInfo, "***ECHO TEST BEGIN");
  beginCall(CallState::kEchoTest, nullptr);
  return callManager_->startEchoTest();
}

int CallContext::stopEchoTest() {
  if (callState_ != CallState::kEchoTest || callManager_ == nullptr)
    return refuse(kCallErrRefused, "%s: failed to stop echo test due to NOT in ECHO TEST");
  int result = callManager_->stopEchoTest();
  endCall(CallState::kEchoTest);
  return result;
}

void CallContext::applyChannelProfile() {
  int32_t profile = parameters_.misc.channelProfile.value();
  applyProfile(profile);
  if (isCommunicationProfile(profile))
    communicationModeSignal.emit(unifiedCommunication_ ||
                                 parameters_.misc.forceUnifiedCommunicationMode.value());
  videoProfileChangedSignal.emit();
}

bool CallContext::applyProfile(int32_t profile) {
  if (isLiveProfile(profile)) {
    parameters_.misc.clientRole.installObserver(
        this, [this](int32_t& role) { return onClientRoleParameter(role); });
  } else if (isCommunicationProfile(profile)) {
    parameters_.video.localMirrored.clearObserver();
    parameters_.misc.clientRole.clearObserver();
  } else {
    return false;
  }
  return applyRoleMediaDefaults(profile, clientRole_);
}

bool CallContext::applyRoleMediaDefaults(int32_t profile, int32_t role) {
  int32_t& audio_delay = parameters_.audio.playoutDelayMs;
  int32_t& video_delay = parameters_.video.playoutDelayMs;
  auto apply_mute = [this](bool mute, bool guarded) {
    if (!guarded || !localMuteGuard_.audioMuteChanged()) {
      parameters_.audio.muteMe.setValue(base::ParameterValue::ofBool(mute), true);
      helper_.setBool("che.audio.mute_me", mute);
    }
    if (!guarded || !localMuteGuard_.videoMuteChanged()) {
      parameters_.video.muteMe.setValue(base::ParameterValue::ofBool(mute), true);
      helper_.setBool("che.video.local.send", !mute);
    }
  };
  if (isLiveProfile(profile)) {
    if (role == kClientRoleAudience) {
      audio_delay = video_delay = 1000;
      apply_mute(true, true);
    } else if (role == kClientRoleBroadcaster) {
      audio_delay = video_delay = 100;
      apply_mute(false, true);
    } else {
      return false;
    }
  } else if (isCommunicationProfile(profile)) {
    audio_delay = 100;
    video_delay =
        unifiedCommunication_ || parameters_.misc.forceUnifiedCommunicationMode.value() ? 100 : 500;
    if (localUid_ == 0) apply_mute(false, false);
  } else {
    return false;
  }
  int32_t min_delay = parameters_.misc.minPlayoutDelay.value();
  if (isLiveProfile(profile)) {
    if (min_delay > 0) audio_delay = video_delay = min_delay;
  } else {
    audio_delay = std::max(audio_delay, min_delay);
    video_delay = std::max(video_delay, min_delay);
  }
  // The receive side plays at these delays from now on; a call without a
  // media control yet gets them when one is registered.
  PlayoutConfig playout;
  playout.values[PlayoutConfig::kAudioPlayoutDelay] = audio_delay;
  applyPlayoutConfig(playout);
  return true;
}

void CallContext::setClientRole(int32_t role) {
  if (role == clientRole_) return;
  int32_t profile = parameters_.misc.channelProfile.value();
  if (!applyRoleMediaDefaults(profile, role)) {
    commons::log(commons::kLogWarning, "%s: error setting client role to %d", kTag, role);
  } else {
    int32_t old = clientRole_;
    clientRole_ = role;
    switched_to_broadcaster_ = callState_ == CallState::kCall && old == kClientRoleAudience &&
                               role == kClientRoleBroadcaster;
    commons::log(commons::kLogInfo, "%s: set uid:%u client role to %s", kTag, localUid_,
                 role == kClientRoleBroadcaster ? "broadcaster" : "audience");
    local_stream_state_.refresh();
    clientRoleChangedSignal.emit(old, role);
    if (notification_ != nullptr) notification_->onClientRoleChanged(old, role);
  }
  localMuteGuard_.clear();
}

int32_t CallContext::getConnectionState() const {
  return callManager_ != nullptr ? callManager_->getConnectionState() : kConnectionDisconnected;
}

CallStatsLogger* CallContext::getCallStatsLogger() const {
  return callManager_ != nullptr ? callManager_->getCallStatsLogger() : nullptr;
}

bool CallContext::isEncryptionEnabled() const {
  return encryptionFlag_ || !parameters_.misc.encryptionMasterKey.value().empty();
}

bool CallContext::getTargetBitrates(TargetBitrateRecord& record) const {
  record.values[TargetBitrateRecord::kLargerDimension] = std::max(kVideoWidth, kVideoHeight);
  record.values[TargetBitrateRecord::kSmallerDimension] = std::min(kVideoWidth, kVideoHeight);
  record.values[TargetBitrateRecord::kFrameRate] = kVideoFrameRate;
  record.values[TargetBitrateRecord::kBitrateKbps] = kVideoBitrateKbps;
  return true;
}

uint32_t CallContext::getReportBitrate() const {
  uint32_t audioKbps = audioProfileBitrate_ < 1000 ? 50 : audioProfileBitrate_ / 1000;
  uint32_t videoKbps = kVideoBitrateKbps;
  uint32_t total = audioKbps + videoKbps;
  commons::log(commons::kLogInfo, "%s: uid:%u report bitrate: a/v/t: %u/%u/%u", "[CALLCTX]",
               localUid_, audioKbps, videoKbps, total);
  return total;
}

uint32_t CallContext::getUidByUserAccount(const std::string& account) const {
  if (account.empty() || account == localUserAccount_) return localUid_;
  auto found = uids_by_account_.find(account);
  if (found != uids_by_account_.end()) return found->second;
  // In uid-compatible mode a numeric account is its own uid.
  return accounts_->getUidByUserAccount(account);
}

std::string CallContext::getUserAccountByUid(uint32_t uid) const {
  if (uid == localUid_) return localUserAccount_;
  auto found = accounts_by_uid_.find(uid);
  if (found != accounts_by_uid_.end()) return found->second;
  // Other users: what the user-account manager knows; in uid-compatible
  // mode every uid is its own decimal account, so a remote user who has
  // never announced an account still has a name.
  return uid != 0 ? accounts_->getUserAccountByUid(uid) : std::string();
}

void CallContext::registerUserAccount(uint32_t uid, const std::string& account) {
  if (uid == 0 || account.empty()) return;
  auto old = accounts_by_uid_.find(uid);
  if (old != accounts_by_uid_.end()) uids_by_account_.erase(old->second);
  accounts_by_uid_[uid] = account;
  uids_by_account_[account] = uid;
}

}  // namespace rtc
}  // namespace qovix
