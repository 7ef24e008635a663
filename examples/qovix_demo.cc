// The joins of the demo: two connections of one service join a channel
// through loopback stand-ins of the operator's access point, channel gateway
// and media-relay server, which the demo starts in its own process (the
// connections' parameters point at them), see each other and leave; then the
// same over the universal transport ("rtc.new_kem": the gateway stand-in
// names a media-relay stand-in that speaks the transport); then the join
// through the engine facade: this process joins as 1001, a second engine,
// this program again in peer mode, as 1002, and the Java join program
// (examples/java) in a `java` process on the product library as 1003.
// Prints who joined and saw whom, one summary row per join; with --verbose
// also a tour of the runtime (workers, tasks, timers, the object table, the
// event bus, the packer, parameters, error texts) and every state change and
// event. Exits 1 when a join fails.
// Usage: qovix_demo [--verbose] [--summary FILE] [log-folder]
//        qovix_demo --peer <engine peer arguments>   (the second engine)
#include <android/log.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "examples/demo_output.h"
#include "platform/boringssl/boringssl.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/core/channel_name.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/peer_process/peer_process.h"

namespace {

using qovix::commons::BaseWorker;
using qovix::commons::IoTimerPtr;
using qovix::commons::OneShotEvent;
using qovix::demo::detail;
using qovix::demo::say;

// The runtime: named workers with task queues, synchronous calls between
// them, timers and the object table. Everything printed here is collected on
// the workers and printed from the main thread, so the output is the same on
// every run.
void runtimeTour() {
  qovix::commons::ThreadPool* pool = qovix::commons::utilitiesContext()->threadPool.get();
  std::shared_ptr<BaseWorker> major = pool->majorWorker();
  std::shared_ptr<BaseWorker> callback = pool->callbackWorker();
  std::shared_ptr<BaseWorker> notifier = pool->getOrCreateWorker("DefaultEventNotifierWorker", 0);
  detail("runtime: workers %s, %s, %s\n", major->name().c_str(), callback->name().c_str(),
         notifier->name().c_str());

  // Tasks run one after the other on the worker they are posted to.
  std::vector<std::string> ran;  // touched only on the notifier's thread
  for (int i = 1; i <= 3; ++i) {
    notifier->asyncCall(QOVIX_FROM_HERE, [&ran, i] {
      ran.push_back("task " + std::to_string(i) + " on " + qovix::commons::currentThreadName());
    });
  }
  notifier->flushTasks(QOVIX_FROM_HERE);
  for (const auto& line : ran) detail("runtime: %s\n", line.c_str());

  // A synchronous call from the major worker to the callback worker, which
  // calls back into the major worker while it waits: no deadlock.
  // Each call's status and its task's value come back apart.
  auto inner = [&] { return 40 + major->syncCall(QOVIX_FROM_HERE, [] { return 2; }).value; };
  auto middle = [&] { return callback->syncCall(QOVIX_FROM_HERE, inner).value; };
  int answer = major->syncCall(QOVIX_FROM_HERE, middle).value;
  detail("runtime: major -> callback -> major answered %d\n", answer);

  // A repeating 10 ms timer on the major worker that stops itself after
  // three rounds.
  OneShotEvent done;
  int rounds = 0;
  IoTimerPtr timer;
  major->syncCall(QOVIX_FROM_HERE, [&] {
    // Made on the worker's own thread, so `timer` is set before it can fire.
    timer = major->createTimer(
        [&] {
          if (++rounds < 3) return;
          timer->stop();
          done.set();
        },
        10, true);
    return 0;
  });
  done.wait(-1);
  major->syncCall(QOVIX_FROM_HERE, [&] {
    timer.reset();
    return 0;
  });
  detail("runtime: timer fired %d times\n", rounds);

  // The object table names an object by a handle without keeping it alive.
  auto object = std::make_shared<std::string>("an SDK object");
  qovix::commons::ObjectTable* table = qovix::commons::utilitiesContext()->objectTable.get();
  uint32_t handle = table->add(std::unique_ptr<qovix::commons::ObjectRef>(
      qovix::commons::SharedObjectRef<std::string>(object).counterpart()));
  std::unique_ptr<qovix::commons::ObjectRef> found = table->find(handle);
  detail("runtime: handle found \"%s\"\n",
         static_cast<qovix::commons::SharedObjectRef<std::string>*>(found.get())->get()->c_str());
  found.reset();
  object.reset();
  detail("runtime: after the object is gone the handle %s\n",
         table->find(handle) == nullptr ? "finds nothing" : "still finds it");

  major.reset();
  callback.reset();
  notifier.reset();
}

// A 6-byte message without body in the servers' framing: u16 length,
// u16 server type, u16 uri, little-endian; read back through the checked reader.
void packerTour() {
  qovix::commons::HeaderOnlyMessage quit(6, 6);
  qovix::commons::Packer packer;
  if (quit.pack(packer) != 0) return;
  detail("packer: quit message (server type 6, uri 6) packs to");
  for (size_t i = 0; i < packer.length(); ++i) detail(" %02x", packer.data()[i]);
  detail("\n");
  int consumed = qovix::commons::readFrame(
      packer.data(), packer.length(),
      [](qovix::commons::Unpacker&, uint16_t server_type, uint16_t uri) {
        detail("packer: read back server type %u, uri %u\n", server_type, uri);
      });
  uint8_t short_frame[] = {0x10, 0x00, 0x06, 0x00};
  int waiting = qovix::commons::readFrame(short_frame, sizeof(short_frame),
                                          [](qovix::commons::Unpacker&, uint16_t, uint16_t) {});
  detail("packer: consumed %d bytes; a 4-byte piece of a 16-byte frame waits for more (%d)\n",
         consumed, waiting);
}

// JSON parameters as an application sets them, with typed handlers.
void parameterTour() {
  std::unique_ptr<qovix::base::ParameterEngine> engine(createQovixConfigEngine());
  qovix::base::IParameter* timeout = engine->createParameter(
      "rtc.join_channel_timeout", qovix::base::kParameterUint, qovix::base::kParameterPlain);
  int rc = engine->setParameters("{\"rtc.join_channel_timeout\": 8000}");
  qovix::base::ParameterValue value;
  timeout->getValue(value);
  detail("parameters: setParameters answered %d; rtc.join_channel_timeout is now %u\n", rc,
         value.uintValue);
  detail("parameters: invalid JSON answers %d\n", engine->setParameters("{not json"));
  timeout->release();

  qovix::commons::JsonDocument doc("{\"che.audio\": {\"rate\": 48000, \"stereo\": true}}");
  qovix::commons::JsonDocument audio = doc.getObject("che.audio");
  detail("json: rate %d, stereo %s, printed back as %s\n", audio.getInt("rate", 0),
         audio.getBool("stereo", false) ? "yes" : "no", doc.toString().c_str());
}

void errorTour() {
  int build = 0;
  const char* version = getQovixSdkVersion(&build);
  detail("sdk: version %s build %d\n", version, build);
  for (int code : {2, 7, 109, 19}) {
    detail("sdk: error %d: \"%s\"\n", code, getQovixSdkErrorDescription(code));
  }
  for (const char* name : {"demo-room", "null", "bad/name"}) {
    detail("sdk: channel name \"%s\" is %s\n", name,
           qovix::rtc::isValidChannelName(name) ? "valid" : "refused");
  }
}

// The process's event bus: a handler subscribed on the callback worker gets
// its own copy of every event posted after it subscribed, in posting order,
// and nothing once it is released.
struct DemoFrame {
  int width;
  int height;
};

class DemoFrameHandler : public qovix::commons::EventHandler<DemoFrame> {
 public:
  void onEvent(const DemoFrame& frame) override {
    seen.push_back(std::to_string(frame.width) + "x" + std::to_string(frame.height) + " on " +
                   qovix::commons::currentThreadName());
  }
  std::vector<std::string> seen;  // touched only on the callback worker
};

void eventBusTour() {
  std::shared_ptr<qovix::commons::EventBus> bus = qovix::commons::processEventBus();
  std::shared_ptr<BaseWorker> callback =
      qovix::commons::utilitiesContext()->threadPool->callbackWorker();
  auto handler = std::make_shared<DemoFrameHandler>();
  bus->subscribe(qovix::commons::kEventFrameReport, handler, callback);
  bus->post(qovix::commons::kEventFrameReport, DemoFrame{640, 360});
  bus->post(qovix::commons::kEventFrameReport, DemoFrame{1280, 720});
  callback->flushTasks(QOVIX_FROM_HERE);
  for (const auto& line : handler->seen) detail("event bus: frame report %s\n", line.c_str());
  handler.reset();
  int delivered = bus->post(qovix::commons::kEventFrameReport, DemoFrame{1920, 1080});
  detail("event bus: after the handler is released a post reaches %d handlers\n", delivered);
}

// Prints what `client` heard since the last call: its state changes and the
// users it saw come and go.
void printHeard(const qovix::testing::JoinClient& client, size_t* printed) {
  const std::vector<std::string> lines = client.lines();
  for (; *printed < lines.size(); ++(*printed)) {
    const std::string& line = lines[*printed];
    const size_t space = line.find(' ');
    const std::string what = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (what == "joined") {
      detail("  %u: user joined %s\n", client.uid(), rest.c_str());
    } else if (what == "left") {
      detail("  %u: user left %s (reason %s)\n", client.uid(),
             rest.substr(0, rest.find(' ')).c_str(), rest.substr(rest.find(' ') + 1).c_str());
    } else {
      detail("  %u: state %s (reason %s)\n", client.uid(), what.c_str(), rest.c_str());
    }
  }
}

// Two connections of the service join `channel` as users 1001 and 1002,
// see each other, and leave. Each step waits for what it expects, so the
// output is the same on every run; "" or the step that did not happen.
std::string joinTour(qovix::base::QovixService* service, const std::string& parameters,
                     const char* channel) {
  using qovix::testing::JoinClient;
  JoinClient alice(service, 1001);
  JoinClient bob(service, 1002);
  size_t alice_printed = 0;
  size_t bob_printed = 0;
  // Each connection is told where the servers are through its parameters.
  std::string failed;
  auto step = [&failed](bool done, const char* what) {
    if (!done && failed.empty()) failed = what;
    return failed.empty();
  };
  for (JoinClient* client : {&alice, &bob}) {
    qovix::base::ParameterHelper* helper =
        client->valid() ? client->connection()->getParameterHelper() : nullptr;
    const int answer = helper != nullptr ? helper->setParameters(parameters.c_str()) : -7;
    detail("  %u: connection parameters answered %d\n", client->uid(), answer);
    step(answer == 0, "the connection parameters were refused");
  }
  step(failed.empty() && alice.join(channel) == 0 && alice.waitForLine("connected 1"),
       "1001 did not connect");
  printHeard(alice, &alice_printed);
  step(failed.empty() && bob.join(channel) == 0 && bob.waitForLine("connected 1"),
       "1002 did not connect");
  printHeard(bob, &bob_printed);
  step(failed.empty() && alice.waitForLine("joined 1002"), "1001 did not see 1002 join");
  step(failed.empty() && bob.waitForLine("joined 1001"), "1002 did not see 1001");
  printHeard(alice, &alice_printed);
  printHeard(bob, &bob_printed);
  if (failed.empty()) {
    bob.leave();
    step(bob.waitForState(1), "1002 did not leave");
    step(failed.empty() && alice.waitForLine("left 1002 0"), "1001 did not see 1002 leave");
    printHeard(bob, &bob_printed);
    printHeard(alice, &alice_printed);
  }
  alice.leave();
  step(alice.waitForState(1), "1001 did not leave");
  printHeard(alice, &alice_printed);
  return failed;
}

// Two connections join "demo-room" over UDP, see each other and leave.
bool udpJoinLeg(qovix::base::QovixService* service, const std::string& parameters) {
  say("join over UDP: 1001 and 1002 (two connections of one service) join demo-room\n");
  const std::string failed = joinTour(service, parameters, "demo-room");
  if (failed.empty()) {
    say("  1001 saw 1002 join, 1002 saw 1001; 1002 left and 1001 saw it go; 1001 left\n");
  }
  return qovix::demo::leg("join over UDP", failed.empty(),
                          failed.empty() ? "1001 and 1002 saw each other and left" : failed);
}

// The same join with "rtc.new_kem" true: both media-relay clients log in at
// the transport relay stand-in over sessions of the universal transport.
bool transportJoinTour(qovix::base::QovixService* service, qovix::testing::JoinStandIns& servers) {
  const char* const kLeg = "join over the universal transport";
  say("join over the universal transport: 1001 and 1002 join demo-room-zorvat with "
      "\"rtc.new_kem\" on\n");
  if (!servers.startTransportRelay()) {
    return qovix::demo::leg(kLeg, false, "the transport relay stand-in did not start");
  }
  detail("  media-relay stand-in over the universal transport on 127.0.0.1:%u\n",
         servers.ports().transportRelay);
  std::string parameters = servers.connectionParameters();
  parameters.insert(parameters.size() - 1, ",\"rtc.new_kem\":true");
  auto udp_logins = [&servers] {
    return servers.relay().count(qovix::rtc::kKemLoginRequestUri) +
           servers.relay().count(qovix::rtc::kKemEncryptedLoginRequestUri);
  };
  const int udp_before = udp_logins();
  std::string failed = joinTour(service, parameters, "demo-room-zorvat");
  const size_t transport_logins = servers.transportRelay().logins().size();
  const int udp = udp_logins() - udp_before;
  if (failed.empty() && (transport_logins != 2 || servers.transportRelay().refusals() != 0)) {
    failed = "the logins did not go over the transport";
  }
  if (failed.empty()) {
    say("  both saw each other and left; the relay took %zu logins over the transport, %d over "
        "UDP\n",
        transport_logins, udp);
  }
  return qovix::demo::leg(
      kLeg, failed.empty(),
      failed.empty()
          ? qovix::demo::text("%zu logins over the transport, %d over UDP", transport_logins, udp)
          : failed);
}

// Prints each line of a child's output under `prefix`: always when
// `always`, else with --verbose.
void printChildOutput(const char* prefix, const std::string& output, bool always) {
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (always) {
      say("%s%s\n", prefix, line.c_str());
    } else {
      detail("%s%s\n", prefix, line.c_str());
    }
    start = end + 1;
  }
}

// The facade: an engine joins as 1001, a second engine, in a child
// process, as 1002, and a Java application, in a `java` process, as 1003;
// all see each other, then 1002 leaves, then 1003, then 1001.
bool facadeTour(qovix::testing::JoinStandIns& servers, const std::string& folder,
                const char* self) {
  using qovix::testing::EngineEventRecorder;
  const char* const kLeg = "join through the engine facade";
  say("join through the engine facade: 1001 (this process), 1002 (a child process) and 1003 (a "
      "Java program on libQovixStreamingKit.so) join m1b-room\n");
  qovix::testing::JavaJoinProgram java;
  if (!qovix::testing::readJavaJoinProgram(QOVIX_DEMO_BUILD_DIR, &java)) {
    return qovix::demo::leg(
        kLeg, false,
        qovix::demo::text("the Java join program is not built (%s/java)", QOVIX_DEMO_BUILD_DIR));
  }
  EngineEventRecorder handler;
  handler.setLineHook([](const std::string& line) { detail("  1001: %s\n", line.c_str()); });
  qovix::rtc::RtcEngine* engine = qovix::rtc::createQovixRtcEngine();
  if (engine == nullptr) return false;
  qovix::rtc::RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = qovix::testing::kEngineAppId;
  context.channelProfile = 1;
  context.enableAudio = true;
  int rc = engine->initializeEx(context);
  detail("  1001: initializeEx answered %d\n", rc);
  std::string failed;
  if (rc != 0 || engine->setParameters(servers.connectionParameters().c_str()) != 0 ||
      engine->setClientRole(1) != 0 ||
      engine->joinChannel(nullptr, qovix::testing::kEngineChannel, "", 1001) != 0 ||
      !handler.waitForLine("state 3 1")) {
    failed = "1001 did not join";
  }
  if (failed.empty()) {
    detail("  starting 1002 (this program in peer mode) and 1003 (%s JoinDemo)\n",
           java.java.c_str());
    const qovix::testing::ThreeWayJoin run =
        qovix::testing::runThreeWayJoin(servers, handler, {self, "--peer"}, java, folder);
    printChildOutput("  1002: ", run.peerOutput, !run.ok);
    printChildOutput("  1003: ", run.javaOutput, !run.ok);
    if (!run.ok) {
      printChildOutput("  1003 (standard error): ", run.javaErrors, true);
      failed = "missing: " + run.failure;
    }
  }
  rc = engine->leaveChannel();
  if (!handler.waitForLine("leave") || rc != 0) {
    if (failed.empty()) failed = "1001 did not leave";
  }
  engine->release(true);
  if (failed.empty()) {
    say("  each saw the other two join; 1002 left, then 1003, then 1001, each seen going\n");
  }
  return qovix::demo::leg(kLeg, failed.empty(),
                          failed.empty() ? "C++, child process and Java saw each other" : failed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--peer") {
    // The second engine of the facade tour; the parent's "leave now" signal
    // is blocked before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return qovix::testing::runEnginePeer(argc, argv);
  }
  const qovix::demo::Arguments args = qovix::demo::parseArguments(argc, argv, "demo-logs");
  const std::string& folder = args.folder;
  say("== The joins (every server here is a loopback stand-in of the operator's; logs in %s)\n",
      folder.c_str());
  detail("crypto library: %s\n", qovix::platform::cryptoLibraryVersion());
  if (qovix::demo::verbose()) {
    __android_log_print(ANDROID_LOG_INFO, "demo", "the Android log stand-in is working");
  }

  // The loopback stand-ins of the operator's servers; the connections reach
  // them through their parameters (access point and gateway addresses,
  // plain links).
  qovix::testing::JoinStandIns servers;
  if (!servers.startServers()) {
    qovix::demo::leg("join over UDP", false, "the stand-ins could not start");
    return 1;
  }
  detail("stand-ins: access point, channel gateway and media-relay server on 127.0.0.1\n");

  // Without Java the application's folders come from the program: the
  // service writes its log files into the configuration folder.
  auto context = std::make_shared<qovix::platform::LinuxContextProvider>();
  context->setFolders(folder, folder, "");
  qovix::platform::setContextProvider(context);

  qovix::base::QovixService* service = createQovixService();
  detail("service: created; a second create gives the %s service\n",
         createQovixService() == service ? "same" : "another");
  qovix::base::QovixServiceConfiguration config;
  config.appId = "demo-app";
  int rc = service->initialize(config);
  detail("service: initialize answered %d, app id %s, log files in the configuration folder\n", rc,
         service->getAppId().c_str());
  if (rc != 0) {
    qovix::demo::leg("join over UDP", false,
                     qovix::demo::text("the service did not start (%d)", rc));
    return 1;
  }
  qovix::commons::log(qovix::commons::kLogInfo, "[demo] service running");
  qovix::commons::log(qovix::commons::kLogApiTrace, "(%.8llu):int demo() demo(this:%p, %s)", 1ull,
                      static_cast<void*>(nullptr), "no arguments");

  if (qovix::demo::verbose()) {
    runtimeTour();
    eventBusTour();
    packerTour();
    parameterTour();
    errorTour();
  }
  const bool joined = udpJoinLeg(service, servers.connectionParameters());
  const bool transport_joined = transportJoinTour(service, servers);

  qovix::commons::log(qovix::commons::kLogInfo, "[demo] done");
  qovix::commons::flushLog();
  rc = service->release();
  detail("service: release answered %d; %s\n", rc,
         qovix::base::QovixService::getInstance() == nullptr ? "no service is left"
                                                             : "the service is still there");
  detail("logs: %s/qovixsdk.log and %s/qovixapi.log\n", folder.c_str(), folder.c_str());
  const bool facade_joined = facadeTour(servers, folder, argv[0]);
  servers.stop();
  return joined && transport_joined && facade_joined ? 0 : 1;
}
