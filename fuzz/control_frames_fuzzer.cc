// Drives ControlFrameManager with arbitrary sequences of new frames, writer
// blocks and unblocks, acknowledgements and losses (of ids the writer saw
// and of arbitrary ids), piggybacking and write retries, and checks after
// every step that the buffer stays within its limit, every call returns
// after a bounded number of writes, and an accepting writer drains all
// pending work.
//
// Input: 3-byte steps (op, a, b).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/control_frame_manager.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

namespace {

class Writer : public ControlFrameWriter {
 public:
  bool SendControlFrame(const ControlFrame& frame) override {
    // A call that writes more frames than can be buffered is looping.
    if (++calls_this_step > 2 * ControlFrameManager::kMaxBufferedFrames + 2) abort();
    if (!accept) return false;
    seen.push_back(frame);
    if (seen.size() > 4096) seen.erase(seen.begin(), seen.begin() + 2048);
    return true;
  }
  void OnControlFrameOverflow() override { ++overflows; }

  bool accept = true;
  size_t calls_this_step = 0;
  int overflows = 0;
  std::vector<ControlFrame> seen;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Writer writer;
  ConnectionStats stats;
  ControlFrameManager manager(&writer, &stats);
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const uint8_t op = data[i] % 8;
    const uint8_t a = data[i + 1];
    const uint8_t b = data[i + 2];
    writer.calls_this_step = 0;
    switch (op) {
      case 0:
      case 1: {
        // Many frames at once reach the 1000-entry limit quickly.
        const int count = op == 0 ? 1 : 1 + a * 4;
        for (int k = 0; k < count; ++k) {
          writer.calls_this_step = 0;
          manager.WriteOrBufferControlFrame(ControlFrame(b % 4 == 3 ? 1 : b % 3, 0, a % 8, k));
        }
        break;
      }
      case 2:
        writer.accept = (a & 1) != 0;
        break;
      case 3:
        if (!writer.seen.empty())
          manager.OnControlFrameAcked(writer.seen[(a * 256u + b) % writer.seen.size()]);
        break;
      case 4:
        if (!writer.seen.empty())
          manager.OnControlFrameLost(writer.seen[(a * 256u + b) % writer.seen.size()]);
        break;
      case 5: {
        ControlFrame forged(a % 4, 0, b, 0);
        forged.control_id = static_cast<uint16_t>(a << 8 | b);
        if ((a & 0x80) != 0) {
          manager.OnControlFrameAcked(forged);
        } else {
          manager.OnControlFrameLost(forged);
        }
        break;
      }
      case 6:
        for (int k = 0; k <= a % 8 && manager.HasPendingWork(); ++k) {
          writer.seen.push_back(manager.NextFrameForPiggybacking());
        }
        break;
      default:
        manager.OnCanWrite();
        if (writer.accept && manager.HasPendingWork()) abort();
        break;
    }
    if (manager.size() > ControlFrameManager::kMaxBufferedFrames) abort();
    if (writer.overflows > 1) abort();
  }
  return 0;
}
