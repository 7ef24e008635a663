#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CPU_INFO_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CPU_INFO_H_

namespace webrtc {

class CpuInfo {
 public:
  // Number of online processor cores; asked once (logged at info) and kept.
  static int DetectNumberOfCores();
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CPU_INFO_H_
