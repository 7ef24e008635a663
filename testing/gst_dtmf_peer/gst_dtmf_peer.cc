// gst_dtmf_peer <pipeline> <source name> <event> <volume> <file> <bytes>
//
// Runs <pipeline>, starts DTMF <event> at <volume> on the element named
// <source name> (rtpdtmfsrc or dtmfsrc), stops it once <file> holds
// <bytes> bytes, and ends the stream. Exits 0 when the stream ended
// cleanly, 1 otherwise (the reason on stderr). Gives up after 30 s.
#include <gst/gst.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// GStreamer keeps its type system and registry for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

bool sendDtmf(GstElement* source, int number, int volume, bool start) {
  GstStructure* structure =
      gst_structure_new("dtmf-event", "type", G_TYPE_INT, 1, "number", G_TYPE_INT, number, "volume",
                        G_TYPE_INT, volume, "start", G_TYPE_BOOLEAN, start, nullptr);
  // Through the source pad: rtpdtmfsrc takes the event only there.
  GstPad* pad = gst_element_get_static_pad(source, "src");
  if (!pad) return false;
  const bool sent =
      gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, structure)) != 0;
  gst_object_unref(pad);
  return sent;
}

long fileSize(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s <pipeline> <source> <event> <volume> <file> <bytes>\n", argv[0]);
    return 1;
  }
#ifdef QOVIX_GST_PLUGIN_DIR
  // The sysroot's plugins, scanned in this process: the machine's scanner
  // helper and plugins are of another architecture.
  setenv("GST_PLUGIN_SYSTEM_PATH_1_0", QOVIX_GST_PLUGIN_DIR, 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
#endif
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(argv[1], &error);
  if (!pipeline) {
    fprintf(stderr, "gst_parse_launch: %s\n", error ? error->message : "?");
    return 1;
  }
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), argv[2]);
  if (!source) {
    fprintf(stderr, "no element named %s\n", argv[2]);
    return 1;
  }
  const int number = atoi(argv[3]);
  const int volume = atoi(argv[4]);
  const long bytes = atol(argv[6]);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // The pipeline prerolls only once the source sends data, which it does
  // only during an event: wait for the source alone to run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  GstState state = GST_STATE_NULL;
  while (gst_element_get_state(source, &state, nullptr, 0) != GST_STATE_CHANGE_FAILURE &&
         state < GST_STATE_PAUSED && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int status = 0;
  // A live source takes events once its clock runs.
  while (!sendDtmf(source, number, volume, true)) {
    if (std::chrono::steady_clock::now() > give_up) {
      fprintf(stderr, "the source refused the DTMF start\n");
      status = 1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The tone lasts until enough has been written.
  while (status == 0 && fileSize(argv[5]) < bytes) {
    if (std::chrono::steady_clock::now() > give_up) {
      fprintf(stderr, "only %ld bytes written\n", fileSize(argv[5]));
      status = 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status == 0 && !sendDtmf(source, number, volume, false)) status = 1;
  gst_element_send_event(pipeline, gst_event_new_eos());
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_EOS) {
    fprintf(stderr, "the stream did not end\n");
    status = 1;
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(source);
  gst_object_unref(pipeline);
  gst_deinit();
  return status;
}
