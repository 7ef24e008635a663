#include "sek_sdk/src/main/engine/remote_video_track_map.h"

#include <vector>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {
constexpr char kTag[] = "[CHP]";
}  // namespace

RemoteVideoTrackMap::RemoteVideoTrackMap(ViewResolver resolver) : resolver_(std::move(resolver)) {}

RemoteVideoTrackMap::~RemoteVideoTrackMap() {
  commons::MutexLock lock(&mutex_);
  canvases_.clear();
  renderers_.clear();
  tracks_.clear();
}

bool RemoteVideoTrackMap::setupRemoteVideo(const Key& key, void* view) {
  void* native = resolver_ ? resolver_(view) : view;
  commons::MutexLock lock(&mutex_);
  canvases_[key].view = native;
  auto it = renderers_.find(key);
  if (it != renderers_.end() && it->second) it->second->setViewEx(native);
  return true;
}

int RemoteVideoTrackMap::setRemoteRenderMode(const Key& key, int mode) {
  commons::MutexLock lock(&mutex_);
  canvases_[key].renderMode = mode;
  auto it = renderers_.find(key);
  if (it != renderers_.end() && it->second) return it->second->setRenderMode(mode);
  return 0;
}

void RemoteVideoTrackMap::attachRenderer(uint32_t uid, uint32_t sub_id,
                                         const qovix_refptr<IRemoteVideoTrack>& track,
                                         const qovix_refptr<IVideoRenderer>& renderer) {
  {
    commons::MutexLock lock(&mutex_);
    const Key key(uid, sub_id);
    qovix_refptr<IVideoRenderer>& slot = renderers_[key];
    qovix_refptr<IVideoRenderer> old = slot;
    slot = renderer;
    auto canvas = canvases_.find(key);
    if (canvas != canvases_.end()) {
      if (old) old->setViewEx(nullptr);
      if (renderer) {
        renderer->setViewEx(canvas->second.view);
        renderer->setRenderMode(canvas->second.renderMode);
      }
    }
  }
  if (track) track->addRenderer(renderer, POSITION_POST_FILTERS);
}

void RemoteVideoTrackMap::addTrack(uint32_t uid, const qovix_refptr<IRemoteVideoTrack>& track) {
  if (!track) return;
  commons::MutexLock lock(&mutex_);
  tracks_[uid].insert(track);
}

void RemoteVideoTrackMap::removeTrack(uint32_t uid, const qovix_refptr<IRemoteVideoTrack>& track) {
  qovix_refptr<IRemoteVideoTrack> released;
  commons::MutexLock lock(&mutex_);
  auto user = tracks_.find(uid);
  if (user == tracks_.end()) {
    commons::log(commons::kLogInfo, "%s remove remote video track : No find uid %d", kTag,
                 static_cast<int>(uid));
    return;
  }
  auto it = user->second.find(track);
  if (it == user->second.end()) {
    commons::log(commons::kLogInfo, "%s remove remote video track : No find video track %d", kTag,
                 static_cast<int>(uid));
    return;
  }
  released = *it;
  user->second.erase(it);
  if (user->second.empty()) tracks_.erase(user);
}

std::vector<qovix_refptr<IRemoteVideoTrack>> RemoteVideoTrackMap::takeUserTracks(uint32_t uid) {
  std::vector<qovix_refptr<IRemoteVideoTrack>> taken;
  commons::MutexLock lock(&mutex_);
  auto user = tracks_.find(uid);
  if (user == tracks_.end()) return taken;
  taken.assign(user->second.begin(), user->second.end());
  tracks_.erase(user);
  return taken;
}

void RemoteVideoTrackMap::removeUser(uint32_t uid) {
  std::vector<qovix_refptr<IVideoRenderer>> released;
  commons::MutexLock lock(&mutex_);
  for (auto it = canvases_.lower_bound(Key(uid, 0));
       it != canvases_.end() && it->first.first == uid; ++it) {
    auto renderer = renderers_.find(it->first);
    if (renderer == renderers_.end()) continue;
    released.push_back(std::move(renderer->second));
    renderers_.erase(renderer);
  }
}

void RemoteVideoTrackMap::getRemoteVideoStats(uint32_t uid, RemoteVideoTrackStats* stats) {
  std::vector<qovix_refptr<IRemoteVideoTrack>> copies;
  {
    commons::MutexLock lock(&mutex_);
    auto user = tracks_.find(uid);
    if (user != tracks_.end()) copies.assign(user->second.begin(), user->second.end());
  }
  if (stats == nullptr) return;
  for (const auto& track : copies) track->getStatistics(*stats);
}

std::vector<qovix_refptr<IRemoteVideoTrack>> RemoteVideoTrackMap::allTracks() {
  TrackSet all;
  commons::MutexLock lock(&mutex_);
  for (const auto& user : tracks_) all.insert(user.second.begin(), user.second.end());
  return std::vector<qovix_refptr<IRemoteVideoTrack>>(all.begin(), all.end());
}

int RemoteVideoTrackMap::addEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  for (const auto& track : allTracks()) {
    if (track) track->registerVideoEncodedImageReceiver(receiver);
  }
  return 0;
}

int RemoteVideoTrackMap::removeEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  for (const auto& track : allTracks()) {
    if (track) track->unregisterVideoEncodedImageReceiver(receiver);
  }
  return 0;
}

void RemoteVideoTrackMap::clear() {
  std::map<Key, qovix_refptr<IVideoRenderer>> released;
  commons::MutexLock lock(&mutex_);
  canvases_.clear();
  released.swap(renderers_);
}

bool RemoteVideoTrackMap::hasCanvas(const Key& key) {
  commons::MutexLock lock(&mutex_);
  return canvases_.count(key) != 0;
}

bool RemoteVideoTrackMap::hasRenderer(const Key& key) {
  commons::MutexLock lock(&mutex_);
  auto it = renderers_.find(key);
  return it != renderers_.end() && it->second;
}

size_t RemoteVideoTrackMap::trackCount(uint32_t uid) {
  commons::MutexLock lock(&mutex_);
  auto it = tracks_.find(uid);
  return it == tracks_.end() ? 0 : it->second.size();
}

}  // namespace rtc
}  // namespace qovix
