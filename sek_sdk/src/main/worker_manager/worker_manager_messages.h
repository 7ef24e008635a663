#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_MESSAGES_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_MESSAGES_H_

// What the worker-manager channel reads and writes: the frame that carries
// one JSON text on a worker link, the access point's allocation answer and
// the rule that turns a listed server into the address to dial.
//
//   WorkerManagerMessage frame("{...}");
//   commons::Packer out;  if (frame.pack(out) == 0) send(out);
//   WorkerManagerResponse answer;  parseWorkerManagerResponse(body, &answer);

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/packer/packable_message.h"

namespace qovix {
namespace worker_manager {

constexpr uint16_t kWorkerManagerServerType = 1000;
constexpr uint16_t kWorkerManagerUri = 1000;
// The frame's 8 header bytes leave this much for the text.
constexpr size_t kMaxWorkerText = 65535 - 8;
// Servers taken from one answer; the rest are ignored.
constexpr size_t kMaxServersPerAnswer = 32;

// {u16 length, u16 1000, u16 1000, u16 text length, text}.
class WorkerManagerMessage : public commons::PackableMessage {
 public:
  WorkerManagerMessage() : PackableMessage(kWorkerManagerServerType, kWorkerManagerUri) {}
  explicit WorkerManagerMessage(std::string text)
      : PackableMessage(kWorkerManagerServerType, kWorkerManagerUri), text(std::move(text)) {}

  std::string text;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

struct WorkerServerInfo {
  std::string address;
  uint32_t tcp = 0;
  uint32_t tcps = 0;
};

struct WorkerManagerResponse {
  std::string sid;
  uint64_t ts = 0;
  uint32_t seq = 0;
  std::string cname;
  uint32_t requestId = 0;
  uint32_t code = 0;
  std::string reason;
  uint32_t vid = 0;
  uint64_t serverTs = 0;
  std::string workerToken;
  std::vector<WorkerServerInfo> servers;  // at most kMaxServersPerAnswer
};

// False when the text is not a JSON object; missing or mistyped members
// read as empty or 0, a missing or non-array "servers" as no servers, and
// entries that are not objects are skipped.
bool parseWorkerManagerResponse(const std::string& text, WorkerManagerResponse* out);

// The address to dial for a listed server. On an IPv6-only network an IPv4
// address gets the NAT64 prefix 64:ff9b::/96 and IPv6 stays; elsewhere IPv4
// stays, IPv4-mapped and NAT64 IPv6 addresses become their IPv4 address and
// any other IPv6 address is empty. Texts that do not parse are empty.
commons::SocketAddress workerServerAddress(const std::string& ip, uint16_t port, bool ipv6_only);

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_MESSAGES_H_
