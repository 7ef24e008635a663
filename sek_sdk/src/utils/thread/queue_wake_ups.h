#ifndef SEK_SDK_SRC_UTILS_THREAD_QUEUE_WAKE_UPS_H_
#define SEK_SDK_SRC_UTILS_THREAD_QUEUE_WAKE_UPS_H_

// How often the task queues of the process have had to wake their loop: each
// wake-up is a system call of the posting thread and a sleep and wake of the
// loop's; and how many task nodes they have made, which stops once the
// queues and their shared reserve of spare nodes have warmed up. Kept apart
// from the queue's header so that measurements can read them without every
// user of the queue depending on it.

#include <cstdint>

namespace qovix {
namespace commons {

// Wake-ups written by every EventAsyncQueue since the process started.
uint64_t queueWakeUps();
// Task nodes made by every EventAsyncQueue since the process started.
uint64_t queueNodesMade();
// Spare nodes in the process's reserve, which no queue keeps.
uint32_t queueReservedNodes();
// Task nodes that exist now: queued, spare or cached by a posting thread.
uint64_t queueNodesLive();
// Spare nodes that the queues keep for their producers.
uint64_t queueSpareNodes();
// Chunks that carry spare nodes, empty or not, that exist now.
uint64_t queueChunksLive();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_QUEUE_WAKE_UPS_H_
