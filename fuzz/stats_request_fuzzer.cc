// Arbitrary datagrams through the statistics-service reporter's receive
// path, sent from a tool that is a peer: the request parse, the parameter
// texts of the audio-dump and dump-file requests and the file transfer
// behind them (a small dump file is registered at start). The reporter
// listens on loopback; its answers go to this program's own socket, which
// is drained now and then. A tool that lost its peer rights (a fuzzed
// "disconnect", idle time) connects again through the challenge.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/stats_reporter_dolvin.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace {

using namespace qovix;       // NOLINT
using namespace qovix::rtc;  // NOLINT

constexpr const char* kSecret = "fuzzing-secret-0123456789";

class FuzzDiagnostics : public IStatsServiceDiagnostics {
 public:
  std::vector<Connection> connections() override { return {{"room", "7"}}; }
  int registerAudioDumpObserver(IAudioFrameDumpObserver* observer) override {
    observer_.store(observer);
    return 0;
  }
  int unregisterAudioDumpObserver(IAudioFrameDumpObserver* observer) override {
    IAudioFrameDumpObserver* expected = observer;
    observer_.compare_exchange_strong(expected, nullptr);
    return 0;
  }
  int startAudioFrameDump(const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&, int64_t, bool) override {
    return 0;
  }
  std::atomic<IAudioFrameDumpObserver*> observer_{nullptr};
};

struct Harness {
  std::shared_ptr<commons::BaseWorker> worker;
  std::shared_ptr<FuzzDiagnostics> diagnostics = std::make_shared<FuzzDiagnostics>();
  std::shared_ptr<StatsReporterDolvin> reporter;
  std::atomic<int64_t> now{1000000};
  int fd = -1;
  commons::SocketAddress tool;

  Harness() {
    static commons::IoEngineFactory factory{[] { return new commons::NetworkEngine(false); }};
    worker = std::make_shared<commons::BaseWorker>(&factory, "fuzz_major", 1);
    StatsReporterDolvinOptions options;
    options.worker = worker;
    options.settings = [] {
      StatsServiceSettings settings;
      settings.enabled = true;
      settings.secret = kSecret;
      settings.allowAudioDumps = true;
      return settings;
    };
    options.diagnostics = diagnostics;
    options.nowMs = [this] { return now.load(); };
    options.subscribeLogLines = [](const std::function<void(const char*)>&) { return int64_t{1}; };
    options.unsubscribeLogLines = [](int64_t) {};
    reporter = StatsReporterDolvin::create(options);
    run([this] { reporter->start(); });

    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      abort();
    }
    tool = commons::makeSocketAddress("127.0.0.1", ntohs(address.sin_port));
    connect();
    receive(R"({"req": "audio_dump_enable"})");
    receive(R"({"req": "audio_dump", "params": {"dump_configs": [{"chid": "c", "userid": "u",)"
            R"( "locations": [{"location": "l", "uuid": "i", "duration": 10}]}]}})");
    const std::string path = "/tmp/stats_request_fuzz_" + std::to_string(getpid()) + ".pcm";
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    for (int i = 0; i < 3000; ++i) fputc(i & 0xFF, file);
    fclose(file);
    IAudioFrameDumpObserver* observer = diagnostics->observer_.load();
    if (observer == nullptr) abort();
    observer->OnAudioFrameDumped("c", "u", "l", "i", {path});
    run([] {});
  }

  void run(const std::function<void()>& task) {
    worker->syncCall(QOVIX_FROM_HERE, [&task] {
      task();
      return 0;
    });
  }

  void receive(const std::string& text) {
    run([this, &text] {
      reporter->OnReceive(tool, reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<uint32_t>(text.size()));
    });
  }

  // Empties the socket; the challenge hex of the last connect answer seen.
  std::string drain() {
    std::string challenge;
    char buffer[2048];
    ssize_t got = 0;
    while ((got = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
      if (got != 1048) continue;
      const std::string text(buffer + 24, buffer + 24 + 1024);
      const size_t at = text.find("\"challenge\": \"");
      if (at != std::string::npos && text.size() >= at + 14 + 32) {
        challenge = text.substr(at + 14, 32);
      }
    }
    return challenge;
  }

  void connect() {
    drain();
    receive(R"({"req": "connect"})");
    const std::string hex = drain();
    if (hex.size() != 32) abort();
    std::string challenge;
    for (size_t i = 0; i < hex.size(); i += 2) {
      challenge.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    HMAC(EVP_sha256(), kSecret, strlen(kSecret),
         reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac,
         &mac_size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string proof;
    for (unsigned int i = 0; i < mac_size; ++i) {
      proof.push_back(kHex[mac[i] >> 4]);
      proof.push_back(kHex[mac[i] & 0xF]);
    }
    receive(R"({"req": "connect", "params": {"proof": ")" + proof + "\"}}");
    bool peer = false;
    run([this, &peer] { peer = reporter->isPeer(tool); });
    if (!peer) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  // 20 requests a second: below the per-peer cap.
  harness->now += 50;
  bool peer = false;
  harness->run([&peer] { peer = harness->reporter->isPeer(harness->tool); });
  if (!peer) harness->connect();
  harness->run([data, size] {
    harness->reporter->OnReceive(harness->tool, data, static_cast<uint32_t>(size));
  });
  harness->drain();
  return 0;
}
