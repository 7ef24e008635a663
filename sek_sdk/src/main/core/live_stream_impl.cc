#include "sek_sdk/src/main/core/live_stream_impl.h"

#include <utility>

#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {
namespace {

// The server refused the client as banned.
constexpr int kBannedByServer = 3;
constexpr unsigned kMaxUserZOrder = 100;

void appendImages(const TranscodingImage* images, int count,
                  std::vector<live_stream::TranscodingImageLayout>* out) {
  if (images == nullptr || count < 0) return;
  const int entries = count == 0 ? 1 : count;
  for (int i = 0; i < entries; ++i) {
    const TranscodingImage& image = images[i];
    if (image.url == nullptr) continue;
    live_stream::TranscodingImageLayout layout;
    layout.url = image.url;
    layout.x = image.x;
    layout.y = image.y;
    layout.width = image.width;
    layout.height = image.height;
    layout.zOrder = image.zOrder;
    layout.alpha = 1.0;
    out->push_back(std::move(layout));
  }
}

}  // namespace

bool toTranscodingRequest(const LiveTranscoding& from, live_stream::TranscodingRequest* to) {
  for (unsigned i = 0; i < from.userCount && from.transcodingUsers != nullptr; ++i) {
    if (static_cast<unsigned>(from.transcodingUsers[i].zOrder) > kMaxUserZOrder) return false;
  }
  live_stream::TranscodingRequest request;
  request.width = from.width;
  request.height = from.height;
  request.videoGop = from.videoGop;
  request.videoFramerate = from.videoFramerate;
  request.videoCodecProfile = from.videoCodecProfile;
  request.videoBitrate = from.videoBitrate;
  request.lowLatency = from.lowLatency;
  request.audioSampleRate = from.audioSampleRate;
  request.audioBitrate = from.audioBitrate;
  request.audioChannels = from.audioChannels;
  request.audioCodecProfile = from.audioCodecProfile;
  request.backgroundColor = from.backgroundColor;
  if (from.transcodingExtraInfo != nullptr) request.userConfigExtraInfo = from.transcodingExtraInfo;
  if (from.metadata != nullptr) request.metadata = from.metadata;
  for (unsigned i = 0; i < from.userCount && from.transcodingUsers != nullptr; ++i) {
    const TranscodingUser& user = from.transcodingUsers[i];
    live_stream::TranscodingUserLayout layout;
    layout.uid = user.uid;
    layout.x = user.x;
    layout.y = user.y;
    layout.width = user.width;
    layout.height = user.height;
    // The workers count layers from 1.
    layout.zOrder = user.zOrder + 1;
    layout.alpha = user.alpha;
    layout.audioChannel = user.audioChannel;
    request.users.push_back(layout);
  }
  appendImages(from.images, from.imageCount, &request.images);
  appendImages(from.extraImages, from.extraImageCount, &request.images);
  *to = std::move(request);
  return true;
}

LiveStreamImpl::LiveStreamImpl(std::shared_ptr<IRtcConnection> connection, const char* app_id,
                               live_stream::LiveStreamEnvironment environment)
    : app_id_(app_id != nullptr ? app_id : ""),
      connection_(std::move(connection)),
      environment_(std::move(environment)) {
  runOnMajor(
      [this] {
        if (connection_) connection_->registerObserver(this);
        return 0;
      },
      0);
}

LiveStreamImpl::~LiveStreamImpl() {
  runOnMajor(
      [this] {
        if (connection_) connection_->unregisterObserver(this);
        if (manager_ && observer_registered_) manager_->removeObserver(observer_);
        manager_.reset();
        context_.reset();
        return 0;
      },
      0);
  connection_.reset();
}

int LiveStreamImpl::runOnMajor(std::function<int()> task, int not_run) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return not_run;
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, std::move(task), -1);
  return result.ran() ? result.valueOr(not_run) : not_run;
}

bool LiveStreamImpl::readCallFacts(LiveStreamCallFacts* facts) {
  auto* connection = dynamic_cast<RtcConnectionImpl*>(connection_.get());
  if (connection == nullptr) return false;
  CallContext* call = connection->getCallContext();
  if (call == nullptr) return false;
  facts->baseContext = connection->baseContext();
  facts->channelId = connection->getConnectionInfo().channelId;
  facts->sid = call->sessionId();
  facts->info = call->info();
  facts->uid = call->getLocalUid();
  facts->clientRole = call->getClientRole();
  const CallParameters& parameters = call->parameters();
  facts->channelProfile = parameters.misc.channelProfile.value();
  facts->linkFlags = static_cast<uint32_t>(parameters.misc.dualSignalingMode.value());
  facts->extraValue = parameters.misc.liveDualLbsMode.value();
  facts->workerAccounts = parameters.network.workManagerAccountList.value();
  facts->workerAddresses = parameters.network.workManagerAddrList.value();
  return true;
}

void LiveStreamImpl::prepare() {
  LiveStreamCallFacts facts;
  readCallFacts(&facts);
  worker_manager::SignalingParams params;
  params.channelName = facts.channelId;
  params.accountPrefix = app_id_;
  params.sid = facts.sid;
  params.info = facts.info;
  params.uid = facts.uid;
  params.connection = connection_.get();
  params.zero = 0;
  params.broadcaster = (facts.channelProfile | 4) == 5 && facts.clientRole == 1;
  // Without a choice of links both are used, as the signalling defaults say.
  if (facts.linkFlags != 0) params.linkFlags = facts.linkFlags;
  params.extraValue = facts.extraValue;
  params.flag = facts.flag;
  params.workerAccounts = facts.workerAccounts;
  params.workerAddresses = facts.workerAddresses;
  if (reset_pending_) {
    manager_.reset();
    context_.reset();
    observer_registered_ = false;
    reset_pending_ = false;
  }
  if (!context_) context_ = live_stream::LiveStreamContext::create(facts.baseContext, environment_);
  if (!manager_) {
    manager_ = std::make_shared<live_stream::LiveStreamManager>(context_);
    context_->manager = manager_;
  }
  if (observer_ != nullptr && !observer_registered_) {
    manager_->addObserver(observer_);
    observer_registered_ = true;
  }
  context_->params = std::move(params);
  context_->start();
}

int LiveStreamImpl::addPublishStreamUrl(const char* url, bool transcoding_enabled) {
  if (url == nullptr) return errorResult(kErrInvalidArgument);
  live_stream::PublishUrlRequest request;
  request.url = url;
  request.transcodingEnabled = transcoding_enabled;
  return runOnMajor(
      [this, &request] {
        prepare();
        context_->startTimeMs = context_->tickMs();
        return manager_->publish(request);
      },
      -1);
}

int LiveStreamImpl::removePublishStreamUrl(const char* url) {
  if (url == nullptr) return errorResult(kErrInvalidArgument);
  const std::string text = url;
  return runOnMajor(
      [this, &text] {
        prepare();
        return manager_->unpublish(text);
      },
      -1);
}

int LiveStreamImpl::setLiveTranscoding(const LiveTranscoding& transcoding) {
  live_stream::TranscodingRequest request;
  if (!toTranscodingRequest(transcoding, &request)) return errorResult(kErrInvalidArgument);
  return runOnMajor(
      [this, &request] {
        prepare();
        return manager_->updateTranscoding(request);
      },
      -1);
}

int LiveStreamImpl::registerObserver(live_stream::ILiveStreamObserver* observer) {
  runOnMajor(
      [this, observer] {
        if (observer_ != observer && manager_ && observer_registered_)
          manager_->removeObserver(observer_);
        if (observer_ != observer) observer_registered_ = false;
        observer_ = observer;
        prepare();
        return 0;
      },
      0);
  return 0;
}

int LiveStreamImpl::unregisterObserver(live_stream::ILiveStreamObserver* observer) {
  runOnMajor(
      [this, observer] {
        if (!manager_) return 0;
        manager_->removeObserver(observer);
        if (observer == nullptr || observer == observer_) observer_registered_ = false;
        return 0;
      },
      0);
  return 0;
}

void LiveStreamImpl::quitAfterLoss() {
  runOnMajor(
      [this] {
        if (!manager_) return 0;
        manager_->quitService();
        reset_pending_ = true;
        return 0;
      },
      0);
}

void LiveStreamImpl::onDisconnected(const TConnectionInfo&, int) { quitAfterLoss(); }

void LiveStreamImpl::onConnectionFailure(const TConnectionInfo&, int reason) {
  if (reason == kBannedByServer) quitAfterLoss();
}

void installLiveStreamMaker(live_stream::LiveStreamEnvironment environment) {
  if (environment.sdkVersion.empty()) environment.sdkVersion = sdkVersion(nullptr);
  // Task events report to the process's listeners, as a call's events do.
  if (!environment.listeners) {
    environment.listeners = []() -> ReportEventListeners* {
      return RtcGlobals::instance().reportEventListeners().get();
    };
  }
  ServiceTrackMakers makers = serviceTrackMakers();
  makers.liveStream = [environment](const std::shared_ptr<IRtcConnection>& connection,
                                    const char* app_id) {
    return qovix_refptr<ILiveStream>(
        new ::rtc::RefCountedObject<LiveStreamImpl>(connection, app_id, environment));
  };
  setServiceTrackMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
