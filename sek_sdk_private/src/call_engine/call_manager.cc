#include "sek_sdk_private/src/call_engine/call_manager.h"

#include <string_view>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/connection_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/main/ap_client/ap_client_interface.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "sek_sdk/src/utils/thread/worker_check.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_report_hooks.h"
#include "sek_sdk_private/src/call_engine/call_result.h"
#include "sek_sdk_private/src/call_engine/call_services.h"
#include "sek_sdk_private/src/call_engine/call_stats_logger.h"
#include "sek_sdk_private/src/call_engine/data_stream_handler.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"
#include "sek_sdk_private/src/call_types/ap_event.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/capability.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_link_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kTag = "[CM]";
constexpr size_t kPeerHeaderSize = 6;
// Bit 3 of a received video packet's flags: the sender runs unified mode.
constexpr uint32_t kVideoFlagKeyFrame = 0x4;

// The four-character codec names of the key-10 announcement.
const char* codecName(uint8_t byte) {
  switch (byte) {
    case 'T':
      return "HELP";
    case 'x':
      return "OPUS";
    case 'U':
      return "MOFT";
    default:
      return nullptr;
  }
}

// A message {header, u32 target, u16 n, payload}; empty when it cannot be
// framed.
std::string packWithHeader(uint16_t server_type, uint16_t uri,
                           const std::function<void(commons::Packer&)>& body) {
  commons::Packer packer;
  packer.putUint16(server_type).putUint16(uri);
  body(packer);
  if (packer.finish() != 0) return std::string();
  return packer.packed();
}

}  // namespace

bool readPeerHeader(const std::string& payload, uint32_t& key, uint16_t& declared_length) {
  if (payload.size() <= 5) {
    commons::log(commons::kLogError, "incomplete packet: length=%d",
                 static_cast<int>(payload.size()));
    return false;
  }
  commons::Unpacker reader(payload.data(), payload.size());
  declared_length = reader.getUint16();
  if (declared_length > payload.size()) {
    commons::log(commons::kLogError, "packet length is too small: expected=%d actual=%d",
                 static_cast<int>(declared_length), static_cast<int>(payload.size()));
    return false;
  }
  uint16_t server_type = reader.getUint16();
  uint16_t uri = reader.getUint16();
  key = (static_cast<uint32_t>(uri) << 16) | server_type;
  return true;
}

std::string MediaPublishStatMessage::pack() const {
  if (values.size() > 0xFFFF) return std::string();
  return packWithHeader(kPeerKeyPublishStats, 0, [&](commons::Packer& packer) {
    packer.putUint32(version).putUint16(static_cast<uint16_t>(values.size()));
    for (const auto& [key, value] : values)
      packer.putUint8(key).putUint32(static_cast<uint32_t>(value));
  });
}

void LocalMediaStateTable::init(int32_t key, bool audio_enabled, bool video_enabled,
                                Callback callback) {
  callback_ = std::move(callback);
  audio_[key] = audio_enabled ? 1 : 0;
  video_[key] = video_enabled ? 1 : 0;
  recompute(0, key);
}

void LocalMediaStateTable::setAudio(bool enabled, int32_t key) {
  int32_t old = state(key);
  audio_[key] = enabled ? 1 : 0;
  recompute(old, key);
}

void LocalMediaStateTable::setVideo(bool enabled, int32_t key) {
  int32_t old = state(key);
  video_[key] = enabled ? 1 : 0;
  recompute(old, key);
}

bool LocalMediaStateTable::query(const std::map<int32_t, uint8_t>& map, bool& enabled,
                                 int32_t key) {
  auto found = key == kLocalQueryKey ? map.begin() : map.find(key);
  if (found == map.end()) return false;
  enabled = found->second == 1;
  return true;
}

int32_t LocalMediaStateTable::state(int32_t key) const {
  auto audio = audio_.find(key);
  auto video = video_.find(key);
  int32_t value = 0;
  if (audio != audio_.end() && audio->second == 1) value |= 1;
  if (video != video_.end() && video->second == 1) value |= 6;
  return value;
}

void LocalMediaStateTable::recompute(int32_t old_state, int32_t key) {
  int32_t now = state(key);
  if (now != old_state && callback_) callback_(old_state, now, key);
}

std::string makeHeaderOnlyMessage(uint16_t key) {
  return packWithHeader(key, 0, [](commons::Packer&) {});
}

CallManager::CallManager(CallContext& context)
    : context_(context), compatible_mode_(context.compatibleModeFlag()) {
  CallParameters& p = context_.parameters();
  table_.init(kLocalMediaKey, !p.audio.muteMe.value(), !p.video.muteMe.value(),
              [this](int32_t old_state, int32_t new_state, int32_t key) {
                context_.localMediaStateSignal.emit(old_state, new_state, key);
              });

  const CallServices& call_services = context_.services();
  if (call_services.makeCallEventReporter)
    event_reporter_ = call_services.makeCallEventReporter(context_);
  if (call_services.makeCallQualityReporter)
    quality_reporter_ = call_services.makeCallQualityReporter(context_);

  context_.localVideoEnabledSignal.connect(this, [this](bool enabled) {
    bill_stats_time_ = 0;
    // A cache whose condition still holds is kept.
    if (enabled && videoResendWanted()) {
      const MediaSendMakers& makers = context_.services().media;
      if (!video_resend_ && makers.makeVideoResendCache)
        video_resend_ = makers.makeVideoResendCache();
    } else {
      video_resend_.reset();
    }
    rebuildChains();
  });
  context_.videoCaptureSignal.connect(this, [this](bool) { sendPeerState(); });
  // The audio stream manager's packed receive report of one remote user goes
  // to the media-relay servers like the other peer reports; the four values
  // beside it stay here.
  context_.audioReceiveReportSignal.connect(
      this, [this](const std::string& report, uint32_t, uint32_t, uint32_t, uint32_t) {
        forwardPeerReport(report);
      });
  context_.localAudioEnabledSignal.connect(this, [this](bool enabled) {
    if (enabled) return;
    stopTimer(assembler_timer_);
    if (assembler_) assembler_->reset();
  });
  CallParameters& items = context_.parameters();
  items.video.capture.installObserver(this, [this](const bool&) { sendPeerState(); });
  items.misc.audioFec.installObserver(this, [this](IntPair& fec) {
    if (fec.second >= fec.first) return -1;
    applyAssemblerFec(fec);
    return 0;
  });
  context_.localVideoMuteSignal.connect(this, [this](bool muted) {
    table_.setVideo(!muted, kLocalMediaKey);
    sendLegacyMute(legacy_video_, muted ? kPeerKeyVideoMuted : kPeerKeyVideoUnmuted);
  });
  context_.clientRoleChangedSignal.connect(this, [this](int32_t old_role, int32_t new_role) {
    if (old_role == kClientRoleBroadcaster && new_role == kClientRoleAudience)
      audience_grace_deadline_ = tick() + kAudienceGraceMs;
  });
  context_.remoteCapabilityChangeSignal.connect(this, [this](const CapabilityMap& map) {
    // The servers answer a live channel in communication mode: type 0
    // (the first type) without id 1.
    if (!isLiveProfile() || map.types.empty() || map.types.begin()->first != 0) return;
    for (const CapabilityEntry& entry : map.types.begin()->second)
      if (entry.id == 1) return;
    commons::log(commons::kLogInfo, "%s: onCapabilitiesChanged: Fall back to communication", kTag);
    // The servers decide it: stored as it stands, past the check that keeps
    // applications from changing the profile during a call.
    context_.parameters().misc.channelProfile.setValue(base::ParameterValue::ofInt(0), true);
    context_.applyChannelProfile();
  });
  context_.localAudioMuteSignal.connect(this, [this](bool muted) {
    table_.setAudio(!muted, kLocalMediaKey);
    sendLegacyMute(legacy_audio_, muted ? kPeerKeyAudioMuted : kPeerKeyAudioUnmuted);
  });
  context_.publishStatsSignal.connect(
      this, [this](const MediaPublishStatMessage& message) { publishStats(message); });
  context_.apRetrySignal.connect(this, [this] { requireAddress(); });
  context_.tokenRenewedSignal.connect(this, [this](const std::string&) {
    if (state_ == kConnectionFailed)
      setConnectionState(kConnectionReconnecting, kReasonRenewedToken);
  });
  if (IApClient* ap = context_.getApClient()) {
    ap->eventSignal.connect(this,
                            [this](const ApEvent& event) { context_.apEventSignal.emit(event); });
  }

  uplink_adjuster_ = std::make_unique<UplinkBitrateAdjuster>(&context_);
  mediaSetUp();
  const CallServices& services = context_.services();
  if (services.makeLinkManager) link_manager_ = services.makeLinkManager(context_, *this);
  if (services.makeNetworkQos) {
    CallServices::NetworkQos qos = services.makeNetworkQos(
        context_, [this](const std::string& message) { return sendQosMessage(message); });
    network_qos_ = std::move(qos.owner);
    qos_observer_ = std::move(qos.onQosPacket);
  }
  if (services.watchNetwork) {
    network_watch_ = services.watchNetwork(
        [this](bool ipv6_changed, int32_t old_type, int32_t new_type) {
          onNetworkTypeChanged(ipv6_changed, old_type, new_type);
        },
        [this] { onTransportReset(); });
  }
}

void CallManager::setUpSendObjects() {
  CallParameters& p = context_.parameters();
  const MediaSendMakers& makers = context_.services().media;
  if (p.network.audioResend.value()) {
    if (!audio_resend_ && makers.makeAudioResendCache)
      audio_resend_ = makers.makeAudioResendCache();
    if (makers.makeAssembler) assembler_ = makers.makeAssembler(300);
    assembler_keeps_sent_ = true;
  } else if (makers.makeAssembler) {
    // An audio resend cache made earlier stays.
    assembler_ = makers.makeAssembler(1);
    assembler_keeps_sent_ = false;
  }
  const IntPair fec = p.misc.audioFec.value();
  // A new assembler starts with one frame a packet and none repeated.
  fec_ = {1, 0};
  if (fec.first != 0) applyAssemblerFec(fec);
  if (p.network.videoResend.value()) {
    const bool keep = p.video.enabled.value() && videoResendWanted();
    // A repeated set-up keeps a cache whose condition still holds.
    if (keep && !video_resend_ && makers.makeVideoResendCache)
      video_resend_ = makers.makeVideoResendCache();
    if (!keep) video_resend_.reset();
  }
  observeSentPackets();
}

bool CallManager::observeSentPackets() {
  if (observer_filter_) return true;
  if (context_.transportPacketObserver() == nullptr) return false;
  // The filters read the observer at every packet: one registered in
  // place of another takes over from the next packet.
  PacketObserverSource source = [this] { return context_.transportPacketObserver(); };
  observer_filter_ = std::make_unique<PacketObserverFilter>(source);
  frame_observer_filter_ = std::make_unique<FrameObserverFilter>(source);
  return true;
}

void CallManager::applyAssemblerFec(const IntPair& fec) {
  if (!assembler_) return;
  const uint8_t n = static_cast<uint8_t>(fec.first);
  const uint8_t k = static_cast<uint8_t>(fec.second);
  if (assembler_->setFecParameters(n, k)) fec_ = {n, k};
}

bool CallManager::assemblerParameters(uint8_t& n, uint8_t& k) const {
  if (!assembler_) return false;
  n = fec_.first;
  k = fec_.second;
  return true;
}

BasicCallStatsLogger* CallManager::makeStatsLogger() {
  const CallServices& services = context_.services();
  CallStatsSources sources;
  sources.tickMs = [this] { return tick(); };
  sources.nowMs = [this] { return now(); };
  commons::NetworkEngine* engine = nullptr;
  if (services.networkEngine) {
    engine = services.networkEngine();
  } else if (!services.createTimer) {
    if (commons::UtilitiesContext* utilities = commons::utilitiesContext()) {
      std::shared_ptr<commons::BaseWorker> worker =
          utilities->threadPool ? utilities->threadPool->majorWorker() : nullptr;
      if (worker) engine = worker->ioEngine();
    }
  }
  if (engine != nullptr) {
    sources.traffic = [engine] {
      TrafficTotals totals;
      totals.bytesSent = engine->bytesSent();
      totals.bytesReceived = engine->bytesReceived();
      totals.packetsSent = engine->packetsSent();
      totals.packetsReceived = engine->packetsReceived();
      totals.unhandled = engine->unhandledCount();
      totals.dropped = engine->droppedCount();
      return totals;
    };
  }
  sources.makeTickTimer = [this](std::function<void()> callback) {
    return makeTimer(std::move(callback), BasicCallStatsLogger::kTickMs, true);
  };
  sources.settling = [this] { return isSettling(); };
  sources.assemblerParameters = [this](uint8_t& n, uint8_t& k) {
    return assemblerParameters(n, k);
  };
  sources.registerLogger = services.registerStatsLogger;
  sources.unregisterLogger = services.unregisterStatsLogger;
  EnginePerfSources system = systemPerfSources(engine);
  sources.perf = services.perf;
  if (!sources.perf.sampleCpu) sources.perf.sampleCpu = std::move(system.sampleCpu);
  if (!sources.perf.makePinger) sources.perf.makePinger = std::move(system.makePinger);
  stats_logger_.reset();
  stats_logger_ = std::make_unique<BasicCallStatsLogger>(context_, std::move(sources));
  return stats_logger_.get();
}

bool CallManager::videoResendWanted() const {
  return isUnifiedOrLive(context_.parameters(), context_.isUnifiedCommunication());
}

void CallManager::mediaSetUp() {
  if (context_.callState() == CallState::kCall) {
    CallParameters& p = context_.parameters();
    setUpSendObjects();
    const bool live = isUnifiedOrLive(p, context_.isUnifiedCommunication());
    // A repeated set-up keeps an object whose condition still holds.
    if (live && !unified_) unified_ = std::make_unique<UnifiedModeHandler>(context_);
    if (!live) unified_.reset();
    setUpEncryption();
    if (blocked_ && !encryption_error_raised_) {
      encryption_error_raised_ = true;
      commons::log(commons::kLogError, "%s: encryption not ready, media blocked", kTag);
      if (IRtcEngineNotification* n = context_.getNotification()) n->onError(120, nullptr);
    }
  }
  rebuildChains();
}

void CallManager::setUpEncryption() {
  CallParameters& p = context_.parameters();
  const std::string& key = p.misc.encryptionMasterKey.value();
  if (key.empty()) {
    encryption_.reset();
    blocked_ = false;
    return;
  }
  const std::string& mode = p.misc.encryptionMode.value();
  if (encryption_ == nullptr || !encryption_->matches(mode, key, context_.channelName())) {
    encryption_.reset();
    const CallServices& services = context_.services();
    if (services.media.makeEncryption) {
      MediaEncryptionSettings settings;
      settings.mode = mode;
      settings.masterKey = key;
      settings.appId = services.appId;
      settings.channelName = context_.channelName();
      settings.tickMs = [this] { return tick(); };
      CallContext* context = &context_;
      settings.serverTimeOffsetMs = [context] {
        return context->serverTimeMs() - context->serverTimeTickMs();
      };
      settings.raiseError = [context](int32_t code) {
        if (IRtcEngineNotification* n = context->getNotification()) n->onError(code, nullptr);
      };
      settings.postEncryptionError = [context](int32_t type) {
        if (IRtcEngineNotification* n = context->getNotification()) n->onEncryptionError(type);
      };
      encryption_ = services.media.makeEncryption(std::move(settings));
    }
  }
  // Without a filter media is blocked rather than sent in the clear.
  blocked_ = encryption_ == nullptr;
}

void CallManager::rebuildChains() {
  const MediaReceivers& r = context_.mediaReceivers();
  video_receive_.clear();
  batch_receive_.clear();
  peer_receive_.clear();
  audio_receive_.clear();
  audio_send_.clear();
  frame_send_.clear();
  video_send_.clear();
  video_receive_.add(1, r.hubVideo);
  batch_receive_.add(1, r.hubAudioBatch);
  peer_receive_.add(1, r.hubPeer);
  audio_receive_.add(1, r.hubAudio);
  if (blocked_) {
    // The encryption slot drops: nothing reaches a sink or leaves the call.
    video_receive_.add(2, &drop_video_);
    batch_receive_.add(2, &drop_batch_);
    audio_receive_.add(2, &drop_audio_);
    audio_send_.add(0, &drop_audio_send_);
    frame_send_.add(2, &drop_frame_send_);
    video_send_.add(0, &drop_video_send_);
  } else if (encryption_ != nullptr) {
    // Received records are decrypted before the sinks; outgoing ones are
    // encrypted before the resend caches keep them, so a resend repeats the
    // same protected bytes.
    decrypt_video_.set(encryption_.get(), r.videoSink);
    decrypt_batch_.set(encryption_.get(), r.audioBatchSink);
    decrypt_audio_.set(encryption_.get(), r.audioSink);
    video_receive_.add(2, &decrypt_video_);
    batch_receive_.add(2, &decrypt_batch_);
    audio_receive_.add(2, &decrypt_audio_);
    audio_send_.add(1, static_cast<IPacketFilter<AudioPacketRecord>*>(encryption_.get()));
    frame_send_.add(2, static_cast<IPacketFilter<AudioFrameRecord>*>(encryption_.get()));
    video_send_.add(1, static_cast<IPacketFilter<VideoPacketRecord>*>(encryption_.get()));
  } else {
    video_receive_.add(3, r.videoSink);
    batch_receive_.add(3, r.audioBatchSink);
    audio_receive_.add(3, r.audioSink);
  }
  audio_send_.add(2, audio_resend_.get());
  video_send_.add(2, video_resend_.get());
  video_receive_.sort();
  batch_receive_.sort();
  peer_receive_.sort();
  audio_receive_.sort();
  audio_send_.sort();
  frame_send_.sort();
  video_send_.sort();
}

CallManager::~CallManager() {
  qos_observer_ = nullptr;
  network_qos_.reset();
  uplink_adjuster_.reset();
  network_watch_.reset();
  data_stream_.reset();
  context_.userAccountManager().stopSync();
  quality_reporter_.reset();
  event_reporter_.reset();
  stopTimer(legacy_audio_.timer);
  stopTimer(legacy_video_.timer);
  stopTimer(lost_timer_);
  stopTimer(link_timer_);
  stopTimer(join_timeout_timer_);
  stopTimer(assembler_timer_);
  data_stream_.reset();
  stats_logger_.reset();
  link_manager_.reset();
  clearObservedItems();
  disconnectAllSignals();
}

int64_t CallManager::tick() const {
  const CallServices& services = context_.services();
  return services.tickMs ? services.tickMs() : static_cast<int64_t>(commons::tickMs());
}

int64_t CallManager::now() const {
  const CallServices& services = context_.services();
  return services.nowMs ? services.nowMs() : static_cast<int64_t>(commons::nowMs());
}

std::shared_ptr<commons::BaseWorker> CallManager::ownWorker() const {
  const CallServices& services = context_.services();
  if (services.createTimer || services.networkEngine) return nullptr;
  commons::UtilitiesContext* utilities = commons::utilitiesContext();
  return utilities != nullptr && utilities->threadPool ? utilities->threadPool->majorWorker()
                                                       : nullptr;
}

commons::IoTimerPtr CallManager::makeTimer(std::function<void()> callback, int64_t interval_ms,
                                           bool repeat) {
  const CallServices& services = context_.services();
  const uint64_t interval = static_cast<uint64_t>(interval_ms);
  commons::IoTimerPtr timer;
  if (services.createTimer) {
    timer = services.createTimer(std::move(callback), interval, repeat);
  } else if (commons::UtilitiesContext* utilities = commons::utilitiesContext()) {
    std::shared_ptr<commons::BaseWorker> worker =
        utilities->threadPool ? utilities->threadPool->majorWorker() : nullptr;
    if (worker) timer = worker->createTimer(std::move(callback), interval, repeat);
  }
  // Repeating timers start when made; one-shot ones are armed here.
  if (timer != nullptr && !repeat) timer->start(interval);
  return timer;
}

void CallManager::stopTimer(commons::IoTimerPtr& timer) {
  // Timers may be deleted inside their own callback.
  timer.reset();
}

bool CallManager::isLiveProfile() const {
  return rtc::isLiveProfile(context_.parameters().misc.channelProfile.value());
}

void CallManager::requireAddress() {
  IApClient* ap = context_.getApClient();
  if (ap == nullptr) return;
  ApAddressRequest request;
  request.flag = base::kApKindStun;
  request.channel = context_.channelName();
  request.key = context_.key();
  request.uid = context_.getLocalUid();
  request.callValue = context_.gatewayValue();
  request.sid = context_.getSessionId();
  request.account = context_.getLocalUserAccount();
  ap->requireAddress(request);
}

void CallManager::startLostTimer() {
  int32_t period = context_.parameters().network.connectionLostPeriod.value();
  if (lost_timer_ != nullptr || period <= 0) return;
  lost_timer_ = makeTimer([this] { onLostPeriodPassed(); }, period, true);
}

void CallManager::onLostPeriodPassed() {
  stopTimer(lost_timer_);
  if (context_.linkState() != kLinkFailed) context_.setLinkState(kLinkLost);
  // The stored state stays: the application only hears that the period passed.
  if (IRtcEngineNotification* n = context_.getNotification())
    n->onConnectionStateChanged(kConnectionReconnecting, kReasonLostPeriodPassed);
}

CallStatsLogger* CallManager::getCallStatsLogger() { return stats_logger_.get(); }

int CallManager::emitJoinChannel(const JoinParams& params) {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  CallParameters& p = context_.parameters();
  startLostTimer();
  makeStatsLogger();
  int32_t join_timeout = p.network.joinChannelTimeout.value();
  if (join_timeout_timer_ == nullptr) {
    if (join_timeout <= 0) {
      commons::log(commons::kLogWarning, "[cm]: join channel timeout parameter not correctly set");
    } else {
      join_timeout_timer_ = makeTimer(
          [this, join_timeout] {
            stopTimer(join_timeout_timer_);
            context_.joinTimeoutSignal.emit(join_timeout);
          },
          join_timeout, false);
    }
  }

  if (!context_.compatibleMode()) {
    UserAccountManager& accounts = context_.userAccountManager();
    accounts.stopSync();
    accounts.startSync(
        [this](const DataStreamMessage& message) {
          if (link_manager_ != nullptr) link_manager_->sendStreamMessage(message);
        },
        [this](uint32_t uid, const std::string& account) {
          if (account.empty()) {
            commons::log(commons::kLogWarning, "%s: user account empty", kTag);
            return;
          }
          if (IRtcEngineNotification* n = context_.getNotification())
            n->onUserAccountRegistered(uid, account);
          // What the sender sent while unknown, from its latest intra frame.
          if (unknown_sender_video_) unknown_sender_video_->flush(uid);
        });
  }

  const CallServices& services = context_.services();
  if (services.readCache) {
    std::string last = services.readCache("lastsid");
    std::string failed = services.readCache("failedsid");
    if (!last.empty())
      commons::log(commons::kLogError, "%s: session '%s' was not terminated properly", kTag,
                   last.c_str());
    if (!failed.empty())
      commons::log(commons::kLogWarning, "%s: session '%s' was not joined successfully", kTag,
                   failed.c_str());
    context_.setPreviousSessions(last, failed);
  }
  if (services.writeCache) {
    std::string sid = context_.getSessionId();
    services.writeCache("lastsid", sid);
    services.writeCache("failedsid", sid);
    if (services.flushCache) services.flushCache();
  }

  commons::log(commons::kLogInfo, "%s: emit join channel signal, uid:%s size=%d", kTag,
               commons::maskTokenForLog(params.userAccount).c_str(),
               static_cast<int>(context_.joinChannelSignal.connectionCount()));
  setConnectionState(kConnectionConnecting, kReasonJoinStarted);
  context_.joinChannelSignal.emit(params);
  if (link_manager_ != nullptr) link_manager_->join(params);
  requireAddress();
  context_.setPreviousSessions(std::string(), std::string());
  return 0;
}

void CallManager::setConnectionState(int32_t state, int32_t reason) {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  if (state == state_) return;
  if (state == kConnectionConnected) context_.setLinkState(kLinkConnected);
  if (state == kConnectionFailed) context_.setLinkState(kLinkFailed);
  commons::log(commons::kLogInfo, "%s: connection state changed from %d to %d caused by reason[%d]",
               kTag, state_, state, reason);
  state_ = state;
  if (IRtcEngineNotification* n = context_.getNotification())
    n->onConnectionStateChanged(state, reason);
}

void CallManager::setConnectionFailed(int32_t reason) {
  setConnectionState(kConnectionFailed, reason);
}

void CallManager::onLinkStateChanged(int32_t link_id, int32_t reason) {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  (void)link_id;
  bool up = reason == kKemJoined || (link_manager_ != nullptr && link_manager_->anyLinkUp());
  bool was_up = context_.isLinkUp();
  context_.setLinkUp(up);
  if (up) {
    bill_stats_time_ = 0;
    stopTimer(lost_timer_);
    stopTimer(join_timeout_timer_);
    if (link_timer_ == nullptr)
      link_timer_ = makeTimer([this] { onLinkTick(); }, kLinkTickMs, true);
    sendPeerState();
    return;
  }
  // An expired token and a ban end in the failed state, which the link
  // manager sets next.
  const bool ends_call = reason == kKemTokenExpired || reason == kKemBanned;
  if (was_up && reason != kKemTransportReset && !ends_call) {
    const bool reset_by_server = reason >= kKemResetReason1 && reason <= kKemResetReason3;
    int32_t changed = reset_by_server      ? kReasonLinkLost
                      : reason == kKemLost ? kReasonKemSilent
                                           : kReasonInterrupted;
    setConnectionState(kConnectionReconnecting, changed);
  }
  stopTimer(link_timer_);
  if (ends_call) {
    stopTimer(lost_timer_);
    return;
  }
  if (was_up) startLostTimer();
}

void CallManager::onLinkTick() {
  if (!context_.isLinkUp()) return;
  sendPeerState();
  int64_t now = tick();
  if (context_.parameters().video.enabled.value() &&
      (bill_stats_time_ == 0 || now - bill_stats_time_ > kBillStatsIntervalMs)) {
    sendBillStats();
    bill_stats_time_ = now;
  }
}

bool CallManager::isLocalAudioOff() {
  bool off = false;
  return isLocalAudioOff(off, LocalMediaStateTable::kLocalQueryKey) && off;
}

bool CallManager::isLocalVideoOff() {
  bool off = false;
  return isLocalVideoOff(off, LocalMediaStateTable::kLocalQueryKey) && off;
}

bool CallManager::isLocalAudioOff(bool& off, int32_t key) {
  bool enabled = false;
  if (!table_.queryAudio(enabled, key)) return false;
  off = !enabled;
  return true;
}

bool CallManager::isLocalVideoOff(bool& off, int32_t key) {
  bool enabled = false;
  if (!table_.queryVideo(enabled, key)) return false;
  off = !enabled;
  return true;
}

void CallManager::sendLegacyMute(LegacyRecord& record, uint16_t key) {
  if (!maySend()) return;
  sendPeerState();
  if (!context_.parameters().misc.compatibleMode.value()) return;
  // A new change replaces the record of its kind with its timer.
  stopTimer(record.timer);
  record.message = makeHeaderOnlyMessage(key);
  record.resends = kLegacyResends;
  sendRawToLinks(record.message);
  record.timer = makeTimer([this, &record] { onLegacyTick(record); }, kLegacyResendMs, true);
}

void CallManager::onLegacyTick(LegacyRecord& record) {
  if (record.resends > 0) {
    --record.resends;
    sendRawToLinks(record.message);
    return;
  }
  stopTimer(record.timer);  // deleted inside its own tick
  record.message.clear();
}

void CallManager::publishStats(const MediaPublishStatMessage& message) {
  if (!maySend()) {
    commons::log(commons::kLogWarning, "%s: not allowed to send publish stat broadcast packet",
                 kTag);
    return;
  }
  sendPeerMessage(message.pack(), false);
}

void CallManager::sendBillStats() {
  if (link_manager_ == nullptr) return;
  std::vector<PeerStateRecord> states;
  if (std::shared_ptr<IPeerManager> peers = context_.getPeerManager()) peers->getPeerStates(states);
  uint32_t flags = bill_.localBill ? 0 : 1;
  bool all_video_muted = true;
  for (const PeerStateRecord& state : states)
    if ((state.pstate & PeerStateRecord::kVideoMuted) == 0) all_video_muted = false;
  if (context_.parameters().video.mutePeers.value() && all_video_muted) flags |= 2;
  std::string message = packWithHeader(1, 125, [&](commons::Packer& packer) {
    packer.putUint32(context_.channelId()).putUint32(context_.getLocalUid()).putUint32(0xFFFFFFFFu);
    packer.putUint32(flags).putUint16(bill_.upstreamWidth).putUint16(bill_.upstreamHeight);
    packer.putUint16(static_cast<uint16_t>(states.size()));
    for (PeerStateRecord state : states) {
      auto known = bill_.peers.find(state.uid);
      if (known != bill_.peers.end()) {
        state.width = known->second.width;
        state.height = known->second.height;
        state.fps = known->second.frameRate;
      }
      commons::log(commons::kLogInfo,
                   "on bill stats downstream peer id %d state %d width %d height %d framerate %d",
                   static_cast<int>(state.uid), static_cast<int>(state.pstate), state.width,
                   state.height, state.fps);
      packer.putUint32(state.uid).putUint32(state.pstate).putUint16(state.width);
      packer.putUint16(state.height).putUint16(state.fps);
    }
  });
  if (message.empty()) return;
  link_manager_->sendBillMessage(message);
  commons::log(commons::kLogInfo, "on bill stats upstream width %d height %d local flag %d",
               bill_.upstreamWidth, bill_.upstreamHeight, bill_.localBill ? 1 : 0);
}

void CallManager::markConnectionActivity() { connection_timeout_mark_ = now(); }

bool CallManager::checkConnectionTimeout() {
  int32_t period = context_.parameters().network.connectionTimeoutPeriod.value();
  if (period == -1 || connection_timeout_mark_ == 0) return false;
  if (now() <= connection_timeout_mark_ + period) return false;
  setConnectionState(kConnectionFailed, kReasonConnectionTimeout);
  return true;
}

void CallManager::onJoinSuccess(uint32_t link_id) {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  // The call has joined its channel: from now on remote users leaving are
  // reported and the leave is that of a joined call.
  context_.setJoined(true);
  const bool rejoined = state_ == kConnectionReconnecting;
  setConnectionState(kConnectionConnected, rejoined ? kReasonRejoined : kReasonJoined);
  // Before the new link carries anything: what the old one left must not
  // mix with it.
  if (rejoined) {
    if (IMediaControl* control = context_.getMediaControl()) control->onLinkRejoined();
    key_frame_awaited_ = 0x3;
    key_frame_awaited_until_ = tick() + kRejoinKeyFrameWaitMs;
  }
  context_.joinSuccessSignal.emit(link_id);
  if (IRtcEngineNotification* n = context_.getNotification()) n->onJoinSuccess();
  settling_ = true;
  join_success_time_ = tick();
  context_.setJoinTime(join_success_time_);
  const CallServices& services = context_.services();
  if (services.writeCache) {
    services.writeCache("failedsid", std::string());
    if (services.flushCache) services.flushCache();
  }
  if (services.saveCrashContext) {
    services.saveCrashContext(context_.sessionId(), context_.channelName(),
                              context_.getNetworkType(), context_.getClientRole());
  }
}

bool CallManager::isSettling() {
  if (!settling_) return false;
  if (join_success_time_ == 0 || tick() - join_success_time_ <= kSettlingWindowMs) return true;
  settling_ = false;
  return false;
}

void CallManager::renewToken(const std::string& token) {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  if (!token.empty() && link_manager_ != nullptr) link_manager_->renewToken(token);
}

int CallManager::emitLeaveChannel() {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  commons::log(commons::kLogInfo, "%s: emit leave channel signal", kTag);
  if (maySend()) {
    sendPeerMessage(makeHeaderOnlyMessage(kPeerKeyQuit), true);
    const CallServices& services = context_.services();
    if (link_manager_ != nullptr && services.quitChannel)
      services.quitChannel(context_.channelId(), context_.getLocalUid(), peer_sequence_,
                           link_manager_->links());
    if (context_.parameters().misc.compatibleMode.value())
      sendRawToLinks(makeHeaderOnlyMessage(kPeerKeyQuit));
  }
  if (stats_logger_) stats_logger_->flush();
  context_.leaveChannelSignal.emit();
  setConnectionState(kConnectionDisconnected, kReasonLeftChannel);
  stats_logger_.reset();
  const CallServices& services = context_.services();
  if (services.writeCache) {
    services.writeCache("lastsid", std::string());
    if (services.flushCache) services.flushCache();
  }
  settling_ = true;
  join_success_time_ = 0;
  context_.setJoinTime(0);
  return 0;
}

int CallManager::startEchoTest() {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  setConnectionState(kConnectionConnecting, kReasonEchoTest);
  if (link_manager_ != nullptr) link_manager_->startEchoTest();
  return 0;
}

int CallManager::stopEchoTest() {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  context_.leaveChannelSignal.emit();
  setConnectionState(kConnectionDisconnected, kReasonEchoTest);
  stats_logger_.reset();
  return 0;
}

void CallManager::updateMinLinkValue() {
  context_.setLinkValue(link_manager_ != nullptr ? link_manager_->minLinkRtt() : 0);
}

int CallManager::getLinkSocketFd() {
  return link_manager_ != nullptr ? link_manager_->linkSocketFd() : -1;
}

void CallManager::updateAudioFecLevel(uint8_t level) {
  if (link_manager_ == nullptr) {
    commons::log(commons::kLogWarning,
                 "[cm] kem controller not ready to update audio fec level: %u",
                 static_cast<unsigned>(level));
    return;
  }
  link_manager_->setAudioFecLevel(level);
}

int CallManager::requestClientRoleChange() {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  if (link_manager_ != nullptr) link_manager_->requestClientRoleChange();
  return 0;
}

bool CallManager::maySend() {
  CallParameters& p = context_.parameters();
  if (p.misc.clientType.value() == 3) return false;
  std::shared_ptr<IPeerManager> peers = context_.getPeerManager();
  if (peers && peers->onlineCount() > kMaxBroadcastPeers) return false;
  int32_t profile = p.misc.channelProfile.value();
  if (profile == 0 || profile == 2) return true;
  if (!rtc::isLiveProfile(profile)) return false;
  int32_t role = context_.getClientRole();
  if (role == kClientRoleBroadcaster) return true;
  return role == kClientRoleAudience && tick() < audience_grace_deadline_;
}

void CallManager::sendPeerState() {
  if (!maySend()) return;
  CallParameters& p = context_.parameters();
  uint32_t flags = 0;
  if (isLocalAudioOff()) flags |= kPeerStateAudioOff;
  if (isLocalVideoOff()) flags |= kPeerStateVideoOff;
  if (p.video.enabled.value()) flags |= kPeerStateVideoEnabled;
  if (p.video.capture.value()) flags |= kPeerStateVideoCapture;
  if (isUnifiedMode(p, context_.isUnifiedCommunication())) flags |= kPeerStateUnifiedMode;
  if (isLiveProfile() && context_.getClientRole() == kClientRoleAudience)
    flags |= kPeerStateAudience;
  uint8_t network_type = static_cast<uint8_t>(context_.getNetworkType());
  std::string message = packWithHeader(0, 2, [&](commons::Packer& packer) {
    packer.putUint32(flags).putUint8(network_type).putUint8(0);
  });
  sendPeerMessage(message, (flags & kPeerStateAudience) != 0);
}

int CallManager::sendQosMessage(const std::string& payload) {
  if (isLiveProfile() && context_.getClientRole() == kClientRoleAudience)
    return callResult(kCallErrRefused);
  std::string message =
      packWithHeader(kPeerKeyQos, 0, [&](commons::Packer& packer) { packer.putString(payload); });
  if (message.empty()) return callResult(kCallErrInvalidArgument);
  sendPeerMessage(message, false);
  return 0;
}

void CallManager::sendPeerMessage(const std::string& message, bool audience_flag) {
  if (message.empty()) return;
  ++peer_sequence_;
  if (link_manager_ != nullptr) link_manager_->sendPeerPacket(message, audience_flag);
}

void CallManager::sendRawToLinks(const std::string& message) {
  if (link_manager_ != nullptr && !message.empty()) link_manager_->sendRawBytes(message);
}

int CallManager::sendPeerPacket(const std::string& bytes) {
  if (link_manager_ == nullptr) return 0;
  ++peer_sequence_;
  return link_manager_->sendPeerPacket(bytes, false);
}

// Peer packets.

bool CallManager::acceptSender(uint32_t uid, uint32_t key) const {
  // A user's QoS summary may still be on its way when the user has left (or
  // come before the user is known): it must neither bring the user online
  // through the peer hub nor be graded.
  if (key == kPeerKeyQos) {
    std::shared_ptr<IPeerManager> peers = context_.getPeerManager();
    if (!peers || !peers->isPeerOnline(uid)) return false;
  }
  if (context_.compatibleMode()) return true;
  if (key == kPeerKeyAudioCodec || key == kPeerKeyUnifiedMode) return true;
  return context_.userAccountManager().isUserSynced(uid);
}

void CallManager::onPeerPacketTimed(const PeerPacketRecord& packet, int32_t kind) {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  (void)kind;
  uint32_t key = 0;
  uint16_t length = 0;
  if (!readPeerHeader(packet.payload, key, length)) return;
  if (!acceptSender(packet.uid, key)) return;
  std::shared_ptr<IPeerManager> peers = context_.getPeerManager();
  if (key == kPeerKeyPeerState && packet.payload.size() > kPeerHeaderSize + 3 &&
      (static_cast<uint8_t>(packet.payload[kPeerHeaderSize]) & kPeerStateAudience) != 0) {
    if (peers) peers->setPeerOffline(packet.uid, 2);
    return;
  }
  if (key == kPeerKeyQuit) {
    if (peers) peers->setPeerOffline(packet.uid, 0);
    return;
  }
  if (peer_receive_.run(packet) != 0) return;
  commons::Unpacker reader(packet.payload.data(), length, kPeerHeaderSize);
  dispatch(packet, true, reader, key);
}

void CallManager::onPeerPacket(const PeerPacketRecord& packet, int32_t kind) {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  (void)kind;
  uint32_t key = 0;
  uint16_t length = 0;
  if (!readPeerHeader(packet.payload, key, length)) return;
  if (!acceptSender(packet.uid, key)) return;
  commons::Unpacker reader(packet.payload.data(), length, kPeerHeaderSize);
  dispatch(packet, false, reader, key);
}

void CallManager::dispatch(const PeerPacketRecord& packet, bool timed, commons::Unpacker& reader,
                           uint32_t key) {
  std::shared_ptr<IPeerManager> peers = context_.getPeerManager();
  if (key <= kPeerKeyVideoUnmuted && key != kPeerKeyCustom3 && key != 2 && key != 3 && key != 0 &&
      peers) {
    if (peers->onPeerEvent(packet.uid, static_cast<int32_t>(key))) return;
  }
  const uint32_t uid = packet.uid;
  switch (key) {
    case kPeerKeyCustom3:
    case kPeerKeyCustom101:
    case kPeerKeyCustom100: {
      uint32_t target = reader.getUint32();
      std::string payload = reader.getString();
      if (!reader.ok()) return;
      if (target != 0 && target != context_.getLocalUid()) return;
      int kind = key == kPeerKeyCustom100 ? 100 : 101;
      if (custom_sink_) custom_sink_(kind, uid, payload);
      if (IVideoSinkMessages* sink = context_.mediaReceivers().videoMessages)
        sink->onCustomMessage(key == kPeerKeyCustom3 ? 3 : kind, uid, payload);
      if (kind == 101 && !timed) direct_messages_ = true;
      break;
    }
    case kPeerKeyQos: {
      std::string message = reader.getString();
      if (!reader.ok()) return;
      if (qos_observer_) qos_observer_(uid, message);
      break;
    }
    case kPeerKeyAudioCodec:
    case kPeerKeyUnifiedMode: {
      std::string content = reader.getString();
      if (!reader.ok() || content.empty()) return;
      applyUnifiedModeRule();
      if (context_.parameters().misc.clientType.value() == 3 && peers)
        peers->markUnifiedModePeer(uid);
      if (key == kPeerKeyAudioCodec) {
        uint8_t byte = static_cast<uint8_t>(content[0]);
        const char* name = codecName(byte);
        if (name == nullptr) break;
        context_.callManagerEventSignal.emit(byte);
        context_.applyPlayoutCodec(name);
      }
      break;
    }
    case kPeerKeyPublishStats: {
      uint32_t version = reader.getUint32();
      if (!reader.ok()) return;
      if (version != kPublishStatsVersion) {
        commons::log(commons::kLogError, "%s: unknown publish broacast packet version found:%d",
                     kTag, static_cast<int>(version));
        return;
      }
      uint16_t count = reader.getUint16();
      int64_t values[7] = {0, 0, 0, 0, 0, 0, 0};
      for (uint16_t i = 0; i < count; ++i) {
        uint8_t k = reader.getUint8();
        int32_t v = static_cast<int32_t>(reader.getUint32());
        if (!reader.ok()) return;
        if (k < 7) values[k] = v;
      }
      PeerPublishStats stats;
      stats.receivedMs = now();
      stats.key6 = static_cast<int32_t>(values[6]);
      stats.version = static_cast<int32_t>(version);
      stats.key0 = values[0];
      stats.key2 = static_cast<int32_t>(values[2]);
      stats.key4 = static_cast<int32_t>(values[4]);
      stats.key1 = values[1];
      stats.key3 = static_cast<int32_t>(values[3]);
      stats.key5 = static_cast<int32_t>(values[5]);
      context_.publishStatsReceivedSignal.emit(uid, stats);
      break;
    }
    case kPeerKeyAudioPacket:
      receivePeerAudio(packet, reader);
      break;
    case kPeerKeyPeerState: {
      uint32_t flags = reader.getUint32();
      uint8_t network_type = reader.getUint8();
      if (!reader.ok()) return;
      if (peers) peers->applyPeerState(uid, flags);
      context_.peerNetworkTypeSignal.emit(uid, network_type);
      break;
    }
    default:
      return;
  }
  if (peers) peers->touch(uid);
}

void CallManager::applyUnifiedModeRule() {
  // Only the communication profiles switch, and only once.
  if (unified_mode_ || isLiveProfile()) return;
  enterUnifiedMode();
}

void CallManager::enterUnifiedMode() {
  if (unified_mode_ || isLiveProfile() ||
      context_.parameters().misc.forceUnifiedCommunicationMode.value())
    return;
  unified_mode_ = true;
  context_.setUnifiedCommunication(true);
  mediaSetUp();
  context_.applyChannelProfile();
}

void CallManager::leaveUnifiedMode() {
  if (!unified_mode_ || isLiveProfile()) return;
  std::shared_ptr<IPeerManager> peers = context_.getPeerManager();
  if (peers && peers->hasUnifiedModePeer()) return;
  unified_mode_ = false;
  context_.setUnifiedCommunication(false);
  mediaSetUp();
  context_.applyChannelProfile();
}

// Media paths.

bool CallManager::newKem() const { return context_.parameters().network.newKem.value(); }

void CallManager::sendAudioPacket(const ConnectionAudioPacket& packet) { sendAudio(packet); }

int CallManager::sendAudio(const ConnectionAudioPacket& packet) {
  if (packet.payload.empty() || isLocalAudioOff()) return 1;
  ++counters_.audioPackets;
  if (packet.relay) ++counters_.audioRelayed;
  AudioPacketRecord record;
  record.uid = 0;
  record.sequence = packet.seq;
  record.codec = packet.codec;
  record.timestamp = static_cast<uint16_t>(packet.sentTime);
  record.payload = packet.payload;
  record.relay = packet.relay;
  record.linkIndex = -1;
  // The application sees the payload as it was encoded, before the call
  // protects it.
  if (!blocked_ && observeSentPackets() && observer_filter_->filter(record) != 0) {
    ++counters_.audioConsumed;
    return 1;
  }
  if (audio_send_.run(record) != 0) {
    ++counters_.audioConsumed;
    return 1;
  }
  record.receiveMs = static_cast<uint64_t>(tick());
  if (link_manager_ == nullptr) return 1;
  if (record.relay) {
    link_manager_->sendAudioPacket(record);
  } else {
    // The (1, 25) form inside a peer packet.
    const uint32_t stamp = static_cast<uint32_t>(packet.sentTime);
    std::string message = packWithHeader(1, 25, [&](commons::Packer& packer) {
      packer.putUint32(context_.channelId())
          .putUint32(context_.getLocalUid())
          .putUint16(record.sequence)
          .putUint16(static_cast<uint16_t>(record.word))
          .putUint16(static_cast<uint16_t>(record.payload.size() + 7))
          .putUint8(record.codec)
          .putUint32(stamp)
          .putString(record.payload);
    });
    if (message.empty()) return 1;
    sendPeerMessage(message, false);
  }
  if (!newKem()) counters_.audioBytes += record.payload.size();
  countMedia(true, true, record.payload.size());
  return 0;
}

void CallManager::sendAudioFrame(const AudioFrameRecord& frame) { sendFrame(frame); }

void CallManager::onAssemblerTick() {
  if (assembler_) assembler_->dropStale(static_cast<uint64_t>(tick()));
}

int CallManager::sendFrame(const AudioFrameRecord& frame) {
  if (isLocalAudioOff() || !assembler_) return 1;
  if (assembler_timer_ == nullptr)
    assembler_timer_ = makeTimer([this] { onAssemblerTick(); }, 2000, true);
  AudioFrameRecord copy = frame;
  if (!blocked_ && observeSentPackets() && frame_observer_filter_->filter(copy) != 0) return 1;
  if (frame_send_.run(copy) != 0) return 1;
  if (copy.fecLevel != 0 && copy.fecLevel != audio_fec_level_) {
    audio_fec_level_ = copy.fecLevel;
    updateAudioFecLevel(copy.fecLevel);
  }
  assembler_->onFrame(copy);
  AudioPacketList list;
  if (!assembler_->assemble(list)) return 0;
  ++counters_.audioLists;
  if (link_manager_ == nullptr) return 1;
  link_manager_->sendAudioPackets(list);
  if (!newKem()) counters_.audioBytes += list.byteSize;
  countMedia(true, true, payloadBytes(list));
  return 0;
}

void CallManager::sendVideoPacket(const ConnectionVideoPacket& packet) { sendVideo(packet); }

int CallManager::sendVideo(const ConnectionVideoPacket& packet) {
  const std::string_view bytes = packet.bytes();
  if (bytes.empty()) return 0;
  if (isLocalVideoOff()) return 1;
  const bool key_frame = packet.deltaFlag == 0;
  if (key_frame_awaited_ != 0) {
    // The rest of a frame begun before the rejoin is of no use to anyone
    // now: each stream's first video on the new link is its key frame.
    const uint8_t stream = packet.minorFlag != 0 ? 0x2 : 0x1;
    if (tick() >= key_frame_awaited_until_) {
      key_frame_awaited_ = 0;
    } else if (key_frame) {
      key_frame_awaited_ &= static_cast<uint8_t>(~stream);
    } else if ((key_frame_awaited_ & stream) != 0) {
      return 1;
    }
  }
  ++counters_.videoPackets;
  if (key_frame) ++counters_.videoKeyPackets;
  VideoPacketRecord record;
  record.uid = 0;
  record.sequence = static_cast<uint16_t>(packet.seq);
  // The send time goes in the second word, as an audio packet's does: the
  // receiver lines the user's video up with its audio by the two.
  record.secondWord = static_cast<uint16_t>(packet.sentTime);
  record.word0 = packet.frameNumber;
  record.word1 = packet.packetsInFrame;
  record.word2 = packet.packetIndex;
  // The stream type names the stream, not the codec: 0 the major (high)
  // stream, 1 the minor (low) one. The receiver's stream choice, the relay
  // and the encryption's per-stream state all key on it.
  record.streamType = packet.minorFlag != 0 ? 1 : 0;
  record.flags = static_cast<uint32_t>(packet.flags) | (key_frame ? kVideoFlagKeyFrame : 0u);
  // Key frames carry the mark in the frame byte as well: receivers read it
  // from there.
  record.byte2 = key_frame ? VideoPacketRecord::kKeyFrameMark : 0;
  record.keyMark = key_frame;
  // The frame-FEC word (protection mode in bits 3 to 5, the frame's parity
  // count in the second byte) travels as the header's extension word: the
  // receiver rebuilds lost packets of a frame from it.
  if (packet.fecWord != 0) {
    record.hasExtension = true;
    record.extensionWord = static_cast<uint16_t>(packet.fecWord);
    record.fecCount = static_cast<uint8_t>(packet.fecWord >> 8);
  }
  record.payload.assign(bytes.data(), bytes.size());
  record.linkIndex = -1;
  if (!blocked_ && observeSentPackets() && observer_filter_->filter(record) != 0) {
    ++counters_.videoConsumed;
    return 1;
  }
  if (video_send_.run(record) != 0) {
    ++counters_.videoConsumed;
    return 1;
  }
  record.receiveMs = static_cast<uint64_t>(tick());
  if (link_manager_ == nullptr) return 1;
  link_manager_->sendVideoPacket(record);
  if (!newKem()) counters_.videoBytes += record.payload.size();
  countMedia(false, true, record.payload.size());
  return 0;
}

void CallManager::sendMessageType101(const RtcpPacketRecord& message) {
  // The record's uid is the target; its flag asks for the server route.
  std::string bytes = packWithHeader(kPeerKeyCustom101, 0, [&](commons::Packer& packer) {
    packer.putUint32(message.uid).putString(message.payload);
  });
  if (bytes.empty()) return;
  if (message.flag != 0 && link_manager_ != nullptr) {
    link_manager_->sendRawBytesViaServer(bytes);
  } else if (direct_messages_) {
    sendRawToLinks(bytes);
  } else {
    sendPeerMessage(bytes, false);
  }
}

void CallManager::sendMessageType100(const MediaControlRecord& message) {
  std::string bytes = packWithHeader(kPeerKeyCustom100, 0, [&](commons::Packer& packer) {
    packer.putUint32(message.value).putString(message.payload);
  });
  if (bytes.empty()) return;
  if (direct_messages_) {
    sendRawToLinks(bytes);
  } else {
    sendPeerMessage(bytes, false);
  }
}

void CallManager::sendVideoReportPacket(uint16_t type, uint32_t uid, const std::string& payload) {
  // Video reports other than intra requests are RTCP feedback to one user
  // (uri 143) on every joined link.
  if (link_manager_ == nullptr) return;
  for (const std::shared_ptr<IKemClient>& link : link_manager_->links()) {
    if (link && link->isJoined()) link->sendVideoRtcpFeedback(uid, type, payload);
  }
}

int CallManager::countFlaggedLinks() {
  if (link_manager_ == nullptr) return 0;
  int count = 0;
  for (const std::shared_ptr<IKemClient>& link : link_manager_->links())
    if (link && link->isJoined() && link->hasLocalStreams()) ++count;
  return count;
}

void CallManager::onNetworkTypeChanged(bool ipv6_changed, int32_t old_type, int32_t new_type) {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  context_.networkChangedSignal.emit(ipv6_changed, old_type, new_type);
  requireAddress();
  sendPeerState();
  CounterEntry entry;
  entry.id = 45;
  entry.value = new_type;
  context_.counterSignal.emit(std::vector<CounterEntry>{entry});
}

void CallManager::onTransportReset() {
  QOVIX_DCHECK_ON_WORKER(ownWorker());
  if (state_ == kConnectionConnected)
    setConnectionState(kConnectionReconnecting, kReasonTransportReset);
}

DataStreamHandler& CallManager::dataStreamHandler() {
  if (!data_stream_) {
    data_stream_ =
        std::make_unique<DataStreamHandler>(context_, [this](const DataStreamMessage& message) {
          if (link_manager_ == nullptr) return callResult(kCallErrFailed);
          link_manager_->sendStreamMessage(message);
          return 0;
        });
    data_stream_->setSyncSender([this](const DataStreamMessage& message) {
      if (link_manager_ == nullptr) return -1;
      link_manager_->sendStreamSync(message);
      return 0;
    });
    data_stream_->setTimerMaker(
        [this](std::function<void()> callback, int64_t interval_ms, bool repeat) {
          return makeTimer(std::move(callback), interval_ms, repeat);
        });
    if (!context_.compatibleMode()) data_stream_->addReceiveHook(&context_.userAccountManager(), 0);
    if (std::shared_ptr<IPeerManager> peers = context_.getPeerManager())
      data_stream_->addReceiveHook(peers->dataStreamHook(), 1);
  }
  return *data_stream_;
}

int CallManager::sendStreamMessage(uint16_t stream_id, uint32_t sequence,
                                   const std::string& payload) {
  return dataStreamHandler().sendStreamMessage(stream_id, sequence, payload);
}

void CallManager::forwardMediaControl(uint32_t value, const std::string& payload) {
  if (IMediaControlReceiver* receiver = context_.mediaReceivers().mediaControl)
    receiver->onMediaControl(value, payload);
}

void CallManager::receivePeerAudio(const PeerPacketRecord& packet, commons::Unpacker& reader) {
  AudioPacketRecord record;
  reader.getUint32();  // channel id
  record.uid = reader.getUint32();
  record.sequence = reader.getUint16();
  record.word = reader.getUint16();
  reader.getUint16();  // payload length + 7
  record.codec = reader.getUint8();
  record.timestamp = static_cast<uint16_t>(reader.getUint32());
  record.payload = reader.getString();
  if (!reader.ok()) return;
  record.receiveMs = packet.receiveMs != 0 ? packet.receiveMs : static_cast<uint64_t>(tick());
  record.linkIndex = packet.linkIndex;
  record.origin = packet.origin;
  record.relay = false;
  ++counters_.peerAudioReceived;
  countMedia(true, false, record.payload.size());
  if (audio_receive_.run(record) != 0) ++counters_.peerAudioConsumed;
}

void CallManager::requestVideoRetransfer(uint32_t uid, uint32_t time_ms,
                                         const std::vector<uint16_t>& sequences, bool flag) {
  if (link_manager_ == nullptr || !context_.parameters().network.videoResend.value()) return;
  link_manager_->requestVideoRetransfer(uid, time_ms, sequences, flag);
}

void CallManager::forwardPeerReport(const std::string& report) {
  if (link_manager_ != nullptr) link_manager_->forwardPeerReport(report);
}

std::shared_ptr<const VideoStreamRecord> CallManager::onVideoStreamRecord(
    const VideoStreamRecord& record) {
  video_stream_record_ = std::make_shared<const VideoStreamRecord>(record);
  return video_stream_record_;
}

void CallManager::requestRetransmission(uint32_t uid, uint32_t time_ms,
                                        const std::vector<uint16_t>& sequences) {
  if (link_manager_ != nullptr) link_manager_->requestAudioRetransfer(uid, time_ms, sequences);
}
bool CallManager::onAudioPackets(AudioPacketList& packets) {
  countMedia(true, false, payloadBytes(packets));
  if (!acceptSender(packets.uid, 0)) return false;
  batch_receive_.run(packets);
  return !batch_receive_.empty();
}

bool CallManager::acceptVideoSender(uint32_t uid) const { return acceptSender(uid, 0); }
void CallManager::onDataStreamMessage(const DataStreamMessage& message) {
  dataStreamHandler().onStreamMessage(message);
}

void CallManager::onDataStreamSync(const DataStreamMessage& message) {
  dataStreamHandler().onStreamSync(message);
}

ISentAudioCache* CallManager::sentAudioCache() {
  return assembler_keeps_sent_ && (assembler_ || audio_resend_) ? &sent_audio_ : nullptr;
}

void CallManager::SentAudioLookup::lookupSentAudio(const std::set<uint16_t>& sequences,
                                                   std::vector<SentAudioGroup>& groups) {
  const size_t before = groups.size();
  if (owner_.assembler_) owner_.assembler_->lookupSentAudio(sequences, groups);
  if (!owner_.audio_resend_) return;
  // Audio sent packet by packet never passed the assembler: what it did
  // not find is looked up among the packets' copies.
  std::set<uint16_t> rest = sequences;
  for (size_t i = before; i < groups.size(); ++i) {
    for (const AudioPacketRecord& packet : groups[i].packets) rest.erase(packet.sequence);
  }
  if (!rest.empty()) owner_.audio_resend_->lookupSentAudio(rest, groups);
}

IDataStreamCache* CallManager::dataStreamCache() {
  return data_stream_ ? &data_stream_->sendCache() : nullptr;
}

void CallManager::onVideoPacket(const VideoPacketRecord& packet) {
  countMedia(false, false, packet.payload.size());
  receiveVideoPacket(packet);
}

// Out of line: the usual packet's path stays without a stack frame.
__attribute__((noinline)) int CallManager::receiveCheckedVideoPacket(
    const VideoPacketRecord& packet) {
  if (!compatible_mode_ && !acceptVideoSender(packet.uid)) {
    // A live broadcast holds the sender's video back to its latest intra
    // frame until its account arrives; other profiles drop it.
    if (!isLiveProfile()) return 1;
    if (!unknown_sender_video_)
      unknown_sender_video_ = std::make_unique<UnknownSenderVideoCache>(this);
    unknown_sender_video_->add(packet.uid, packet);
    return 1;
  }
  if (turnsUnified(packet)) applyUnifiedModeRule();
  return video_receive_.run(packet);
}

void CallManager::deliverVideoPacket(const VideoPacketRecord& packet) {
  if (turnsUnified(packet)) applyUnifiedModeRule();
  video_receive_.run(packet);
}

size_t CallManager::payloadBytes(const AudioPacketList& packets) {
  size_t bytes = 0;
  for (const AudioPacketRecord& record : packets.packets) bytes += record.payload.size();
  return bytes;
}

void CallManager::countMedia(bool audio, bool sent, size_t bytes) {
  // Over the universal transport the client counts what its streams carry
  // (addMediaBytes), resends included.
  if (!stats_logger_ || newKem()) return;
  // The logger's totals are 32-bit and wrap like every other traffic total.
  const auto amount = static_cast<uint32_t>(bytes);
  if (audio) {
    stats_logger_->addAudioBytes(sent, amount, false);
  } else {
    stats_logger_->addVideoBytes(sent, amount, false);
  }
}

void CallManager::addMediaBytes(bool audio, bool sent, uint64_t bytes, bool marked) {
  if (!stats_logger_) return;
  // The logger's totals are 32-bit and wrap like every other traffic total.
  const auto amount = static_cast<uint32_t>(bytes);
  if (audio) {
    stats_logger_->addAudioBytes(sent, amount, marked);
  } else {
    stats_logger_->addVideoBytes(sent, amount, marked);
  }
}

void CallManager::addSentBytes(uint32_t bytes) {
  if (stats_logger_) stats_logger_->addSentBytes(bytes);
}

void CallManager::addReceivedPeerBytes(uint32_t bytes) {
  if (stats_logger_) stats_logger_->addReceivedPeerBytes(bytes);
}

void CallManager::onDataStreamResend(const DataStreamMessage& message) {
  // A message its sender sent again fills a gap: it passes the same hooks
  // as a first copy, so the peer's stream state drops it when it already
  // arrived and orders it otherwise.
  onDataStreamMessage(message);
}

void CallManager::onPeerPayload(uint32_t uid, std::string payload, int32_t flag) {
  if (IPeerPayloadReceiver* receiver = context_.mediaReceivers().peerPayload)
    receiver->onPeerPayload(uid, std::move(payload), flag);
}

void CallManager::onVideoRtcpFeedback(uint32_t uid, int32_t type, const std::string& bytes) {
  if (IVideoSinkMessages* sink = context_.mediaReceivers().videoMessages)
    sink->onRtcpFeedback(uid, type, bytes);
}

}  // namespace rtc
}  // namespace qovix
