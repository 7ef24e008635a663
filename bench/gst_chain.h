#ifndef BENCH_GST_CHAIN_H_
#define BENCH_GST_CHAIN_H_

// GStreamer elements between a source pad and a sink pad of ours, in a
// pipeline that plays: buffers pushed are handled on the calling thread, so
// a benchmark measures the elements' own work. The sink counts and drops
// what comes out.

#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qovix {
namespace bench {

class GstChain {
 public:
  // `caps` (taken) describe what is pushed.
  GstChain(const char* description, GstCaps* caps) {
    GError* error = nullptr;
    bin_ = gst_parse_bin_from_description(description, TRUE, &error);
    if (bin_ == nullptr) {
      std::fprintf(stderr, "GStreamer: %s\n", error != nullptr ? error->message : "?");
      std::exit(1);
    }
    pipeline_ = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline_), bin_);
    src_ = gst_pad_new("src", GST_PAD_SRC);
    sink_ = gst_pad_new("sink", GST_PAD_SINK);
    gst_pad_set_chain_function(sink_, &GstChain::chain);
    gst_pad_set_event_function(sink_, [](GstPad*, GstObject*, GstEvent* event) -> gboolean {
      gst_event_unref(event);
      return TRUE;
    });
    GstPad* bin_sink = gst_element_get_static_pad(bin_, "sink");
    GstPad* bin_src = gst_element_get_static_pad(bin_, "src");
    gst_pad_link(src_, bin_sink);
    gst_pad_link(bin_src, sink_);
    gst_object_unref(bin_sink);
    gst_object_unref(bin_src);
    gst_pad_set_active(src_, TRUE);
    gst_pad_set_active(sink_, TRUE);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    gst_pad_push_event(src_, gst_event_new_stream_start("bench"));
    gst_pad_push_event(src_, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src_, gst_event_new_segment(&segment));
  }
  ~GstChain() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(src_);
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }
  GstChain(const GstChain&) = delete;
  GstChain& operator=(const GstChain&) = delete;

  GstElement* element(const char* name) { return gst_bin_get_by_name(GST_BIN(bin_), name); }
  void push(GstBuffer* buffer) { gst_pad_push(src_, buffer); }
  void pushEvent(GstEvent* event) { gst_pad_push_event(src_, event); }
  static uint64_t buffersOut() { return buffers_out_; }

 private:
  static GstFlowReturn chain(GstPad*, GstObject*, GstBuffer* buffer) {
    ++buffers_out_;
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
  }

  static inline uint64_t buffers_out_ = 0;
  GstElement* pipeline_ = nullptr;
  GstElement* bin_ = nullptr;
  GstPad* src_ = nullptr;
  GstPad* sink_ = nullptr;
};

inline GstBuffer* newBuffer(const uint8_t* data, size_t length) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, length, nullptr);
  gst_buffer_fill(buffer, 0, data, length);
  return buffer;
}

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_GST_CHAIN_H_
