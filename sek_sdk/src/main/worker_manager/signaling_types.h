#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_TYPES_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_TYPES_H_

// What the live-stream signalling parts share: the parameters the
// live-stream link hands its signalling controller, the controller's
// results and limits, and the environment (clock, timers, callback queue,
// messaging component) they run in, which tests replace.
//
//   SignalingParams params;
//   params.channelName = "room";  params.accountPrefix = appId;  params.uid = 7;
//   SignalingController2 controller(baseContext, params);

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sek_sdk/src/main/worker_manager/vesk_messaging.h"
#include "sek_sdk/src/main/worker_manager/worker_clock.h"

namespace qovix {
namespace worker_manager {

constexpr int kSignalingOk = 0;
constexpr int kSignalingInvalid = -1;
constexpr int kSignalingNotReady = -3;
constexpr int kSignalingOverLimit = -12;

// Link flags: which paths carry the texts.
constexpr uint32_t kSignalingPathService = 1;
constexpr uint32_t kSignalingPathClient = 2;

// Texts (and logins) allowed per window, and the window.
constexpr uint32_t kSignalingWindowLimit = 50;
constexpr uint64_t kSignalingWindowMs = 5000;
constexpr int32_t kSignalingDefaultClientTimeoutMs = 10000;

// The source the controller names for texts of the TCP path.
constexpr char kSignalingTcpSource[] = "tcp_client";

struct SignalingParams {
  std::string channelName;
  // The application id; the first part of the messaging login account.
  std::string accountPrefix;
  std::string reserved;
  std::string sid;
  std::string info;
  uint32_t uid = 0;
  // The connection the live stream belongs to; never dereferenced here.
  const void* connection = nullptr;
  int32_t zero = 0;
  bool broadcaster = false;
  uint32_t linkFlags = kSignalingPathService | kSignalingPathClient;
  int32_t extraValue = 0;
  // Silence after which the TCP path counts as stale.
  int32_t clientTimeoutMs = kSignalingDefaultClientTimeoutMs;
  bool flag = false;
  std::vector<std::string> workerAccounts;
  std::vector<std::string> workerAddresses;
};

struct SignalingEnvironment {
  // Empty: the major worker's clock and timers.
  WorkerClock clock;
  // Runs a task later on the major worker (the messaging component's
  // callbacks hand their effects over through it). Empty: the worker's queue.
  std::function<void(std::function<void()>)> post;
  // Empty: the product's, which has no messaging component.
  VeskMessagingFactory messaging;
};

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_TYPES_H_
