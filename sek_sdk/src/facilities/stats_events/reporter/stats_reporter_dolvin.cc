#include "sek_sdk/src/facilities/stats_events/reporter/stats_reporter_dolvin.h"

#include <netinet/in.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/tools/system_dumps.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/socket/port_allocator.h"
#include "sek_sdk/src/utils/net/socket/udp_server.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {

namespace {

constexpr const char* kTag = "[ReDolvin]";

std::mutex g_settings_mutex;
StatsServiceSettings g_settings;
std::shared_ptr<IStatsServiceDiagnostics> g_diagnostics;

std::string hexText(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    text.push_back(kHex[c >> 4]);
    text.push_back(kHex[c & 0xF]);
  }
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False unless `text` is exactly 2 * `size` hex digits.
bool fromHex(const std::string& text, size_t size, std::string* bytes) {
  if (text.size() != size * 2) return false;
  bytes->assign(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*bytes)[i] = static_cast<char>((high << 4) | low);
  }
  return true;
}

std::string escaped(const std::string& text) {
  std::string out;
  appendJsonEscaped(text, &out);
  return out;
}

std::string statusAnswer(const char* resp, const char* status) {
  return std::string("{\"resp\": \"") + resp + "\", \"status\": \"" + status + "\"}";
}

std::string statusAnswer(const char* resp, const char* status, const char* msg) {
  return std::string("{\"resp\": \"") + resp + "\", \"status\": \"" + status + "\", \"msg\": \"" +
         msg + "\"}";
}

}  // namespace

void setStatsServiceSettings(const StatsServiceSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_settings = settings;
}

StatsServiceSettings statsServiceSettings() {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  return g_settings;
}

void setStatsServiceDiagnostics(std::shared_ptr<IStatsServiceDiagnostics> diagnostics) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_diagnostics = std::move(diagnostics);
}

std::shared_ptr<IStatsServiceDiagnostics> statsServiceDiagnostics() {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  return g_diagnostics;
}

// Holds the reporter weakly and hands each finished dump to the major
// worker, where the reporter's state lives.
class StatsReporterDolvin::AudioDumpObserver : public IAudioFrameDumpObserver {
 public:
  AudioDumpObserver(std::weak_ptr<StatsReporterDolvin> reporter,
                    std::shared_ptr<commons::BaseWorker> worker)
      : reporter_(std::move(reporter)), worker_(std::move(worker)) {}

  void OnAudioFrameDumped(const char* channel_id, const char* user_id, const std::string& location,
                          const std::string& uuid, const std::vector<std::string>& files) override {
    std::weak_ptr<StatsReporterDolvin> weak = reporter_;
    std::string channel(channel_id != nullptr ? channel_id : "");
    std::string user(user_id != nullptr ? user_id : "");
    worker_->asyncCall(QOVIX_FROM_HERE, [weak, channel, user, location, uuid, files] {
      auto reporter = weak.lock();
      if (reporter) reporter->OnAudioDumpResult(channel, user, location, uuid, files);
    });
  }

 private:
  const std::weak_ptr<StatsReporterDolvin> reporter_;
  const std::shared_ptr<commons::BaseWorker> worker_;
};

// Sends a dump file's chunks to the tool that asked, while it is a peer.
// Called on the major worker.
class StatsReporterDolvin::FileDataSender : public IFileSegmentSink {
 public:
  FileDataSender(std::weak_ptr<StatsReporterDolvin> reporter, commons::SocketAddress peer)
      : reporter_(std::move(reporter)), peer_(peer) {}

  void deliver(const std::string& chunk) override {
    auto reporter = reporter_.lock();
    if (!reporter || !reporter->isPeer(peer_)) return;
    reporter->SendMessage(peer_, StatsServiceMessageKind::kFileData, chunk, 1);
  }

 private:
  const std::weak_ptr<StatsReporterDolvin> reporter_;
  const commons::SocketAddress peer_;
};

std::shared_ptr<StatsReporterDolvin> StatsReporterDolvin::create(
    StatsReporterDolvinOptions options) {
  return std::shared_ptr<StatsReporterDolvin>(new StatsReporterDolvin(std::move(options)));
}

StatsReporterDolvin::StatsReporterDolvin(StatsReporterDolvinOptions options)
    : options_(std::move(options)) {}

StatsReporterDolvin::~StatsReporterDolvin() {
  // The diagnostic service must not call an observer that is gone.
  disableAudioDumps();
  if (log_subscription_ >= 0) {
    if (options_.unsubscribeLogLines) {
      options_.unsubscribeLogLines(log_subscription_);
    } else {
      commons::removeLogLineSubscriber(log_subscription_);
    }
  }
  if (socket_) socket_->close();
}

int64_t StatsReporterDolvin::now() const {
  return options_.nowMs ? options_.nowMs() : static_cast<int64_t>(commons::tickMs());
}

void StatsReporterDolvin::runOnWorker(const std::function<void()>& task) {
  if (!options_.worker || options_.worker->onOwnThread()) {
    task();
    return;
  }
  options_.worker->syncCall(QOVIX_FROM_HERE, [&task] {
    task();
    return 0;
  });
}

void StatsReporterDolvin::start() {
  runOnWorker([this] { startOnWorker(); });
}

void StatsReporterDolvin::stop() {
  runOnWorker([this] { stopOnWorker(); });
}

void StatsReporterDolvin::startOnWorker() {
  settings_ = options_.settings ? options_.settings() : statsServiceSettings();
  if (!settings_.enabled || settings_.secret.size() < StatsServiceSettings::kMinSecretSize) {
    if (settings_.enabled) {
      commons::log(commons::kLogWarning, "%s: Not started: the secret is shorter than %zu bytes",
                   kTag, StatsServiceSettings::kMinSecretSize);
    }
    return;
  }
  if (!options_.worker || options_.worker->ioEngine() == nullptr) return;
  std::weak_ptr<StatsReporterDolvin> weak = shared_from_this();
  auto on_receive = [weak](commons::UdpServer* /*server*/, const commons::SocketAddress& from,
                           const uint8_t* data, uint32_t length) {
    auto self = weak.lock();
    return self && self->OnReceive(from, data, length);
  };
  if (socket_) socket_->close();
  socket_ = std::make_unique<commons::UdpServer>(options_.worker->ioEngine(), on_receive,
                                                 [](commons::UdpServer*, int) {});
  socket_->setPortAllocator(
      std::make_shared<commons::PortAllocator>(options_.minPort, options_.maxPort));
  socket_->setBindToLocalIp(true);
  // The pool hands out a random free port; another process may hold it.
  const int tries = options_.maxPort - options_.minPort + 1;
  for (int i = 0; i < tries && !socket_->isOpen(); ++i) {
    socket_->open(AF_INET, options_.bindIp, 0, 1);
  }
  if (!socket_->isOpen()) {
    commons::log(commons::kLogWarning, "%s: No port free between %u and %u", kTag, options_.minPort,
                 options_.maxPort);
  }
  auto forward = [weak](const char* line) {
    auto self = weak.lock();
    if (self) self->OnLogLine(line);
  };
  if (log_subscription_ < 0) {
    if (options_.subscribeLogLines) {
      log_subscription_ = options_.subscribeLogLines(forward);
    } else {
      log_subscription_ = commons::addLogLineSubscriber(
          commons::kLogApiTrace,
          [forward](uint32_t /*level*/, std::string_view text) { forward(text.data()); });
    }
  }
}

void StatsReporterDolvin::stopOnWorker() {
  file_transfer_.reset();
  if (log_subscription_ >= 0) {
    if (options_.unsubscribeLogLines) {
      options_.unsubscribeLogLines(log_subscription_);
    } else {
      commons::removeLogLineSubscriber(log_subscription_);
    }
    log_subscription_ = -1;
  }
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  peers_.clear();
  peer_count_.store(0);
  challenges_.clear();
}

bool StatsReporterDolvin::listening() const { return socket_ && socket_->isOpen(); }

commons::SocketAddress StatsReporterDolvin::localAddress() const {
  return socket_ ? socket_->localAddress() : commons::SocketAddress();
}

bool StatsReporterDolvin::isPeer(const commons::SocketAddress& address) const {
  return peers_.count(commons::formatSocketAddress(address)) != 0;
}

void StatsReporterDolvin::expirePeers() {
  const int64_t time = now();
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (time - it->second.lastHeardMs >= kPeerIdleMs) {
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
  peer_count_.store(peers_.size());
  for (auto it = challenges_.begin(); it != challenges_.end();) {
    if (time - it->second.issuedMs >= kPeerIdleMs) {
      it = challenges_.erase(it);
    } else {
      ++it;
    }
  }
}

void StatsReporterDolvin::OnStats(const StatsBundle& snapshot) {
  expirePeers();
  if (peers_.empty() || !listening()) return;
  StatsDumpSnapshot dump = makeStatsDumpSnapshot(snapshot);
  if (options_.diagnostics) options_.diagnostics->addCallSections(&dump);
  OnStatsDump(dump);
}

void StatsReporterDolvin::OnStatsDump(const StatsDumpSnapshot& snapshot) {
  expirePeers();
  if (peers_.empty() || !listening()) return;
  const std::string text = WriteStatsDumpJson(snapshot);
  for (const auto& peer : peers_) {
    SendMessage(peer.second.address, StatsServiceMessageKind::kStatsDump, text, kRepeat);
  }
}

void StatsReporterDolvin::OnLogLine(const char* line) {
  if (line == nullptr || line[0] == '\0' || !options_.worker || peer_count_.load() == 0) return;
  std::string text = commons::redactForLog(line);
  std::weak_ptr<StatsReporterDolvin> weak = weak_from_this();
  options_.worker->asyncCall(QOVIX_FROM_HERE, [weak, text = std::move(text)] {
    auto self = weak.lock();
    if (!self || !self->listening()) return;
    self->expirePeers();
    for (const auto& peer : self->peers_) {
      self->SendMessage(peer.second.address, StatsServiceMessageKind::kLogLine, text, kRepeat);
    }
  });
}

void StatsReporterDolvin::SendMessage(const commons::SocketAddress& peer,
                                      StatsServiceMessageKind kind, const std::string& text,
                                      int repeat) {
  if (text.empty() || !socket_) return;
  ++sequence_;
  commons::UdpServer* socket = socket_.get();
  forEachStatsServiceDatagram(kind, static_cast<uint32_t>(sequence_), text,
                              [socket, &peer, repeat](const uint8_t* datagram, size_t size) {
                                for (int i = 0; i < repeat; ++i) {
                                  socket->sendTo(peer, datagram, static_cast<uint32_t>(size));
                                }
                              });
}

void StatsReporterDolvin::reply(const commons::SocketAddress& to, const std::string& text) {
  SendMessage(to, StatsServiceMessageKind::kResponse, text, kRepeat);
}

const std::map<std::string, StatsReporterDolvin::Handler>& StatsReporterDolvin::handlers() {
  static const auto* table = new std::map<std::string, Handler>{
      {"enum", &StatsReporterDolvin::OnEnum},
      {"connect", &StatsReporterDolvin::OnConnect},
      {"disconnect", &StatsReporterDolvin::OnDisconnect},
      {"get_invokers", &StatsReporterDolvin::OnGetInvokers},
      {"get_connections", &StatsReporterDolvin::OnGetConnections},
      {"audio_dump_enable", &StatsReporterDolvin::OnAudioDumpEnable},
      {"audio_dump_disable", &StatsReporterDolvin::OnAudioDumpDisable},
      {"audio_dump", &StatsReporterDolvin::OnAudioDump},
      {"get_dump_file", &StatsReporterDolvin::OnGetDumpFile},
      {"get_dump_file_seg", &StatsReporterDolvin::OnGetDumpFileSeg},
      {"get_dump_file_end", &StatsReporterDolvin::OnGetDumpFileEnd},
      {"delete_dump_file", &StatsReporterDolvin::OnDeleteDumpFile},
  };
  return *table;
}

bool StatsReporterDolvin::OnReceive(const commons::SocketAddress& from, const uint8_t* data,
                                    uint32_t length) {
  if (data == nullptr || length == 0 || data[0] == 0 || !listening()) return false;
  StatsServiceRequest request;
  if (!parseStatsServiceRequest(data, length, &request)) return true;
  auto handler = handlers().find(request.name);
  if (request.name.empty() || handler == handlers().end()) return true;
  expirePeers();
  const int64_t time = now();
  auto peer = peers_.find(commons::formatSocketAddress(from));
  if (peer == peers_.end()) {
    // Outsiders may only ask to connect, and only so often.
    if (request.name != "connect") return false;
    if (time - outsider_window_start_ms_ >= 1000) {
      outsider_window_start_ms_ = time;
      outsider_connects_ = 0;
    }
    if (outsider_connects_ >= kMaxOutsiderConnectsPerSecond) return false;
    ++outsider_connects_;
  } else {
    Peer& state = peer->second;
    if (time - state.windowStartMs >= 1000) {
      state.windowStartMs = time;
      state.answeredInWindow = 0;
    }
    if (state.answeredInWindow >= kMaxRequestsPerSecond) return false;
    ++state.answeredInWindow;
    state.lastHeardMs = time;
  }
  const bool handled = (this->*(handler->second))(from, request);
  peer_count_.store(peers_.size());
  return handled;
}

bool StatsReporterDolvin::OnEnum(const commons::SocketAddress& from,
                                 const StatsServiceRequest& /*request*/) {
  const commons::SocketAddress local = localAddress();
  std::string ip;
  uint16_t port = 0;
  if (local.isIpv4()) {
    ip = commons::sockaddrToIpText(local);
    port = local.port();
  } else if (local.isIpv6()) {
    ip = commons::ipv6SockaddrToText(local);
    port = local.port();
  }
  reply(from, "{\"resp\": \"enum\",\"status\": \"ok\",\"params\": {\"ip\":\"" + escaped(ip) +
                  "\",\"port\":\"" + std::to_string(port) +
                  "\",\"pid\":\"0\",\"system\":\"android\"}}");
  return true;
}

bool StatsReporterDolvin::OnConnect(const commons::SocketAddress& from,
                                    const StatsServiceRequest& request) {
  const std::string key = commons::formatSocketAddress(from);
  const int64_t time = now();
  auto proof = request.params.find("proof");
  if (proof == request.params.end()) {
    if (challenges_.size() >= kMaxChallenges && challenges_.count(key) == 0) {
      auto oldest = challenges_.begin();
      for (auto it = challenges_.begin(); it != challenges_.end(); ++it) {
        if (it->second.issuedMs < oldest->second.issuedMs) oldest = it;
      }
      challenges_.erase(oldest);
    }
    Challenge challenge;
    challenge.bytes.assign(kChallengeSize, '\0');
    RAND_bytes(reinterpret_cast<uint8_t*>(&challenge.bytes[0]), kChallengeSize);
    challenge.issuedMs = time;
    const std::string hex = hexText(challenge.bytes);
    challenges_[key] = std::move(challenge);
    reply(from,
          "{\"resp\": \"connect\", \"status\": \"challenge\", \"challenge\": \"" + hex + "\"}");
    return true;
  }
  // One answer per challenge: a replayed or wrong proof needs a new one.
  auto challenge = challenges_.find(key);
  std::string expected(EVP_MAX_MD_SIZE, '\0');
  unsigned int expected_size = 0;
  std::string given;
  bool valid = false;
  if (challenge != challenges_.end()) {
    const std::string& secret = settings_.secret;
    valid = HMAC(EVP_sha256(), secret.data(), secret.size(),
                 reinterpret_cast<const uint8_t*>(challenge->second.bytes.data()),
                 challenge->second.bytes.size(), reinterpret_cast<uint8_t*>(&expected[0]),
                 &expected_size) != nullptr &&
            fromHex(proof->second, expected_size, &given) &&
            CRYPTO_memcmp(given.data(), expected.data(), expected_size) == 0;
    challenges_.erase(challenge);
  }
  if (!valid) {
    commons::log(commons::kLogWarning, "%s: Refused a connect from %s", kTag, key.c_str());
    reply(from, statusAnswer("connect", "failed", "not allowed"));
    return false;
  }
  if (peers_.count(key) == 0 && peers_.size() >= kMaxPeers) {
    reply(from, statusAnswer("connect", "failed", "too many peers"));
    return false;
  }
  Peer& peer = peers_[key];
  peer.address = from;
  peer.lastHeardMs = time;
  peer.windowStartMs = time;
  peer.answeredInWindow = 1;
  reply(from, statusAnswer("connect", "ok"));
  return true;
}

bool StatsReporterDolvin::OnDisconnect(const commons::SocketAddress& from,
                                       const StatsServiceRequest& /*request*/) {
  peers_.erase(commons::formatSocketAddress(from));
  reply(from, statusAnswer("disconnect", "ok"));
  return true;
}

bool StatsReporterDolvin::OnGetInvokers(const commons::SocketAddress& from,
                                        const StatsServiceRequest& /*request*/) {
  std::ostringstream text;
  if (options_.threadPool != nullptr) util::dumpThreadTaskHistory(text, options_.threadPool);
  util::dumpSystemInformation(text, util::currentSystemFacts());
  SendMessage(from, StatsServiceMessageKind::kInvokers, commons::redactForLog(text.str()), kRepeat);
  return true;
}

bool StatsReporterDolvin::OnGetConnections(const commons::SocketAddress& from,
                                           const StatsServiceRequest& /*request*/) {
  std::string text = "{\"resp\": \"get_connections\", \"status\": \"ok\",\"code\": 200, ";
  text += "\"connections\":[";
  if (options_.diagnostics) {
    bool first = true;
    for (const auto& connection : options_.diagnostics->connections()) {
      if (!first) text += ",";
      first = false;
      text += "{\"chid\":\"" + escaped(connection.channelId) + "\",\"userid\":\"" +
              escaped(connection.userId) + "\"}";
    }
  }
  text += "]}";
  SendMessage(from, StatsServiceMessageKind::kConnections, text, kRepeat);
  return true;
}

bool StatsReporterDolvin::OnAudioDumpEnable(const commons::SocketAddress& from,
                                            const StatsServiceRequest& /*request*/) {
  if (!settings_.allowAudioDumps || !options_.diagnostics) {
    commons::log(commons::kLogWarning, "%s: Audio dumps are not allowed by the application", kTag);
    reply(from, statusAnswer("audio_dump_enable", "failed", "not allowed"));
    return false;
  }
  if (!audio_dump_observer_) {
    audio_dump_observer_ = std::make_unique<AudioDumpObserver>(weak_from_this(), options_.worker);
    options_.diagnostics->registerAudioDumpObserver(audio_dump_observer_.get());
    FileTransferOptions transfer = options_.fileTransfer;
    if (options_.dumpFolder) transfer.dumpFolder = options_.dumpFolder();
    file_transfer_ = std::make_unique<FileTransferService>(std::move(transfer));
  }
  reply(from, statusAnswer("audio_dump_enable", "ok"));
  return true;
}

void StatsReporterDolvin::disableAudioDumps() {
  if (!audio_dump_observer_) return;
  if (options_.diagnostics) {
    options_.diagnostics->unregisterAudioDumpObserver(audio_dump_observer_.get());
  }
  audio_dump_observer_.reset();
}

bool StatsReporterDolvin::OnAudioDumpDisable(const commons::SocketAddress& from,
                                             const StatsServiceRequest& /*request*/) {
  disableAudioDumps();
  reply(from, statusAnswer("audio_dump_disable", "ok"));
  return true;
}

bool StatsReporterDolvin::OnAudioDump(const commons::SocketAddress& from,
                                      const StatsServiceRequest& request) {
  if (!audio_dump_observer_) {
    commons::log(commons::kLogWarning, "%s: Audio frame dump has not been started.", kTag);
    reply(from, statusAnswer("audio_dump", "failed", "invalid state"));
    return false;
  }
  auto configs = request.params.find("dump_configs");
  if (configs == request.params.end()) {
    commons::log(commons::kLogWarning, "%s: Cannot find audio dump configs.", kTag);
    reply(from, statusAnswer("audio_dump", "failed", "invalid arguments"));
    return false;
  }
  // Dumps the diagnostic service refused at once: their result (failed)
  // follows the answer, and the location may be asked for again.
  struct Refused {
    std::string channel, user, location, uuid;
  };
  std::vector<Refused> refused;
  commons::JsonDocument document(configs->second);
  for (commons::JsonDocument child = document.firstChild(); child.isValid(); child = child.next()) {
    const std::string channel = child.getString("chid", "");
    const std::string user = child.getString("userid", "");
    if (channel.empty() || user.empty()) continue;
    commons::JsonDocument locations = child.getArray("locations");
    for (commons::JsonDocument entry = locations.firstChild(); entry.isValid();
         entry = entry.next()) {
      const std::string location = entry.getString("location", "");
      const std::string uuid = entry.getString("uuid", "");
      if (location.empty() || uuid.empty()) continue;
      std::string key = channel;
      key += user;
      key += location;
      if (pending_audio_dumps_.count(key) != 0) {
        commons::log(commons::kLogWarning,
                     "%s: Audio frame dump for channel name %s, user id %s location %s has been "
                     "started.",
                     kTag, channel.c_str(), user.c_str(), location.c_str());
        continue;
      }
      pending_audio_dumps_[key] = from;
      const int32_t duration = entry.getInt("duration", 0);
      const int started = options_.diagnostics->startAudioFrameDump(
          channel, user, location, uuid, "", static_cast<int64_t>(duration), false);
      if (started != 0) {
        commons::log(commons::kLogWarning,
                     "%s: Audio frame dump for channel name %s, user id %s location %s not "
                     "started (%d).",
                     kTag, channel.c_str(), user.c_str(), location.c_str(), started);
        refused.push_back({channel, user, location, uuid});
      }
    }
  }
  reply(from, statusAnswer("audio_dump", "ok", "success"));
  for (const Refused& dump : refused) {
    OnAudioDumpResult(dump.channel, dump.user, dump.location, dump.uuid, {});
  }
  return true;
}

bool StatsReporterDolvin::OnFileCommand(
    const commons::SocketAddress& from, const StatsServiceRequest& request, const char* resp_name,
    const char* config_key, const char* action_text,
    const std::function<int32_t(FileTransferService*, const std::string& params)>& command) {
  char answer[1024];
  if (!file_transfer_) {
    commons::log(commons::kLogWarning, "%s: Audio frame dump has not been started when %s.", kTag,
                 resp_name);
    snprintf(answer, sizeof(answer),
             "{\"resp\": \"%s\", \"status\": \"failed\", \"code\": -1, \"msg\": \"invalid "
             "state\"}",
             resp_name);
    reply(from, answer);
    return false;
  }
  auto params = request.params.find(config_key);
  if (params == request.params.end()) {
    commons::log(commons::kLogWarning, "%s: Cannot find param %s.", kTag, config_key);
    snprintf(answer, sizeof(answer),
             "{\"resp\": \"%s\", \"status\": \"failed\", \"code\": -1, \"msg\": \"invalid "
             "arguments\"}",
             resp_name);
    reply(from, answer);
    return false;
  }
  const int32_t code = command(file_transfer_.get(), params->second);
  if (code == 0) {
    snprintf(answer, sizeof(answer),
             "{\"resp\": \"%s\", \"status\": \"ok\", \"code\": 0, \"msg\": \"success\"}",
             resp_name);
  } else {
    char msg[64];
    snprintf(msg, sizeof(msg), "%s failed", action_text);
    snprintf(answer, sizeof(answer),
             "{\"resp\": \"%s\", \"status\": \"failed\", \"code\": %d, \"msg\": \"%s\"}", resp_name,
             code, msg);
  }
  reply(from, answer);
  return code == 0;
}

bool StatsReporterDolvin::OnGetDumpFile(const commons::SocketAddress& from,
                                        const StatsServiceRequest& request) {
  std::weak_ptr<StatsReporterDolvin> weak = weak_from_this();
  auto worker = options_.worker;
  return OnFileCommand(from, request, "get_dump_file", "file_configs", "start send file",
                       [weak, worker, from](FileTransferService* service, const std::string& text) {
                         commons::JsonDocument params(text);
                         return service->OnFileRequest(
                             params.getInt("fileno", 0), params.getInt("nonce", -1),
                             params.getString("chid", ""), params.getString("userid", ""),
                             params.getString("location", ""), params.getString("uuid", ""), worker,
                             std::make_shared<FileDataSender>(weak, from));
                       });
}

bool StatsReporterDolvin::OnGetDumpFileSeg(const commons::SocketAddress& from,
                                           const StatsServiceRequest& request) {
  return OnFileCommand(
      from, request, "get_dump_file_seg", "file_seg_configs", "request send file segment",
      [](FileTransferService* service, const std::string& text) {
        commons::JsonDocument params(text);
        return service->OnRangeRequest(params.getInt("fileno", 0), params.getInt("nonce", -1),
                                       static_cast<int64_t>(params.getInt("start_pos", 0)),
                                       static_cast<int64_t>(params.getInt("end_pos", -1)));
      });
}

bool StatsReporterDolvin::OnGetDumpFileEnd(const commons::SocketAddress& from,
                                           const StatsServiceRequest& request) {
  return OnFileCommand(from, request, "finish_get_dump_file", "finish_file_configs",
                       "finish get dump file",
                       [](FileTransferService* service, const std::string& text) {
                         commons::JsonDocument params(text);
                         return service->OnFileCommand(params.getInt("fileno", 0));
                       });
}

bool StatsReporterDolvin::OnDeleteDumpFile(const commons::SocketAddress& from,
                                           const StatsServiceRequest& request) {
  return OnFileCommand(from, request, "delete_dump_file", "delete_file_configs", "delete dump file",
                       [](FileTransferService* service, const std::string& text) {
                         commons::JsonDocument params(text);
                         return service->OnFileCommand2(params.getInt("fileno", 0));
                       });
}

void StatsReporterDolvin::OnAudioDumpResult(const std::string& channel_id,
                                            const std::string& user_id, const std::string& location,
                                            const std::string& uuid,
                                            const std::vector<std::string>& files) {
  std::string key = channel_id;
  key += user_id;
  key += location;
  auto pending = pending_audio_dumps_.find(key);
  if (pending == pending_audio_dumps_.end()) return;
  const commons::SocketAddress to = pending->second;
  pending_audio_dumps_.erase(pending);
  int32_t file_no = -1;
  int64_t size = 0;
  if (!files.empty() && commons::getFileSize(files[0], &size) && size >= 1 && file_transfer_) {
    file_no = file_transfer_->TransferAudioDump(channel_id, user_id, location, uuid, files[0]);
  }
  // A dump whose file could not be registered (no transfer service after a
  // stop, a refused file) is reported as failed: the tool could not fetch it.
  const bool ok = file_no > 0;
  if (!ok) {
    commons::log(commons::kLogWarning,
                 "%s: Audio frame dump channel %s, user %s, location %s, uuid %s, dump file "
                 "failed",
                 kTag, channel_id.c_str(), user_id.c_str(), location.c_str(), uuid.c_str());
  }
  const std::string path = ok ? escaped(files[0]) : "null";
  const std::string text = std::string("{\"resp\": \"audio_dump_result\", \"status\": \"") +
                           (ok ? "ok" : "failed") + "\", \"result\": {\"chid\": \"" +
                           escaped(channel_id) + "\", \"userid\": \"" + escaped(user_id) +
                           "\", \"uuid\": \"" + escaped(uuid) + "\", \"location\": \"" +
                           escaped(location) + "\", \"file_path\": \"" + path +
                           "\", \"file_size\": " + std::to_string(size) +
                           ", \"file_no\": " + std::to_string(file_no) + "}}";
  SendMessage(to, StatsServiceMessageKind::kAudioDumpResult, text, kRepeat);
}

}  // namespace rtc
}  // namespace qovix
