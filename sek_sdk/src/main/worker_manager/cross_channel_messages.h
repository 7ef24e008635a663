#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_CROSS_CHANNEL_MESSAGES_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_CROSS_CHANNEL_MESSAGES_H_

// The JSON texts of the cross-channel media relay: the worker allocation
// request, the six relay requests and the heartbeat ping the relay sends to
// its worker, and readers for the three answers it gets back.
//
//   CrossChannelIdentity id{appId, cname, uid, version, sid};
//   std::string text = buildRelayRequest(id, params, "SetSourceChannel",
//                                        processCrossChannelCounters(), tickMs());
//   CrossChannelResponse answer = readCrossChannelResponse(received);
//
// Builders and readers keep no state beyond the counters they are handed.

#include <atomic>
#include <cstdint>
#include <string>

namespace qovix {
namespace worker_manager {

// Relay command numbers; the relay manager's states use the same values.
constexpr int kCrossCommandUnknown = 0;
constexpr int kCrossCommandSetSourceChannel = 4;
constexpr int kCrossCommandSetSourceUserId = 5;
constexpr int kCrossCommandSetDestChannel = 6;
constexpr int kCrossCommandStartPacketTransfer = 7;
constexpr int kCrossCommandVideoPacketReceived = 8;
constexpr int kCrossCommandAudioPacketReceived = 9;
constexpr int kCrossCommandSrcTokenExpired = 10;
constexpr int kCrossCommandDestTokenExpired = 11;
constexpr int kCrossCommandStopPacketTransfer = 13;
constexpr int kCrossCommandReconnect = 14;

// Exact, case-sensitive; any other text maps to kCrossCommandUnknown.
int getCrossChannelCommandType(const std::string& command);

// The sequence and request counters. One pair is shared by every relay of
// the process (processCrossChannelCounters); tests make their own.
// Thread: any; the counters are atomic.
struct CrossChannelCounters {
  static constexpr uint32_t kFirstValue = 10000;
  std::atomic<uint32_t> seq{kFirstValue};
  std::atomic<uint32_t> requestId{kFirstValue};
  uint32_t takeSeq() { return seq.fetch_add(1); }
  uint32_t takeRequestId() { return requestId.fetch_add(1); }
};
CrossChannelCounters& processCrossChannelCounters();

// What every relay text carries about the call.
struct CrossChannelIdentity {
  std::string appId;
  std::string cname;
  uint32_t uid = 0;
  std::string sdkVersion;
  std::string sid;
};

// The relay parameters the requests carry, all texts.
struct CrossChannelParams {
  std::string srcChannel;
  std::string srcToken;
  std::string srcUid;
  std::string destChannel;
  std::string destToken;
  std::string destUid;
};

// The allocation request for the worker-manager service; takes no counter
// value (its "seq" and "requestId" are 0).
std::string buildConnectionRequest(const CrossChannelIdentity& id, const std::string& token,
                                   uint64_t now_ms);

// One relay request for `command` (one of the six request commands); takes
// one sequence value and one request value. An unknown command gets a
// "clientRequest" holding only the command.
std::string buildRelayRequest(const CrossChannelIdentity& id, const CrossChannelParams& params,
                              const std::string& command, CrossChannelCounters& counters,
                              uint64_t now_ms);

// The heartbeat ping; takes one request value only.
std::string buildPing(const CrossChannelIdentity& id, CrossChannelCounters& counters,
                      uint64_t now_ms);

// A "serverResponse" or "serverStatus" text. Missing or mistyped keys read
// as an empty text or 0; numbers outside 0..2^32-1 read as 0.
struct CrossChannelAnswer {
  std::string command;  // top level
  uint32_t seq = 0;
  std::string cname;
  uint32_t code = 0;
  std::string reason;
  uint32_t requestId = 0;
  std::string innerCommand;  // the command answered or reported on
  int innerType = kCrossCommandUnknown;
  uint32_t innerValue = 0;  // "result" of a response, "state" of a status
};
CrossChannelAnswer readCrossChannelResponse(const std::string& text);
CrossChannelAnswer readCrossChannelStatus(const std::string& text);

struct CrossChannelPong {
  std::string command;
  std::string sid;
  std::string cname;
  uint32_t requestId = 0;
  std::string uid;
};
CrossChannelPong readCrossChannelPong(const std::string& text);

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_CROSS_CHANNEL_MESSAGES_H_
