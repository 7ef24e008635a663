// Arbitrary text handed to an initialised engine's setParameters (and, when
// it is a JSON object, read back through getParameters into a small and a
// large buffer) and setVideoOptionsJson: nothing may crash, an answer never
// runs past its buffer or comes back unterminated, and video options read
// from the text are written back as text that reads to the same options.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/main/engine/video_options_json.h"

namespace {

class QuietHandler : public qovix::rtc::IRtcEngineEventHandler {};

// One engine for the whole run, kept to the end (the static pointer keeps it
// reachable); its logs go to a private folder.
qovix::rtc::RtcEngine* engine() {
  static qovix::rtc::RtcEngine* made = [] {
    char folder[] = "/tmp/qovix_engine_parameters_XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    auto provider = std::make_shared<qovix::platform::LinuxContextProvider>();
    provider->setFolders(folder, folder, "");
    qovix::platform::setContextProvider(provider);
    static QuietHandler handler;
    qovix::rtc::RtcEngineContextEx context;
    context.eventHandler = &handler;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    qovix::rtc::RtcEngine* engine = qovix::rtc::createQovixRtcEngine();
    if (engine == nullptr || engine->initializeEx(context) != 0) abort();
    return engine;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  engine()->setParameters(text.c_str());
  char small[8];
  memset(small, 'x', sizeof(small));
  if (engine()->getParameters(text.c_str(), small, sizeof(small)) == 0 &&
      memchr(small, '\0', sizeof(small)) == nullptr) {
    abort();
  }
  char large[4096];
  if (engine()->getParameters(text.c_str(), large, sizeof(large)) == 0 &&
      memchr(large, '\0', sizeof(large)) == nullptr) {
    abort();
  }
  engine()->setVideoOptionsJson(text.c_str());
  qovix::rtc::VideoOptions options;
  qovix::rtc::readVideoOptionsJson(text.c_str(), &options);
  const std::string written = qovix::rtc::writeVideoOptionsJson(options);
  qovix::rtc::VideoOptions again;
  qovix::rtc::readVideoOptionsJson(written.c_str(), &again);
  if (qovix::rtc::writeVideoOptionsJson(again) != written) abort();
  return 0;
}
