#ifndef TESTING_MEDIACODEC_STAND_IN_CODEC_NATIVES_H_
#define TESTING_MEDIACODEC_STAND_IN_CODEC_NATIVES_H_

// Natives of io.qovix.testing.StandInH264Engine, the H.264 engine of the Java
// MediaCodec stand-ins: an OpenH264 encoder fed from an I420 or NV12 direct
// buffer, and a libavcodec decoder that lays its pictures out in a direct
// buffer as planar (19) or NV12 (21) with a given stride and slice height.

#include <jni.h>

#include <cstdint>
#include <vector>

namespace qovix {
namespace testing {

// Idempotent; call before the stand-ins are used. Also registers those of
// io.qovix.testing.StandInVpxEngine, the encoder's VP8 and VP9 (libvpx).
void registerStandInCodecNatives(JNIEnv* env);
// Part of the above.
void registerStandInVpxNatives(JNIEnv* env);
// Registers `count` natives on a class the caller's class loader finds;
// stops the process when it cannot (a build mismatch).
void registerStandInClassNatives(JNIEnv* env, const char* class_name,
                                 const JNINativeMethod* methods, int count);
// The picture in the Java direct buffer `input` (planar 19 or NV12 21) as
// I420 in `i420`; false when the buffer holds less than a picture.
bool readStandInPicture(JNIEnv* env, jobject input, int color_format, int width, int height,
                        std::vector<uint8_t>* i420);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIACODEC_STAND_IN_CODEC_NATIVES_H_
