#include "testing/join/engine_join_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "testing/join/join_fixture.h"
#include "testing/peer_process/peer_process.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

std::vector<std::string> listOf(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

bool expect(EngineEventRecorder& handler, const std::string& line) {
  if (handler.waitForLine(line, std::chrono::seconds(30))) return true;
  printf("missing: %s\n", line.c_str());
  return false;
}

// Waits (at most a minute) for the parent's SIGUSR1, blocked since start.
bool waitForLeaveSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  timespec limit = {60, 0};
  return sigtimedwait(&set, nullptr, &limit) == SIGUSR1;
}

// A fault in this program's own code: a write to a page that allows none.
[[noreturn]] void crashHere() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
  abort();
}

}  // namespace

ProviderScope::ProviderScope(const std::string& folder) {
  provider_ = std::make_shared<platform::LinuxContextProvider>();
  provider_->setFolders(folder, folder, "");
  platform::setContextProvider(provider_);
}

ProviderScope::~ProviderScope() { platform::setContextProvider(nullptr); }

// EngineEventRecorder.

bool EngineEventRecorder::onEvent(int event_id, const std::string* record) {
  add("event " + std::to_string(event_id) + " " +
      std::to_string(record != nullptr ? record->size() : 0));
  return accept_records_;
}

void EngineEventRecorder::onJoinChannelSuccessUid(const char* channel, uint32_t uid, int) {
  add(std::string("join ") + (channel != nullptr ? channel : "") + " " + std::to_string(uid));
}

void EngineEventRecorder::onRejoinChannelSuccessUid(const char* channel, uint32_t uid, int) {
  add(std::string("rejoin ") + (channel != nullptr ? channel : "") + " " + std::to_string(uid));
}

void EngineEventRecorder::onConnectionStateChanged(int state, int reason) {
  add("state " + std::to_string(state) + " " + std::to_string(reason));
}

void EngineEventRecorder::onLeaveChannel(const rtc::EventStatistics&) { add("leave"); }

void EngineEventRecorder::onUserJoinedUid(uint32_t uid, int) {
  add("userJoined " + std::to_string(uid));
}

void EngineEventRecorder::onUserOfflineUid(uint32_t uid, int reason) {
  add("userOffline " + std::to_string(uid) + " " + std::to_string(reason));
}

void EngineEventRecorder::onApiCallResult(int code, const char* api, const char*) {
  add(std::string("api ") + (api != nullptr ? api : "") + " " + std::to_string(code));
}

void EngineEventRecorder::onClientRoleChanged(int old_role, int new_role) {
  add("role " + std::to_string(old_role) + " " + std::to_string(new_role));
}

void EngineEventRecorder::onError(int code, const char*) { add("error " + std::to_string(code)); }

void EngineEventRecorder::add(const std::string& line) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = hook_;
  }
  // Before the line is seen: a hook that times it must not stamp it after a
  // waiter went on (a loaded machine can hold this thread between the two).
  if (hook) hook(line);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  changed_.notify_all();
}

void EngineEventRecorder::setLineHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

bool EngineEventRecorder::waitUntilCount(const std::string& line, size_t n,
                                         std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line)) >= n;
  });
}

bool EngineEventRecorder::waitForLine(const std::string& line, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    for (const std::string& heard : lines_) {
      if (heard == line) return true;
    }
    return false;
  });
}

std::vector<std::string> EngineEventRecorder::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

size_t EngineEventRecorder::count(const std::string& line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t found = 0;
  for (const std::string& heard : lines_) found += heard == line ? 1 : 0;
  return found;
}

void EngineEventRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

// ReadyPipe.

ReadyPipe::ReadyPipe() {
  if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

ReadyPipe::~ReadyPipe() {
  closeWriter();
  if (fds_[0] >= 0) close(fds_[0]);
}

void ReadyPipe::closeWriter() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

bool ReadyPipe::wait(std::chrono::milliseconds limit) {
  if (fds_[0] < 0) return false;
  pollfd entry = {fds_[0], POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte = 0;
  return read(fds_[0], &byte, 1) == 1;
}

// The stand-ins' road into a child process.

bool appendStandInArguments(JoinStandIns& servers, const std::string& ca_file,
                            std::vector<std::string>* argv) {
  std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
  out << testPki().ca_pem;
  out.close();
  if (!out) return false;
  const StandInPorts ports = servers.ports();
  argv->insert(argv->end(),
               {"--ap-port", std::to_string(ports.ap), "--ap-tls-port", std::to_string(ports.apTls),
                "--gw-port", std::to_string(ports.gateway), "--gw-tls-port",
                std::to_string(ports.gatewayTls), "--transport-port",
                std::to_string(ports.transport), "--ca", ca_file});
  return true;
}

std::string argumentValue(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (name == argv[i]) return argv[i + 1];
  }
  return "";
}

bool waitForRemoteConfig(const std::string& plan, const std::string& key,
                         const std::string& value) {
  base::QovixService* service = base::QovixService::getInstance();
  rtc::IConfigService* config = service != nullptr ? service->getConfigService() : nullptr;
  if (config == nullptr) return false;
  std::mutex mutex;
  std::condition_variable changed;
  bool seen = false;
  auto check = [&] {
    const bool now_seen = config->getTdsValue(plan, 0, key) == value;
    std::lock_guard<std::mutex> lock(mutex);
    seen = seen || now_seen;
    changed.notify_all();
  };
  const uint64_t observer = config->registerObserver(check);
  check();
  bool ready = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    ready = changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen; });
  }
  config->unregisterObserver(observer);
  return ready;
}

bool hasArgument(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    if (name == argv[i]) return true;
  }
  return false;
}

bool installStandInSettings(int argc, char** argv) {
  StandInPorts ports;
  const std::pair<const char*, uint16_t*> fields[] = {{"--ap-port", &ports.ap},
                                                      {"--ap-tls-port", &ports.apTls},
                                                      {"--gw-port", &ports.gateway},
                                                      {"--gw-tls-port", &ports.gatewayTls},
                                                      {"--transport-port", &ports.transport}};
  for (const auto& field : fields) {
    const long value = strtol(argumentValue(argc, argv, field.first).c_str(), nullptr, 10);
    if (value <= 0 || value > 65535) return false;
    *field.second = static_cast<uint16_t>(value);
  }
  std::ifstream in(argumentValue(argc, argv, "--ca"), std::ios::binary);
  std::stringstream ca;
  ca << in.rdbuf();
  if (!in || ca.str().empty()) return false;
  commons::DeploymentSettings::install(
      standInSettings(commons::DeploymentSettings::current(), ports, ca.str()));
  return true;
}

// The peer.

int runEnginePeer(int argc, char** argv) {
  const std::string folder = argumentValue(argc, argv, "--folder");
  const uint32_t uid =
      static_cast<uint32_t>(strtoul(argumentValue(argc, argv, "--uid").c_str(), nullptr, 10));
  if (folder.empty() || uid == 0 || !installStandInSettings(argc, argv)) {
    printf("bad arguments\n");
    return 2;
  }
  mkdir(folder.c_str(), 0700);
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder, folder, "");
  platform::setContextProvider(provider);

  EngineEventRecorder handler;
  handler.setLineHook([](const std::string& line) {
    printf("event: %s\n", line.c_str());
    fflush(stdout);
  });
  rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
  if (engine == nullptr) return 3;
  rtc::RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = kEngineAppId;
  context.channelProfile = 1;
  context.enableAudio = true;
  bool ok = engine->initializeEx(context) == 0;
  // The media master key the parent encrypts with, when it gives one.
  const std::string secret = argumentValue(argc, argv, "--secret");
  if (ok && !secret.empty()) {
    ok = engine->setEncryptionMode("aes-128-gcm") == 0 &&
         engine->setEncryptionSecret(secret.c_str()) == 0;
  }
  const std::string token = argumentValue(argc, argv, "--token");
  ok = ok && engine->setClientRole(1) == 0;
  ok = ok &&
       engine->joinChannel(token.empty() ? nullptr : token.c_str(), kEngineChannel, "", uid) == 0;
  ok = ok && expect(handler, std::string("join ") + kEngineChannel + " " + std::to_string(uid));
  ok = ok && expect(handler, "state 3 1");
  for (const std::string& user : listOf(argumentValue(argc, argv, "--expect-joined"))) {
    ok = ok && expect(handler, "userJoined " + user);
  }
  if (ok && hasArgument(argc, argv, "--crash-after-join")) {
    if (!waitForRemoteConfig("tag.dump_policy", "rtc.enable_xdump", "true")) {
      printf("crash records never turned on\n");
      return 4;
    }
    printf("crashing\n");
    fflush(stdout);
    crashHere();
  }
  const int ready_fd = atoi(argumentValue(argc, argv, "--ready-fd").c_str());
  if (ok && ready_fd > 2) {
    // Tells the parent that every expected user is here.
    ok = write(ready_fd, "r", 1) == 1;
    close(ready_fd);
  }
  if (ok && !waitForLeaveSignal()) {
    printf("no leave signal\n");
    ok = false;
  }
  for (const std::string& user : listOf(argumentValue(argc, argv, "--expect-offline"))) {
    ok = ok && expect(handler, "userJoined " + user) &&
         expect(handler, "userOffline " + user + " 0");
  }
  if (engine->leaveChannel() != 0) ok = false;
  ok = expect(handler, "leave") && ok;
  engine->release(true);
  platform::setContextProvider(nullptr);
  printf("%s\n", ok ? "peer done" : "peer failed");
  return ok ? 0 : 1;
}

// The Java program.

bool readJavaJoinProgram(const std::string& build_dir, JavaJoinProgram* out) {
  std::ifstream in(build_dir + "/java/java_join.txt");
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    const std::pair<const char*, std::string*> fields[] = {{"java", &out->java},
                                                           {"classpath", &out->classPath},
                                                           {"library", &out->library},
                                                           {"preload", &out->preload},
                                                           {"signals", &out->signals}};
    for (const auto& field : fields) {
      if (key == field.first) {
        *field.second = value;
        ++found;
      }
    }
  }
  return found == 5 && !out->java.empty() && !out->classPath.empty() && !out->library.empty() &&
         !out->signals.empty();
}

std::vector<std::string> javaCommand(const JavaJoinProgram& program,
                                     const std::string& main_class) {
  std::vector<std::string> argv = {"env"};
  if (program.preload.empty()) {
    argv.push_back("LD_PRELOAD=" + program.signals);
  } else {
    // The JVM is no sanitizer build: the runtime comes first, the VM keeps
    // its own fault handlers (it takes SIGSEGV on purpose), and the VM's
    // own never-freed memory is no leak of ours.
    argv.insert(argv.end(), {"LD_PRELOAD=" + program.preload + ":" + program.signals,
                             "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:"
                             "detect_stack_use_after_return=0:use_sigaltstack=0"});
  }
  argv.insert(argv.end(), {program.java, "-Xcheck:jni", "-Xmx128m", "-XX:+UseSerialGC", "-cp",
                           program.classPath, main_class});
  return argv;
}

std::vector<std::string> javaJoinCommand(const JavaJoinProgram& program,
                                         const JoinStandIns& servers, const std::string& ca_file,
                                         const std::string& folder, uint32_t uid,
                                         const std::string& expect_joined,
                                         const std::string& expect_offline,
                                         const ChildSecrets& secrets) {
  std::vector<std::string> argv = javaCommand(program, "JoinDemo");
  argv.insert(argv.end(), {"--library",
                           program.library,
                           "--folder",
                           folder,
                           "--uid",
                           std::to_string(uid),
                           "--channel",
                           kEngineChannel,
                           "--parameters",
                           servers.connectionParameters(),
                           "--ca",
                           ca_file,
                           "--server-name",
                           TestPki::kHostName,
                           "--expect-joined",
                           expect_joined,
                           "--expect-offline",
                           expect_offline,
                           "--ready-fd",
                           "3"});
  if (!secrets.token.empty()) argv.insert(argv.end(), {"--token", secrets.token});
  if (!secrets.masterKey.empty()) argv.insert(argv.end(), {"--secret", secrets.masterKey});
  return argv;
}

ThreeWayJoin runThreeWayJoin(JoinStandIns& servers, EngineEventRecorder& handler,
                             const std::vector<std::string>& peer_command,
                             const JavaJoinProgram& java, const std::string& folder,
                             const ChildSecrets& secrets) {
  ThreeWayJoin result;
  // A child's events include its process start, which a loaded machine
  // (sanitizer builds, a JVM) stretches well past a join's own time.
  constexpr std::chrono::seconds kChildLimit(60);
  const std::string ca_file = folder + "/ca.pem";
  auto step = [&result](bool done, const char* what) {
    if (!done && result.failure.empty()) result.failure = what;
    return done;
  };
  // 1002 stays until all three are in.
  PeerProcess peer;
  std::vector<std::string> peer_argv = peer_command;
  peer_argv.insert(peer_argv.end(), {"--folder", folder + "/peer", "--uid", "1002",
                                     "--expect-joined", "1001,1003", "--ready-fd", "3"});
  if (!secrets.token.empty()) peer_argv.insert(peer_argv.end(), {"--token", secrets.token});
  if (!secrets.masterKey.empty()) {
    peer_argv.insert(peer_argv.end(), {"--secret", secrets.masterKey});
  }
  ReadyPipe peer_ready;
  peer.passDescriptor(peer_ready.writer());
  bool ok = step(appendStandInArguments(servers, ca_file, &peer_argv), "writing the CA file") &&
            step(peer.start(peer_argv), "starting the peer");
  peer_ready.closeWriter();
  ok = ok && step(handler.waitForLine("userJoined 1002", kChildLimit), "1001 hearing 1002 join");

  // 1003 from Java, leaving once 1002 has gone.
  PeerProcess java_process;
  ReadyPipe java_ready;
  java_process.passDescriptor(java_ready.writer());
  ok = ok && step(java_process.start(javaJoinCommand(java, servers, ca_file, folder + "/java", 1003,
                                                     "1001,1002", "1002", secrets)),
                  "starting java");
  java_ready.closeWriter();
  ok = ok && step(java_ready.wait(std::chrono::seconds(60)), "Java hearing 1001 and 1002");
  ok = ok && step(peer_ready.wait(std::chrono::seconds(60)), "1002 hearing 1001 and 1003");
  ok = ok && step(handler.waitForLine("userJoined 1003", kChildLimit), "1001 hearing 1003 join");

  // 1002 leaves first; Java follows once it has heard it go.
  if (ok) peer.signal(SIGUSR1);
  const int peer_exit = ok ? peer.wait(std::chrono::seconds(60)) : -1;
  ok = step(peer_exit == 0, "the peer's own checks") && ok;
  ok = ok && step(handler.waitForLine("userOffline 1002 0", kChildLimit), "1001 hearing 1002 go");
  const int java_exit = java_process.wait(std::chrono::seconds(60));
  ok = step(java_exit == 0, "the Java program's own checks") && ok;
  ok = ok && step(handler.waitForLine("userOffline 1003 0", kChildLimit), "1001 hearing 1003 go");
  result.peerOutput = peer.output();
  result.javaOutput = java_process.output();
  result.javaErrors = java_process.errorOutput();
  result.ok = ok;
  return result;
}

rtc::RtcEngineContextEx engineContextFor(rtc::IRtcEngineEventHandler* handler, const char* app_id) {
  rtc::RtcEngineContextEx context;
  context.eventHandler = handler;
  context.appId = app_id;
  context.channelProfile = 1;
  context.enableAudio = true;
  return context;
}

}  // namespace testing
}  // namespace qovix
