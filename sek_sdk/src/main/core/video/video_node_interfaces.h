#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_INTERFACES_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_INTERFACES_H_

// The video plug-in interfaces live with the video nodes that call them
// (the node folder may not include the tracks' folder); this name stays for
// the SDK's own users.
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_INTERFACES_H_
