#include "sek_sdk/src/main/core/platform_startup.h"

#include <utility>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {
namespace {

// All three are constant-initialised: the product library registers its
// start-up from a static initialiser of another file.
commons::Mutex g_mutex;
// Made at the first registration and never destroyed: read until exit.
std::function<void()>* g_registered GUARDED_BY(g_mutex) = nullptr;
bool g_ran GUARDED_BY(g_mutex) = false;

}  // namespace

void setPlatformStartup(std::function<void()> startup) {
  commons::MutexLock lock(&g_mutex);
  if (g_registered == nullptr) g_registered = new std::function<void()>();
  *g_registered = std::move(startup);
}

void runPlatformStartup() {
  // A second caller waits until the first one's start-up is done.
  static commons::Mutex running;
  commons::MutexLock run(&running);
  std::function<void()> startup;
  {
    commons::MutexLock lock(&g_mutex);
    if (g_ran || g_registered == nullptr || !*g_registered) return;
    g_ran = true;
    startup = *g_registered;
  }
  // Outside the registration's lock: the start-up installs makers, which
  // take their own.
  startup();
}

}  // namespace rtc
}  // namespace qovix
