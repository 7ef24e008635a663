#ifndef TESTING_GST_CHAIN_GST_CHAIN_H_
#define TESTING_GST_CHAIN_GST_CHAIN_H_

// GStreamer elements between a source pad and a sink pad of ours, in a
// pipeline that plays: buffers pushed are handled on the calling thread, so
// a benchmark measures the elements' own work. The sink counts and drops
// what comes out. Used by one thread at a time.

#include <cstddef>
#include <cstdint>

// GStreamer's own type names, so that users need not include gst/gst.h.
typedef struct _GstBuffer GstBuffer;    // NOLINT(bugprone-reserved-identifier)
typedef struct _GstCaps GstCaps;        // NOLINT(bugprone-reserved-identifier)
typedef struct _GstElement GstElement;  // NOLINT(bugprone-reserved-identifier)
typedef struct _GstEvent GstEvent;      // NOLINT(bugprone-reserved-identifier)
typedef struct _GstPad GstPad;          // NOLINT(bugprone-reserved-identifier)

namespace qovix {
namespace bench {

class GstChain {
 public:
  // `description` as for gst-launch; `caps` (taken) describe what is pushed.
  GstChain(const char* description, GstCaps* caps);
  ~GstChain();
  GstChain(const GstChain&) = delete;
  GstChain& operator=(const GstChain&) = delete;

  // The element of that name (a new reference).
  GstElement* element(const char* name);
  void push(GstBuffer* buffer);
  void pushEvent(GstEvent* event);
  // Buffers that came out of any chain so far.
  static uint64_t buffersOut();

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* bin_ = nullptr;
  GstPad* src_ = nullptr;
  GstPad* sink_ = nullptr;
};

// A new buffer holding a copy of `data`.
GstBuffer* newBuffer(const uint8_t* data, size_t length);
// Caps of raw I420 video and of 16-bit mono PCM, for a chain's source.
GstCaps* i420Caps(int width, int height, int fps);
GstCaps* monoPcmCaps(int rate);

}  // namespace bench
}  // namespace qovix

#endif  // TESTING_GST_CHAIN_GST_CHAIN_H_
