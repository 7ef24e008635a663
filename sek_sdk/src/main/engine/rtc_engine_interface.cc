#include "sek_sdk/src/main/engine/rtc_engine_interface.h"

#include <atomic>

namespace qovix {
namespace rtc {

namespace {
std::atomic<RtcEngineMaker> g_maker{nullptr};
}  // namespace

RtcEngineMaker setRtcEngineMaker(RtcEngineMaker maker) { return g_maker.exchange(maker); }

RtcEngine* createQovixRtcEngine() {
  RtcEngineMaker maker = g_maker.load();
  return maker == nullptr ? nullptr : maker();
}

}  // namespace rtc
}  // namespace qovix
