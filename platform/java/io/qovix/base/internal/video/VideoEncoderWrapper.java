package io.qovix.base.internal.video;

/** The callback and settings readers through which a Java encoder reaches its native wrapper. */
class VideoEncoderWrapper {
  static boolean getScalingSettingsOn(VideoEncoder.ScalingSettings scalingSettings) {
    return scalingSettings.on;
  }

  static Integer getScalingSettingsLow(VideoEncoder.ScalingSettings scalingSettings) {
    return scalingSettings.low;
  }

  static Integer getScalingSettingsHigh(VideoEncoder.ScalingSettings scalingSettings) {
    return scalingSettings.high;
  }

  static VideoEncoder.Callback createEncoderCallback(final long nativeEncoder) {
    return (EncodedImage frame, CodecSpecificInfo info)
        -> nativeOnEncodedFrame(nativeEncoder, frame.buffer, frame.encodedWidth,
            frame.encodedHeight, frame.captureTimeNs, frame.frameType.getNative(), frame.rotation,
            frame.completeFrame, frame.qp, info);
  }

  private static native void nativeOnEncodedFrame(long nativeEncoder, java.nio.ByteBuffer buffer,
      int encodedWidth, int encodedHeight, long captureTimeNs, int frameType, int rotation,
      boolean completeFrame, Integer qp, CodecSpecificInfo info);
}
