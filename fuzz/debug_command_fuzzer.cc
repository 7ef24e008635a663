// Feeds arbitrary text as the command JSON of "rtc.debug.command" to the
// diagnostics uploader with debugging on, so that every handler's parameter
// checks run on it, and to the crash-dump path check of "collect.dump",
// which may only ever accept a dump file directly in the log folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/miscellaneous/diag_uploader.h"

namespace {

using qovix::rtc::DiagCommand;
using qovix::rtc::DiagUploadRequest;

class DroppingQueue : public qovix::rtc::IDiagUploadQueue {
 public:
  void EnqueueFiles(const std::string&, const DiagUploadRequest& request,
                    const std::vector<std::string>& files) override {
    // Files to be deleted after the upload are only ever a resolved dump,
    // and the log folder here does not exist.
    if (request.deleteSources && !files.empty()) std::abort();
  }
  void EnqueueText(const std::string&, const DiagUploadRequest&, const std::string&) override {}
  void EnqueueFile(const std::string&, const DiagUploadRequest& request,
                   const std::string&) override {
    if (request.deleteSources) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DiagCommand command;
  if (!qovix::rtc::parseDiagCommand(text, &command)) return 0;
  std::vector<std::function<void()>> timers;
  qovix::rtc::DiagUploaderEnv env;
  env.nowMs = [] { return int64_t{0}; };
  env.audioDumpAllowed = [] { return true; };
  env.startAudioDump = [](const std::string&, int64_t) { return 0; };
  env.stopAudioDump = [](const std::string& location) {
    return std::vector<std::string>{location};
  };
  env.startTimer = [&timers](int64_t, std::function<void()> fire) {
    timers.push_back(std::move(fire));
    return std::make_shared<int>(0);
  };
  env.logFolder = [] { return std::string("/nonexistent"); };
  env.queue = std::make_shared<DroppingQueue>();
  qovix::rtc::DiagUploader uploader(env);
  uploader.OnDebugEnabled(true);
  uploader.DispatchDebugCommand(command);
  uploader.ForwardDebugCommand(command);
  for (auto& fire : timers) fire();
  auto dump = command.parameters.find("dump_file");
  if (dump != command.parameters.end()) {
    std::string resolved =
        qovix::rtc::DiagUploader::ResolveDumpFile("/tmp", command.uuid, dump->second);
    if (!resolved.empty() && resolved != "/tmp/" + command.uuid + ".dmp") std::abort();
  }
  return 0;
}
