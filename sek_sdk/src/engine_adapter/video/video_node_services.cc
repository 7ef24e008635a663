#include "sek_sdk/src/engine_adapter/video/video_node_services.h"

#include <mutex>

namespace qovix {
namespace rtc {

namespace {

std::mutex& servicesMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<IVideoNodeStatsRegistry>& statsRegistry() {
  static std::shared_ptr<IVideoNodeStatsRegistry> registry;
  return registry;
}
std::shared_ptr<IFirstFrameEvents>& firstFrames() {
  static std::shared_ptr<IFirstFrameEvents> events;
  return events;
}

}  // namespace

void setVideoNodeStatsRegistry(std::shared_ptr<IVideoNodeStatsRegistry> registry) {
  std::lock_guard<std::mutex> lock(servicesMutex());
  statsRegistry() = std::move(registry);
}

std::shared_ptr<IVideoNodeStatsRegistry> videoNodeStatsRegistry() {
  std::lock_guard<std::mutex> lock(servicesMutex());
  return statsRegistry();
}

void setFirstFrameEvents(std::shared_ptr<IFirstFrameEvents> events) {
  std::lock_guard<std::mutex> lock(servicesMutex());
  firstFrames() = std::move(events);
}

std::shared_ptr<IFirstFrameEvents> firstFrameEvents() {
  std::lock_guard<std::mutex> lock(servicesMutex());
  return firstFrames();
}

}  // namespace rtc
}  // namespace qovix
