#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_CODES_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_CODES_H_

// The outcome codes a worker-manager channel reports to its owner, their
// texts, the code an allocation answer maps to and the back-off that holds
// the next request back after a refused one.
//
//   int report = workerReportForAnswer(answer.code);
//   if (workerAnswerAdvancesBackoff(answer.code)) backoff = nextWorkerBackoffMs(backoff);

#include <cstdint>

namespace qovix {
namespace worker_manager {

constexpr int kWorkerNoServer = 0;
constexpr int kWorkerUdpError = 1;
constexpr int kWorkerTcpError = 2;
constexpr int kWorkerLinkReset = 3;
constexpr int kWorkerSocketError = 4;
constexpr int kWorkerSilent = 5;
constexpr int kWorkerSuccess = 6;
constexpr int kWorkerNoCommand = 7;
constexpr int kWorkerNoPort = 8;
constexpr int kWorkerNoAddress = 9;
constexpr int kWorkerBadArgument = 10;
constexpr int kWorkerNoRequest = 11;
constexpr int kWorkerTooFast = 12;
constexpr int kWorkerTempError = 13;
constexpr int kWorkerServerError = 14;

constexpr uint32_t kWorkerAnswerOk = 200;
constexpr uint64_t kFirstWorkerBackoffMs = 4000;
constexpr uint64_t kMaxWorkerBackoffMs = 30000;

// "" for codes 3, 5 and unknown codes.
const char* workerCodeText(int code);
// The code reported for an answer code other than 200.
int workerReportForAnswer(uint32_t answer_code);
// 400 and 404 leave the back-off as it is; 200 resets it; others advance.
bool workerAnswerAdvancesBackoff(uint32_t answer_code);
// 4000 from 0, then doubled, 30000 once the double would reach it.
uint64_t nextWorkerBackoffMs(uint64_t backoff_ms);

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_MANAGER_CODES_H_
