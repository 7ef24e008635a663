#ifndef SEK_SDK_SRC_MAIN_ENGINE_REMOTE_VIDEO_TRACK_MAP_H_
#define SEK_SDK_SRC_MAIN_ENGINE_REMOTE_VIDEO_TRACK_MAP_H_

// What a channel proxy remembers per remote user: the application's canvas
// (view and render mode), the renderer attached to the user's video and the
// user's remote video tracks. A canvas set before the video arrives, or kept
// across a user's leave and return, is applied when a renderer is attached.
//
//   map.setupRemoteVideo({uid, 0}, view);             // before the video
//   map.attachRenderer(uid, 0, track, renderer);      // view and mode applied

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Thread: any (the proxy's API side and the local user's event threads). The
// maps are guarded by one mutex; calls into tracks are made outside it, on
// held copies, calls into renderers inside it.
class RemoteVideoTrackMap {
 public:
  using Key = std::pair<uint32_t, uint32_t>;  // uid, sub-id
  // The native view registered for an application view (null when none).
  using ViewResolver = std::function<void*(void* view)>;

  // Without a resolver the application's view is used as it is.
  explicit RemoteVideoTrackMap(ViewResolver resolver = nullptr);
  ~RemoteVideoTrackMap();
  RemoteVideoTrackMap(const RemoteVideoTrackMap&) = delete;
  RemoteVideoTrackMap& operator=(const RemoteVideoTrackMap&) = delete;

  bool setupRemoteVideo(const Key& key, void* view);
  // The renderer's answer, or 0 without a renderer (the mode is kept).
  int setRemoteRenderMode(const Key& key, int mode);
  void attachRenderer(uint32_t uid, uint32_t sub_id, const qovix_refptr<IRemoteVideoTrack>& track,
                      const qovix_refptr<IVideoRenderer>& renderer);
  void addTrack(uint32_t uid, const qovix_refptr<IRemoteVideoTrack>& track);
  void removeTrack(uint32_t uid, const qovix_refptr<IRemoteVideoTrack>& track);
  // Removes the user's tracks and hands them over (none: empty).
  std::vector<qovix_refptr<IRemoteVideoTrack>> takeUserTracks(uint32_t uid);
  // Drops the renderers under the user's canvases; canvases and tracks stay.
  void removeUser(uint32_t uid);
  void getRemoteVideoStats(uint32_t uid, RemoteVideoTrackStats* stats);
  int addEncodedImageReceiver(IVideoEncodedImageReceiver* receiver);
  int removeEncodedImageReceiver(IVideoEncodedImageReceiver* receiver);
  // Drops canvases and renderers; the tracks stay.
  void clear();

  // For the proxy's diagnostics and tests.
  bool hasCanvas(const Key& key);
  bool hasRenderer(const Key& key);
  size_t trackCount(uint32_t uid);

 private:
  struct Canvas {
    void* view = nullptr;
    int32_t renderMode = 0;
  };
  struct ByIdentity {
    bool operator()(const qovix_refptr<IRemoteVideoTrack>& a,
                    const qovix_refptr<IRemoteVideoTrack>& b) const {
      return a.get() < b.get();
    }
  };
  using TrackSet = std::set<qovix_refptr<IRemoteVideoTrack>, ByIdentity>;

  // Every track of every user once, with references.
  std::vector<qovix_refptr<IRemoteVideoTrack>> allTracks();

  ViewResolver resolver_;
  commons::Mutex mutex_;
  std::map<Key, Canvas> canvases_ GUARDED_BY(mutex_);
  std::map<Key, qovix_refptr<IVideoRenderer>> renderers_ GUARDED_BY(mutex_);
  std::map<uint32_t, TrackSet> tracks_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_REMOTE_VIDEO_TRACK_MAP_H_
