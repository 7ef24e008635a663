// Runs a GStreamer pipeline for the FEC peer tests, for pipelines that
// gst-launch-1.0 cannot express: the element named "fecdec" (rtpulpfecdec)
// is given the packet store of the element named "storage" (rtpstorage).
//
//   gst_fec_peer "<pipeline>" <ready port> <milliseconds>
//
// Once the pipeline plays, one datagram "ready" goes to 127.0.0.1:<ready
// port>, followed by " <port>" when the pipeline has a udpsrc named "src":
// the port it bound (told port=0, it takes one of the system's choosing,
// which no other test can hold). The pipeline runs until an error, end of
// stream or the time is up; then the decoder's "recovered <n> unrecovered
// <n>" is printed.
#include <arpa/inet.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// GStreamer keeps its type system and registry for the life of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

void sendReady(int port, int source_port) {
  char text[32];
  const int length = source_port > 0 ? snprintf(text, sizeof(text), "ready %d", source_port)
                                     : snprintf(text, sizeof(text), "ready");
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, text, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&address),
         sizeof(address));
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: gst_fec_peer <pipeline> <ready port> <milliseconds>\n");
    return 2;
  }
#ifdef QOVIX_GST_PLUGIN_DIR
  // The sysroot's plugins, scanned in this process: the machine's scanner
  // helper and plugins are of another architecture.
  setenv("GST_PLUGIN_SYSTEM_PATH_1_0", QOVIX_GST_PLUGIN_DIR, 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
#endif
  gst_init(&argc, &argv);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(argv[1], &error);
  if (pipeline == nullptr || error != nullptr) {
    fprintf(stderr, "pipeline: %s\n", error != nullptr ? error->message : "?");
    return 2;
  }
  GstElement* storage = gst_bin_get_by_name(GST_BIN(pipeline), "storage");
  GstElement* fecdec = gst_bin_get_by_name(GST_BIN(pipeline), "fecdec");
  if (storage != nullptr && fecdec != nullptr) {
    GObject* internal = nullptr;
    g_object_get(storage, "internal-storage", &internal, nullptr);
    g_object_set(fecdec, "storage", internal, nullptr);
    g_object_unref(internal);
  }
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) ==
          GST_STATE_CHANGE_FAILURE) {
    fprintf(stderr, "pipeline does not play\n");
    return 1;
  }
  // udpsrc names the port it bound once it runs.
  int source_port = 0;
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  if (source != nullptr) {
    g_object_get(source, "port", &source_port, nullptr);
    gst_object_unref(source);
  }
  sendReady(atoi(argv[2]), source_port);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(atoll(argv[3])) * GST_MSECOND,
                                 static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  int result = 0;
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* failure = nullptr;
    gst_message_parse_error(message, &failure, nullptr);
    fprintf(stderr, "error: %s\n", failure->message);
    g_error_free(failure);
    result = 1;
  }
  if (message != nullptr) gst_message_unref(message);
  if (fecdec != nullptr) {
    guint recovered = 0;
    guint unrecovered = 0;
    g_object_get(fecdec, "recovered", &recovered, "unrecovered", &unrecovered, nullptr);
    printf("recovered %u unrecovered %u\n", recovered, unrecovered);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  if (storage != nullptr) gst_object_unref(storage);
  if (fecdec != nullptr) gst_object_unref(fecdec);
  gst_object_unref(pipeline);
  return result;
}
