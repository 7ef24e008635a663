#include "sek_sdk/src/engine_adapter/base/media_engine_manager.h"

#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {

namespace {

std::shared_ptr<MediaEngineManager> makeStandIn() { return std::make_shared<MediaEngineManager>(); }

commons::MakerSlot<std::shared_ptr<MediaEngineManager>()>& managerMakers() {
  static commons::MakerSlot<std::shared_ptr<MediaEngineManager>()> slot(&makeStandIn);
  return slot;
}

}  // namespace

int MediaEngineManager::initialize(const MediaEngineConfig& config) {
  // The stand-in runs no engine: undoing an earlier start is forgetting it.
  initialized_ = false;
  engine_type_ = config.engineType;
  effective_engine_type_ = config.enableAudioProcessing ? config.engineType : 1;
  initialized_ = true;
  return 0;
}

void MediaEngineManager::uninitialize() { initialized_ = false; }

std::shared_ptr<AudioStateHandle> MediaEngineManager::audioState() { return nullptr; }

void setMediaEngineManagerMaker(MediaEngineManagerMaker maker) {
  managerMakers().install(std::move(maker));
}

std::shared_ptr<MediaEngineManager> makeMediaEngineManager() { return managerMakers().make(); }

}  // namespace rtc
}  // namespace qovix
