// A tour of what the SDK can do so far, on embedded defaults.
// Usage: qovix_demo [log-folder]
#include <android/log.h>

#include <cstdio>

#include "platform/boringssl/boringssl.h"

int main(int argc, char** argv) {
  const char* folder = argc > 1 ? argv[1] : "demo-logs";
  printf("Qovix SDK demo; log folder: %s\n", folder);
  printf("crypto library: %s\n", qovix::platform::cryptoLibraryVersion());
  __android_log_print(ANDROID_LOG_INFO, "demo", "the Android log stand-in is working");
  return 0;
}
