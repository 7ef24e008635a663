#include "media_engine2/webrtc/rtc_base/socket_server.h"

namespace rtc {

EventSocketServer::EventSocketServer()
    : event_(/*manual_reset=*/false, /*initially_signaled=*/false) {}

EventSocketServer::~EventSocketServer() = default;

Socket* EventSocketServer::CreateSocket(int /*family*/, int /*type*/) { return nullptr; }

Socket* EventSocketServer::CreateAsyncSocket(int /*family*/, int /*type*/) { return nullptr; }

bool EventSocketServer::Wait(int cms, bool /*process_io*/) {
  event_.Wait(cms == kForever ? Event::kForever : cms);
  return true;
}

void EventSocketServer::WakeUp() { event_.Set(); }

}  // namespace rtc
