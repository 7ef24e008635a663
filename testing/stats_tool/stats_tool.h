#ifndef TESTING_STATS_TOOL_STATS_TOOL_H_
#define TESTING_STATS_TOOL_STATS_TOOL_H_

// A stand-in of the statistics-service tool: a UDP client on loopback that
// sends JSON requests, answers the SDK's connect challenge with
// HMAC-SHA256(secret, challenge), reassembles the SDK's fragmented messages
// (1048-byte datagrams: magic "LDXQ", kind, sequence, fragment count, index
// and length, little-endian, then 1024 payload bytes) and fetches dump
// files by range.
//
//   StatsTool tool;
//   tool.setTarget(reporter_address);
//   ASSERT_TRUE(tool.connect(secret));
//   tool.send(R"({"req": "get_connections"})");
//   StatsTool::Message answer;
//   ASSERT_TRUE(tool.receive(&answer));
//
// One thread; every wait ends after a minute at the latest, a deadlock
// guard rather than a timing.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qovix {
namespace testing {

class StatsTool {
 public:
  struct Message {
    uint32_t kind = 0;
    uint32_t sequence = 0;
    uint32_t fragments = 0;
    // Datagrams taken in for this message, repeats included.
    uint32_t datagrams = 0;
    // The sender's port.
    uint16_t fromPort = 0;
    std::string text;
  };
  struct Chunk {
    uint32_t nonce = 0;
    uint32_t fileNo = 0;
    uint32_t offset = 0;
    std::string data;
  };

  // Binds to `local_ip` on a free port; valid() false when that fails.
  explicit StatsTool(const char* local_ip = "127.0.0.1");
  ~StatsTool();
  StatsTool(const StatsTool&) = delete;
  StatsTool& operator=(const StatsTool&) = delete;

  bool valid() const { return fd_ >= 0; }
  uint16_t localPort() const { return local_port_; }
  void setTarget(const std::string& ip, uint16_t port);
  bool send(const std::string& text);
  // The next complete message (its later repeats are dropped); false when
  // nothing complete arrived within the guard time or a datagram broke the
  // format.
  bool receive(Message* message);
  // A message whose datagrams are already here; false at once otherwise.
  bool receiveNow(Message* message) { return receiveWithin(message, 0); }
  // Sends the request and returns the next message.
  bool request(const std::string& text, Message* answer);
  // The two-step connect; true when the SDK answered "ok".
  bool connect(const std::string& secret);
  // Finds the SDK that knows `secret` among the ports `first` to `last` of
  // 127.0.0.1 (others, of other processes, refuse the proof), as a tool
  // does: asks each to connect, answers every challenge, and targets and is
  // a peer of the one that answers "ok".
  bool discover(const std::string& secret, uint16_t first, uint16_t last);
  // Sends the request and returns the next message of `kind` from the
  // target; messages of other kinds that come first are kept in `others`
  // (when given), those of other senders dropped.
  bool requestKind(const std::string& text, uint32_t kind, Message* answer,
                   std::vector<Message>* others = nullptr);
  // The next message of `kind`, as above.
  bool receiveKind(uint32_t kind, Message* message, std::vector<Message>* others = nullptr);
  // The text of a string member `name` of a flat JSON answer; "" if none.
  static std::string stringMember(const std::string& json, const std::string& name);
  // Sends {"req": "connect"} and returns the challenge's hex text.
  bool requestChallenge(std::string* challenge_hex);
  static std::string proofFor(const std::string& secret, const std::string& challenge_hex);

  // Reads one FileData text.
  static bool parseChunk(const std::string& text, Chunk* chunk);
  // Collects FileData messages until `size` bytes of file `file_no` arrived,
  // asking again by range ("get_dump_file_seg") for the first gap after two
  // seconds without a new byte. Other messages are kept in `others`.
  bool fetchFile(int32_t file_no, int32_t nonce, int64_t size, std::string* content,
                 std::vector<Message>* others);

  // Datagrams taken in for one sequence number, repeats included.
  uint32_t datagramsOf(uint32_t sequence) const;

 private:
  struct Partial {
    uint32_t kind = 0;
    uint32_t count = 0;
    uint32_t datagrams = 0;
    std::map<uint32_t, std::string> fragments;
  };
  bool receiveDatagram(std::string* datagram, uint16_t* from_port, int timeout_ms);
  bool sendTo(uint16_t port, const std::string& text);
  bool receiveWithin(Message* message, int timeout_ms);

  int fd_ = -1;
  uint16_t local_port_ = 0;
  std::string target_ip_;
  uint16_t target_port_ = 0;
  // By sender port and sequence: each SDK numbers its own messages.
  std::map<std::pair<uint16_t, uint32_t>, Partial> partial_;
  std::set<std::pair<uint16_t, uint32_t>> completed_;
  std::map<uint32_t, uint32_t> seen_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_STATS_TOOL_STATS_TOOL_H_
