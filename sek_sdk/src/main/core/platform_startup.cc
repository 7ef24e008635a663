#include "sek_sdk/src/main/core/platform_startup.h"

#include <mutex>
#include <utility>

namespace qovix {
namespace rtc {
namespace {

std::mutex g_mutex;
std::function<void()>& registered() {
  static auto* startup = new std::function<void()>();  // read until exit
  return *startup;
}
bool g_ran = false;

}  // namespace

void setPlatformStartup(std::function<void()> startup) {
  std::lock_guard<std::mutex> lock(g_mutex);
  registered() = std::move(startup);
}

void runPlatformStartup() {
  // A second caller waits until the first one's start-up is done.
  static std::mutex running;
  std::lock_guard<std::mutex> run(running);
  std::function<void()> startup;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ran || !registered()) return;
    g_ran = true;
    startup = registered();
  }
  // Outside the registration's lock: the start-up installs makers, which
  // take their own.
  startup();
}

}  // namespace rtc
}  // namespace qovix
