#include "sek_sdk/src/main/core/connection_local_user.h"

#include <utility>

#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/utils/object/maker_slot.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {
namespace {

using LocalUserSlot =
    commons::MakerSlot<std::unique_ptr<IConnectionLocalUser>(const LocalUserConfig&)>;

LocalUserSlot& localUserMakers() {
  static LocalUserSlot* slot = new LocalUserSlot();
  return *slot;
}

}  // namespace

void setLocalUserMaker(LocalUserMaker maker) { localUserMakers().install(std::move(maker)); }

std::unique_ptr<IConnectionLocalUser> makeLocalUser(const LocalUserConfig& config,
                                                    const LocalUserMaker& fallback) {
  std::unique_ptr<IConnectionLocalUser> user;
  if (localUserMakers().installed()) {
    user = localUserMakers().make(config);
  } else if (fallback) {
    user = fallback(config);
  }
  if (user && config.callContext != nullptr) {
    auto peers = std::make_shared<PeerManager>(config.callContext, config.autoSubscribeAudio,
                                               config.autoSubscribeVideo, config.worker);
    config.callContext->setPeerManager(peers);
    user->attachPeerManager(std::move(peers));
  }
  return user;
}

void IConnectionLocalUser::attachPeerManager(std::shared_ptr<PeerManager> manager) {
  peer_manager_ = std::move(manager);
}

int IConnectionLocalUser::subscribeAudio(user_id_t user_id) {
  return peer_manager_ && user_id != nullptr ? peer_manager_->subscribeAudio(user_id) : -1;
}

int IConnectionLocalUser::unsubscribeAudio(user_id_t user_id) {
  return peer_manager_ && user_id != nullptr ? peer_manager_->unsubscribeAudio(user_id) : -1;
}

int IConnectionLocalUser::subscribeAllAudio() {
  return peer_manager_ ? peer_manager_->subscribeAllAudio() : -1;
}

int IConnectionLocalUser::unsubscribeAllAudio() {
  return peer_manager_ ? peer_manager_->unsubscribeAllAudio() : -1;
}

int IConnectionLocalUser::subscribeVideo(user_id_t user_id,
                                         const VideoSubscriptionOptions& options) {
  return peer_manager_ && user_id != nullptr ? peer_manager_->subscribeVideo(user_id, options) : -1;
}

int IConnectionLocalUser::unsubscribeVideo(user_id_t user_id,
                                           const VideoSubscriptionOptions& options) {
  return peer_manager_ && user_id != nullptr ? peer_manager_->unsubscribeVideo(user_id, options)
                                             : -1;
}

int IConnectionLocalUser::subscribeAllVideo(const VideoSubscriptionOptions& options) {
  return peer_manager_ ? peer_manager_->subscribeAllVideo(options) : -1;
}

int IConnectionLocalUser::unsubscribeAllVideo(const VideoSubscriptionOptions& options) {
  return peer_manager_ ? peer_manager_->unsubscribeAllVideo(options) : -1;
}

}  // namespace rtc
}  // namespace qovix
