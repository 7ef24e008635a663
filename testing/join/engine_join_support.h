#ifndef TESTING_JOIN_ENGINE_JOIN_SUPPORT_H_
#define TESTING_JOIN_ENGINE_JOIN_SUPPORT_H_

// What the engine join test, its peer program and the demo share: a handler
// that records the engine's events as lines, and the road by which a child
// process finds the parent's server stand-ins (their ports and test CA
// handed over as arguments, then installed as deployment settings exactly
// as JoinStandIns::start() installs them).
//
//   EngineEventRecorder handler;
//   context.eventHandler = &handler;
//   ...
//   ASSERT_TRUE(handler.waitForLine("userJoined 1002"));
//
//   std::vector<std::string> argv = {peer_path};
//   appendStandInArguments(servers, ca_file, &argv);   // parent
//   installStandInSettings(argc, argv);                // child

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"

namespace qovix {
namespace platform {
class LinuxContextProvider;
}  // namespace platform
namespace testing {

class JoinStandIns;

// Lines: "join <channel> <uid>", "state <state> <reason>", "userJoined
// <uid>", "userOffline <uid> <reason>", "leave", "api <name> <code>", "role
// <old> <new>", "error <code>", "event <id> <size>" (packed records,
// declined unless `accept_records`).
// Events arrive on the callback worker; waits run on any other thread.
class EngineEventRecorder : public rtc::IRtcEngineEventHandler {
 public:
  explicit EngineEventRecorder(bool accept_records = false) : accept_records_(accept_records) {}

  bool onEvent(int event_id, const std::string* record) override;
  void onJoinChannelSuccessUid(const char* channel, uint32_t uid, int elapsed) override;
  void onRejoinChannelSuccessUid(const char* channel, uint32_t uid, int elapsed) override;
  void onConnectionStateChanged(int state, int reason) override;
  void onLeaveChannel(const rtc::EventStatistics& stats) override;
  void onUserJoinedUid(uint32_t uid, int elapsed) override;
  void onUserOfflineUid(uint32_t uid, int reason) override;
  void onApiCallResult(int code, const char* api, const char* result) override;
  void onClientRoleChanged(int old_role, int new_role) override;
  void onError(int code, const char* message) override;

  // Waits at most `limit` for a line equal to `line`.
  bool waitForLine(const std::string& line,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits at most `limit` until `line` was heard `n` times.
  bool waitUntilCount(const std::string& line, size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<std::string> lines() const;
  size_t count(const std::string& line) const;
  void clear();
  // Called with each line on the thread that heard it, before any wait
  // sees the line.
  void setLineHook(std::function<void(const std::string&)> hook);

 private:
  void add(const std::string& line);

  const bool accept_records_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> hook_;
};

// A pipe on which a child tells its parent it has seen what it expects:
// the parent passes writer() to the child as descriptor 3 (--ready-fd 3)
// and waits for the child's line.
class ReadyPipe {
 public:
  ReadyPipe();
  ~ReadyPipe();
  ReadyPipe(const ReadyPipe&) = delete;
  ReadyPipe& operator=(const ReadyPipe&) = delete;

  int writer() const { return fds_[1]; }
  // The parent's side once the child started: closes its copy of the
  // writer, so that a child gone without a word ends the wait.
  void closeWriter();
  // Waits at most `limit` for the child's line; false on time-out or when
  // the child closed the pipe without writing.
  bool wait(std::chrono::milliseconds limit);

 private:
  int fds_[2] = {-1, -1};
};

// The process's context provider over one folder (configuration, data and
// logs), for as long as it lives.
class ProviderScope {
 public:
  explicit ProviderScope(const std::string& folder);
  ~ProviderScope();
  ProviderScope(const ProviderScope&) = delete;
  ProviderScope& operator=(const ProviderScope&) = delete;

 private:
  std::shared_ptr<platform::LinuxContextProvider> provider_;
};

// A 32-character app id, as the engine requires.
constexpr char kEngineAppId[] = "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6";
// The channel of the engine joins.
constexpr char kEngineChannel[] = "m1b-room";

// The initialisation of a live broadcasting engine with audio that tells
// `handler` its events.
rtc::RtcEngineContextEx engineContextFor(rtc::IRtcEngineEventHandler* handler,
                                         const char* app_id = kEngineAppId);

// Adds "--ap-port N --ap-tls-port N --gw-port N --gw-tls-port N --ca FILE"
// for the running `servers`, writing their CA to `ca_file`. False when the
// file cannot be written.
bool appendStandInArguments(JoinStandIns& servers, const std::string& ca_file,
                            std::vector<std::string>* argv);
// The child's side: installs deployment settings that lead to the parent's
// stand-ins; false when an argument is missing or the CA cannot be read.
bool installStandInSettings(int argc, char** argv);
// The second client of the engine joins (see engine_join_peer.cc for the
// arguments); SIGUSR1 must be blocked in every thread before it is called.
// 0 when everything expected happened.
int runEnginePeer(int argc, char** argv);
// The value after `name` in argv, or "".
std::string argumentValue(int argc, char** argv, const std::string& name);
// Waits (at most half a minute) until the remote configuration of the
// process's service holds `value` for `key` in group A of the TDS plan
// `plan`; false without a service or on time-out.
bool waitForRemoteConfig(const std::string& plan, const std::string& key, const std::string& value);
// Whether `name` is one of the arguments.
bool hasArgument(int argc, char** argv, const std::string& name);

// The Java join program (examples/java) of a build folder, as its
// java/java_join.txt names it.
struct JavaJoinProgram {
  std::string java;
  std::string classPath;
  std::string library;
  // The sanitizer runtime the JVM must load before the library; empty in
  // builds without AddressSanitizer.
  std::string preload;
  // The JDK's signal-chaining library, preloaded so that the VM's fault
  // handlers stay first beside the library's crash handlers.
  std::string signals;
};
// False when the file is missing or lacks a line.
bool readJavaJoinProgram(const std::string& build_dir, JavaJoinProgram* out);
// What a child joins with beside its uid: the join's token and the media
// master key ("aes-128-gcm"); empty texts are not passed on.
struct ChildSecrets {
  std::string token;
  std::string masterKey;
};
// The start of a command that runs `main_class` of the class path in a
// `java` process (with -Xcheck:jni) that may load the product library: its
// arguments follow.
std::vector<std::string> javaCommand(const JavaJoinProgram& program, const std::string& main_class);
// The command that runs the Java program (with -Xcheck:jni) as `uid` with
// folder `folder`, led to the running `servers` by the connection
// parameters and trusting their CA (written to `ca_file`): it waits for
// the users of `expect_joined`, writes its ready byte to descriptor 3,
// waits for the users of `expect_offline` to go, then leaves.
std::vector<std::string> javaJoinCommand(const JavaJoinProgram& program,
                                         const JoinStandIns& servers, const std::string& ca_file,
                                         const std::string& folder, uint32_t uid,
                                         const std::string& expect_joined,
                                         const std::string& expect_offline,
                                         const ChildSecrets& secrets = ChildSecrets());

// What runThreeWayJoin() saw.
struct ThreeWayJoin {
  // Every step happened and both children exited 0.
  bool ok = false;
  // The first step that did not happen, or "".
  std::string failure;
  std::string peerOutput;
  std::string javaOutput;
  std::string javaErrors;
};
// With an engine already in kEngineChannel as 1001 (its events heard by
// `handler`): starts `peer_command` (engine_join_peer's arguments follow)
// as 1002, then the Java program as 1003; once all three have seen each
// other the peer leaves, then Java, and `handler` must hear both go.
// `folder` holds the children's folders ("peer", "java") and the CA file;
// both children join with `secrets`.
ThreeWayJoin runThreeWayJoin(JoinStandIns& servers, EngineEventRecorder& handler,
                             const std::vector<std::string>& peer_command,
                             const JavaJoinProgram& java, const std::string& folder,
                             const ChildSecrets& secrets = ChildSecrets());

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_ENGINE_JOIN_SUPPORT_H_
