// Records the benchmark clip's Opus packets (gliding_tones_recording.h):
//   qovix_record_gliding_tones testing/neteq/gliding_tones_opus.pcap
#include <cstdio>
#include <string>

#include "testing/neteq/gliding_tones_recording.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.pcap\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!qovix::testing::writeGlidingTonesRecording(argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
