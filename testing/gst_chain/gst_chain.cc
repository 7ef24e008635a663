#include "testing/gst_chain/gst_chain.h"

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>

namespace qovix {
namespace bench {

namespace {

uint64_t buffers_out = 0;

GstFlowReturn countAndDrop(GstPad*, GstObject*, GstBuffer* buffer) {
  ++buffers_out;
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

}  // namespace

GstChain::GstChain(const char* description, GstCaps* caps) {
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
  gst_pad_set_chain_function(sink_, &countAndDrop);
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

GstChain::~GstChain() {
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(src_);
  gst_object_unref(sink_);
  gst_object_unref(pipeline_);
}

GstElement* GstChain::element(const char* name) { return gst_bin_get_by_name(GST_BIN(bin_), name); }

void GstChain::push(GstBuffer* buffer) { gst_pad_push(src_, buffer); }

void GstChain::pushEvent(GstEvent* event) { gst_pad_push_event(src_, event); }

uint64_t GstChain::buffersOut() { return buffers_out; }

GstBuffer* newBuffer(const uint8_t* data, size_t length) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, length, nullptr);
  gst_buffer_fill(buffer, 0, data, length);
  return buffer;
}

GstCaps* i420Caps(int width, int height, int fps) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                             width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                             fps, 1, nullptr);
}

GstCaps* monoPcmCaps(int rate) {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                             rate, "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING,
                             "interleaved", nullptr);
}

}  // namespace bench
}  // namespace qovix
