// Registered when libQovixStreamingKit loads and run by the first engine or
// kit that starts: the folders of a desktop program that set none, the
// makers above the service, and a media source for the players where the
// platform installed none. Java's start-up (JNI_OnLoad and the Java
// objects' init) installs its own pieces first, so on Android this only
// adds what Java did not.

#include <string>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"
#include "sek_sdk/src/main/core/platform_startup.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

void startProduct() {
  const std::string missing = platform::useDefaultLinuxFoldersIfUnset();
  if (!missing.empty()) {
    commons::logStartFailure(
        "[startup]: no folders for the SDK's files: %s; set them with setQovixSdkFolders()",
        missing.c_str());
  }
  // Never undone: engines and kits of the process come and go over them.
  installSdkMakers();
  if (!mediaNodeMakers().mediaPlayerSource) MediaPlayerSourceFfmpeg::install();
}

[[maybe_unused]] const bool kRegistered = [] {
  setPlatformStartup(&startProduct);
  return true;
}();

}  // namespace
}  // namespace rtc
}  // namespace qovix
