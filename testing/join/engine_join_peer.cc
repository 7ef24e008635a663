// The second client of the engine join test, in a process of its own: an
// engine on the public facade only, joining the parent's stand-ins.
//
//   engine_join_peer --folder DIR --uid 1002 --expect-joined 1001
//                    [--expect-offline 1003] [--ready-fd 3] [--secret KEY]
//                    [--token TOKEN] [--crash-after-join] <stand-in arguments>
//
// It joins as a broadcaster (with TOKEN, its media encrypted with KEY,
// when given),
// waits for its join success, the connected state and every user of
// --expect-joined, writes one byte to the ready descriptor (when given),
// then waits for SIGUSR1 (the parent's "leave now"); then it checks that
// every user of --expect-offline has come and gone, leaves and releases
// the engine. Every event line goes to standard output; the exit code is 0
// only when all of it happened. With --crash-after-join it crashes in its
// own code once joined, after the remote configuration turned crash
// records on, as an application that crashes during a call.

#include <signal.h>

#include "sek_sdk/src/utils/thread/crash_handler.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"

int main(int argc, char** argv) {
  // Blocked before any thread starts, so that an early signal waits for the
  // peer's own wait.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // What the shared library does when it is loaded (this program links the
  // SDK's archives).
  qovix::commons::crashHandlerLoadHook();
  const int result = qovix::testing::runEnginePeer(argc, argv);
  spdlog::shutdown();
  return result;
}
