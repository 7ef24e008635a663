#include "testing/stats_tool/stats_tool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace qovix {
namespace testing {

namespace {

constexpr int kGuardMs = 60000;
constexpr size_t kDatagramSize = 1048;
constexpr size_t kHeaderSize = 24;
constexpr uint32_t kFileData = 8;

uint32_t le32(const std::string& bytes, size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t be32(const std::string& bytes, size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

// The text between `"name": "` (blanks allowed) and the next quote.
std::string StatsTool::stringMember(const std::string& json, const std::string& name) {
  size_t at = json.find("\"" + name + "\"");
  if (at == std::string::npos) return "";
  at = json.find(':', at);
  if (at == std::string::npos) return "";
  at = json.find('"', at);
  if (at == std::string::npos) return "";
  const size_t end = json.find('"', at + 1);
  if (end == std::string::npos) return "";
  return json.substr(at + 1, end - at - 1);
}

StatsTool::StatsTool(const char* local_ip) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  int buffer = 4 * 1024 * 1024;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, local_ip, &address.sin_addr);
  socklen_t length = sizeof(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  local_port_ = ntohs(address.sin_port);
}

StatsTool::~StatsTool() {
  if (fd_ >= 0) close(fd_);
}

void StatsTool::setTarget(const std::string& ip, uint16_t port) {
  target_ip_ = ip;
  target_port_ = port;
}

bool StatsTool::send(const std::string& text) { return sendTo(target_port_, text); }

bool StatsTool::sendTo(uint16_t port, const std::string& text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, target_ip_.c_str(), &to.sin_addr) != 1) return false;
  return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(text.size());
}

bool StatsTool::receiveDatagram(std::string* datagram, uint16_t* from_port, int timeout_ms) {
  pollfd waiting{fd_, POLLIN, 0};
  if (poll(&waiting, 1, timeout_ms) != 1) return false;
  char buffer[2048];
  sockaddr_in from{};
  socklen_t from_size = sizeof(from);
  const ssize_t got =
      recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
  if (got < 0) return false;
  datagram->assign(buffer, static_cast<size_t>(got));
  *from_port = ntohs(from.sin_port);
  return true;
}

bool StatsTool::receive(Message* message) { return receiveWithin(message, kGuardMs); }

bool StatsTool::receiveWithin(Message* message, int timeout_ms) {
  std::string datagram;
  uint16_t from_port = 0;
  while (receiveDatagram(&datagram, &from_port, timeout_ms)) {
    if (datagram.size() != kDatagramSize) return false;
    if (datagram.compare(0, 4, "LDXQ") != 0) return false;
    const uint32_t kind = le32(datagram, 4);
    const uint32_t sequence = le32(datagram, 8);
    const uint32_t count = le32(datagram, 12);
    const uint32_t index = le32(datagram, 16);
    const uint32_t length = le32(datagram, 20);
    if (count == 0 || index >= count || length == 0 || length > 1024) return false;
    ++seen_[sequence];
    const std::pair<uint16_t, uint32_t> key(from_port, sequence);
    if (completed_.count(key) != 0) continue;
    Partial& partial = partial_[key];
    partial.kind = kind;
    partial.count = count;
    ++partial.datagrams;
    partial.fragments[index] = datagram.substr(kHeaderSize, length);
    if (partial.fragments.size() < count) continue;
    message->kind = kind;
    message->sequence = sequence;
    message->fragments = count;
    message->datagrams = partial.datagrams;
    message->fromPort = from_port;
    message->text.clear();
    for (const auto& fragment : partial.fragments) message->text += fragment.second;
    partial_.erase(key);
    completed_.insert(key);
    return true;
  }
  return false;
}

uint32_t StatsTool::datagramsOf(uint32_t sequence) const {
  auto it = seen_.find(sequence);
  return it == seen_.end() ? 0 : it->second;
}

bool StatsTool::request(const std::string& text, Message* answer) {
  return send(text) && receive(answer);
}

bool StatsTool::requestChallenge(std::string* challenge_hex) {
  Message answer;
  if (!request(R"({"req": "connect"})", &answer)) return false;
  if (stringMember(answer.text, "status") != "challenge") return false;
  *challenge_hex = stringMember(answer.text, "challenge");
  return challenge_hex->size() == 32;
}

std::string StatsTool::proofFor(const std::string& secret, const std::string& challenge_hex) {
  std::string challenge;
  for (size_t i = 0; i + 1 < challenge_hex.size(); i += 2) {
    challenge.push_back(static_cast<char>(std::stoi(challenge_hex.substr(i, 2), nullptr, 16)));
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), secret.data(), secret.size(),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac, &mac_size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < mac_size; ++i) {
    hex.push_back(kHex[mac[i] >> 4]);
    hex.push_back(kHex[mac[i] & 0xF]);
  }
  return hex;
}

bool StatsTool::connect(const std::string& secret) {
  std::string challenge;
  if (!requestChallenge(&challenge)) return false;
  Message answer;
  if (!request(R"({"req": "connect", "params": {"proof": ")" + proofFor(secret, challenge) + "\"}}",
               &answer)) {
    return false;
  }
  return stringMember(answer.text, "status") == "ok";
}

bool StatsTool::discover(const std::string& secret, uint16_t first, uint16_t last) {
  target_ip_ = "127.0.0.1";
  for (uint32_t port = first; port <= last; ++port) {
    sendTo(static_cast<uint16_t>(port), R"({"req": "connect"})");
  }
  Message message;
  while (receive(&message)) {
    if (message.kind != 0) continue;
    const std::string status = stringMember(message.text, "status");
    if (status == "challenge") {
      sendTo(message.fromPort, R"({"req": "connect", "params": {"proof": ")" +
                                   proofFor(secret, stringMember(message.text, "challenge")) +
                                   "\"}}");
    } else if (status == "ok" && stringMember(message.text, "resp") == "connect") {
      setTarget("127.0.0.1", message.fromPort);
      return true;
    }
  }
  return false;
}

bool StatsTool::receiveKind(uint32_t kind, Message* message, std::vector<Message>* others) {
  while (receive(message)) {
    // Late answers of the other SDKs found while discovering are not ours.
    if (target_port_ != 0 && message->fromPort != target_port_) continue;
    if (message->kind == kind) return true;
    if (others != nullptr) others->push_back(*message);
  }
  return false;
}

bool StatsTool::requestKind(const std::string& text, uint32_t kind, Message* answer,
                            std::vector<Message>* others) {
  return send(text) && receiveKind(kind, answer, others);
}

bool StatsTool::parseChunk(const std::string& text, Chunk* chunk) {
  if (text.size() < 20 || be32(text, 0) != 0) return false;
  const uint32_t length = be32(text, 16);
  if (length == 0 || length > 960 || text.size() != 20 + static_cast<size_t>(length)) return false;
  chunk->nonce = be32(text, 4);
  chunk->fileNo = be32(text, 8);
  chunk->offset = be32(text, 12);
  chunk->data = text.substr(20);
  return true;
}

bool StatsTool::fetchFile(int32_t file_no, int32_t nonce, int64_t size, std::string* content,
                          std::vector<Message>* others) {
  content->assign(static_cast<size_t>(size), '\0');
  std::vector<bool> have(static_cast<size_t>(size), false);
  int64_t missing = size;
  int rounds = 0;
  // Other messages (statistics dumps, log lines) keep coming during a call:
  // two seconds without a new byte of the file mean lost chunks.
  auto last_progress = std::chrono::steady_clock::now();
  while (missing > 0) {
    Message message;
    const bool got = receiveWithin(&message, 500);
    Chunk chunk;
    const bool ours = got && message.kind == kFileData && parseChunk(message.text, &chunk) &&
                      chunk.fileNo == static_cast<uint32_t>(file_no);
    if (got && !ours && others != nullptr) others->push_back(message);
    if (!ours) {
      if (std::chrono::steady_clock::now() - last_progress < std::chrono::seconds(2)) continue;
      // Ask again for the first gap.
      if (++rounds > 30) return false;
      last_progress = std::chrono::steady_clock::now();
      int64_t start = 0;
      while (start < size && have[static_cast<size_t>(start)]) ++start;
      int64_t end = start;
      while (end < size && !have[static_cast<size_t>(end)]) ++end;
      send(R"({"req": "get_dump_file_seg", "params": {"file_seg_configs": {"fileno": )" +
           std::to_string(file_no) + ", \"nonce\": " + std::to_string(nonce) + ", \"start_pos\": " +
           std::to_string(start) + ", \"end_pos\": " + std::to_string(end) + "}}}");
      continue;
    }
    if (chunk.nonce != static_cast<uint32_t>(nonce)) return false;
    if (chunk.offset + chunk.data.size() > static_cast<size_t>(size)) return false;
    for (size_t i = 0; i < chunk.data.size(); ++i) {
      const size_t at = chunk.offset + i;
      (*content)[at] = chunk.data[i];
      if (!have[at]) {
        have[at] = true;
        --missing;
        last_progress = std::chrono::steady_clock::now();
      }
    }
  }
  return true;
}

}  // namespace testing
}  // namespace qovix
