#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_FORWARDER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_FORWARDER_H_

// Wrappers that pass every device operation on to another device, written
// once from the operation lists. A wrapper derives from the forwarder of its
// interface, names itself as `Wrapper` and says how a call reaches the
// target with one member,
//
//   template <typename Result, typename Call>
//   Result Forward(const Call& call) const;
//
// which runs call(target) its own way (directly, on a worker, under a lock)
// and answers for a missing target. It then overrides only the operations
// it treats differently:
//
//   class CountingDevice : public AudioDeviceModuleForwarder<CountingDevice> {
//     friend class AudioDeviceModuleForwarder<CountingDevice>;
//     template <typename Result, typename Call>
//     Result Forward(const Call& call) const { return call(inner_.get()); }
//   };

#include "media_engine2/webrtc/modules/audio_device/audio_device_generic.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"

// One forwarding override: the call goes to Wrapper::Forward as a lambda
// over the target.
#define QOVIX_AUDIO_DEVICE_FORWARD(Interface, result, name, params, args, qualifier) \
  result name params qualifier override {                                            \
    return static_cast<const Wrapper*>(this)->template Forward<result>(              \
        [&](Interface* target) { return target->name args; });                       \
  }
#define QOVIX_AUDIO_DEVICE_MODULE_FORWARD(result, name, params, args, qualifier) \
  QOVIX_AUDIO_DEVICE_FORWARD(AudioDeviceModule, result, name, params, args, qualifier)
#define QOVIX_AUDIO_DEVICE_GENERIC_FORWARD(result, name, params, args, qualifier) \
  QOVIX_AUDIO_DEVICE_FORWARD(AudioDeviceGeneric, result, name, params, args, qualifier)

namespace webrtc {

template <typename Wrapper>
class AudioDeviceModuleForwarder : public AudioDeviceModule {
 public:
  QOVIX_AUDIO_DEVICE_MODULE_OPERATIONS(QOVIX_AUDIO_DEVICE_MODULE_FORWARD)
};

template <typename Wrapper>
class AudioDeviceGenericForwarder : public AudioDeviceGeneric {
 public:
  QOVIX_AUDIO_DEVICE_GENERIC_OPERATIONS(QOVIX_AUDIO_DEVICE_GENERIC_FORWARD)
};

}  // namespace webrtc

#undef QOVIX_AUDIO_DEVICE_GENERIC_FORWARD
#undef QOVIX_AUDIO_DEVICE_MODULE_FORWARD
#undef QOVIX_AUDIO_DEVICE_FORWARD

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_FORWARDER_H_
