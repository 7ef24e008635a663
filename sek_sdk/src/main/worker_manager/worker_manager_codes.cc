#include "sek_sdk/src/main/worker_manager/worker_manager_codes.h"

namespace qovix {
namespace worker_manager {

const char* workerCodeText(int code) {
  switch (code) {
    case kWorkerNoServer:
      return "No available worker manager";
    case kWorkerUdpError:
      return "Udp bind socket error";
    case kWorkerTcpError:
      return "Tcp connection error";
    case kWorkerSocketError:
      return "Socket error in connection";
    case kWorkerSuccess:
      return "Server response success";
    case kWorkerNoCommand:
      return "Error: Server response has not command";
    case kWorkerNoPort:
      return "Error: App center response without TCP port";
    case kWorkerNoAddress:
      return "Error: App center response without valid ip";
    case kWorkerBadArgument:
      return "Error: App center response invalid argument";
    case kWorkerNoRequest:
      return "Error: no worker request";
    case kWorkerTooFast:
      return "Error: Server request too fast";
    case kWorkerTempError:
      return "Error: Server temp error";
    case kWorkerServerError:
      return "Error: Server error";
    default:
      return "";
  }
}

int workerReportForAnswer(uint32_t answer_code) {
  switch (answer_code) {
    case 400:
      return kWorkerBadArgument;
    case 404:
      return kWorkerNoRequest;
    case 429:
      return kWorkerTooFast;
    case 500:
    case 501:
    case 502:
      return kWorkerTempError;
    default:
      return kWorkerServerError;
  }
}

bool workerAnswerAdvancesBackoff(uint32_t answer_code) {
  return answer_code != kWorkerAnswerOk && answer_code != 400 && answer_code != 404;
}

uint64_t nextWorkerBackoffMs(uint64_t backoff_ms) {
  if (backoff_ms == 0) return kFirstWorkerBackoffMs;
  if (backoff_ms >= kMaxWorkerBackoffMs / 2) return kMaxWorkerBackoffMs;
  return backoff_ms * 2;
}

}  // namespace worker_manager
}  // namespace qovix
