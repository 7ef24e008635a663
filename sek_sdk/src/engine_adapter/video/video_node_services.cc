#include "sek_sdk/src/engine_adapter/video/video_node_services.h"

#include <utility>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

namespace {

// Constant-initialised, so usable from any static initialiser.
commons::Mutex g_services_mutex;
std::shared_ptr<IVideoNodeStatsRegistry> g_stats_registry GUARDED_BY(g_services_mutex);
std::shared_ptr<IFirstFrameEvents> g_first_frames GUARDED_BY(g_services_mutex);

}  // namespace

void setVideoNodeStatsRegistry(std::shared_ptr<IVideoNodeStatsRegistry> registry) {
  // The replaced one goes after the lock.
  commons::MutexLock lock(&g_services_mutex);
  std::swap(g_stats_registry, registry);
}

std::shared_ptr<IVideoNodeStatsRegistry> videoNodeStatsRegistry() {
  commons::MutexLock lock(&g_services_mutex);
  return g_stats_registry;
}

void setFirstFrameEvents(std::shared_ptr<IFirstFrameEvents> events) {
  commons::MutexLock lock(&g_services_mutex);
  std::swap(g_first_frames, events);
}

std::shared_ptr<IFirstFrameEvents> firstFrameEvents() {
  commons::MutexLock lock(&g_services_mutex);
  return g_first_frames;
}

}  // namespace rtc
}  // namespace qovix
