#include "sek_sdk/src/main/core/error_code.h"

namespace qovix {
namespace rtc {
namespace {

struct ErrorText {
  int code;
  const char* text;
};

// Searched in this order and the first equal code wins, so the order is kept
// as it is (the room and device warnings come first).
constexpr ErrorText kErrorTexts[] = {
    {103, "no available channel"},
    {104, "lookup channel timed out (server no response)"},
    {105, "lookup channel failed (rejected by server)"},
    {107, "open channel failed (rejected by server)"},
    {106, "open channel timed out (server no response)"},
    {20, "API call is not completed yet"},
    {701, "open audio mixing file failed"},
    {1014, "runtime audio playout warning occurs"},
    {1016, "runtime audio recording warning occurs"},
    {1019, "recorded audio data is all zero"},
    {1020, "audio playout device is malfunctioning"},
    {1021, "audio recording device is malfunctioning"},
    {1322, "no recording device"},
    {1323, "no playout device"},
    {1324, "error occurs when releasing audio capture device"},
    {1031, "recorded audio level is low"},
    {1040, "audio device stalled"},
    {0, "no error"},
    {1, "general failure"},
    {2, "invalid argument"},
    {3, "not ready"},
    {4, "not supported"},
    {5, "request is refused"},
    {6, "buffer is too small"},
    {7, "not initialized"},
    {8, "invalid state"},
    {9, "no permission"},
    {10, "timed out"},
    {11, "request is canceled"},
    {12, "request is too often"},
    {13, "cannot bind socket"},
    {14, "network is down"},
    {15, "network buffer is not enough"},
    {16, "cannot initialize video"},
    {17, "request to join channel is rejected"},
    {18, "request to leave channel is rejected"},
    {21, "cannot initialize net engine"},
    {101, "APP ID is invalid"},
    {102, "channel name is invalid"},
    {109, "channel key expired"},
    {111, "internet connection is interrupted"},
    {120, "failed to decrypt media stream"},
    {1001, "cannot load media engine"},
    {1002, "media engine failed to start call"},
    {1003, "media engine failed to start camera"},
    {1004, "media engine failed to start video render"},
    {1005, "general audio device error"},
    {1006, "failed to operate Java resource"},
    {1007, "mismatch of audio sample rate"},
    {1008, "failed to initialize audio playout device"},
    {1009, "failed to start audio playout device"},
    {1010, "failed to stop audio playout device"},
    {1011, "failed to initialize audio recording device"},
    {1012, "failed to start audio recording device"},
    {1013, "failed to stop audio recording device"},
    {1015, "runtime audio playout error occurs"},
    {1017, "audio recording error occurs"},
    {1018, "failed to record audio"},
    {1022, "failed to initialize loopback audio recording"},
    {1023, "failed to start loopback audio recording"},
    {1027, "no recording permission or audio device occupied"},
    {1115, "audio device works abnormally"},
    {112, "connection lost"},
};

}  // namespace

const char* errorDescription(int code) {
  for (const ErrorText& row : kErrorTexts) {
    if (row.code == code) return row.text;
  }
  return "";
}

}  // namespace rtc
}  // namespace qovix
