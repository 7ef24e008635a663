#ifndef TESTING_RUNTIME_ENGINE_LOOP_H_
#define TESTING_RUNTIME_ENGINE_LOOP_H_

// A network engine whose loop runs on the test thread itself, for objects
// tested without a worker (sockets, TCP clients): the test drives the loop
// until what it waits for has happened.
//
//   EngineLoop loop;
//   UdpServer server(&loop.engine, [&](...) { got = true; loop.notify(); ... });
//   ASSERT_TRUE(loop.runUntil([&] { return got; }));

#include <memory>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

class EngineLoop {
 public:
  EngineLoop() : engine(false) {}

  // Runs the loop until `done` holds or kWaitLimit passed; done()'s last
  // value. Callbacks call notify() so that `done` is checked again.
  template <typename Done>
  bool runUntil(Done done) {
    bool timed_out = false;
    commons::IoTimerPtr guard = engine.createTimer(
        [&](commons::IoTimer*) {
          timed_out = true;
          engine.breakLoop();
        },
        kWaitLimit.count(), false);
    guard->start(kWaitLimit.count());
    while (!done() && !timed_out) engine.run();
    return done();
  }
  // Leaves the loop so that runUntil() looks at its condition again.
  void notify() { engine.breakLoop(); }

  commons::NetworkEngine engine;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_ENGINE_LOOP_H_
