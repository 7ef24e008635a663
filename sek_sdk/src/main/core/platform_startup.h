#ifndef SEK_SDK_SRC_MAIN_CORE_PLATFORM_STARTUP_H_
#define SEK_SDK_SRC_MAIN_CORE_PLATFORM_STARTUP_H_

// What starting an engine or a kit needs beyond the service: the makers of
// the parts that sit above the service (the engine's media players, screen
// capture, statistics), a media source for the players, and on a desktop
// the folders the SDK keeps its files in. The product library registers its
// start-up when it is loaded, so a program that links only the library needs
// no call of its own; a program built from the static libraries registers
// one or installs the makers itself.
//
//   setPlatformStartup([] { installSdkMakers(); ... });   // at load
//   runPlatformStartup();   // the engine's and each kit's initialize
//
// Any thread that is not one of the SDK's workers.

#include <functional>

namespace qovix {
namespace rtc {

// Replaces the registered start-up (empty: none).
void setPlatformStartup(std::function<void()> startup);
// Runs the registered start-up the first time it is called in the process;
// later calls, and calls while none is registered, do nothing.
void runPlatformStartup();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_PLATFORM_STARTUP_H_
