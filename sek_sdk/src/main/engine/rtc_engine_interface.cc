#include "sek_sdk/src/main/engine/rtc_engine_interface.h"

#include <atomic>

#include "sek_sdk/src/main/engine/rtc_engine_impl.h"

namespace qovix {
namespace rtc {

namespace {
// The real engine unless a test puts its own maker in the slot.
std::atomic<RtcEngineMaker> g_maker{&makeRtcEngine};
}  // namespace

RtcEngineMaker setRtcEngineMaker(RtcEngineMaker maker) { return g_maker.exchange(maker); }

RtcEngine* createQovixRtcEngine() {
  RtcEngineMaker maker = g_maker.load();
  return maker == nullptr ? nullptr : maker();
}

}  // namespace rtc
}  // namespace qovix

extern "C" QOVIX_EXPORT qovix::rtc::RtcEngine* createQovixRtcEngine() {
  return qovix::rtc::createQovixRtcEngine();
}
