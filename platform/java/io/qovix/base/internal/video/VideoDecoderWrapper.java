package io.qovix.base.internal.video;

import io.qovix.base.VideoFrame;

/** The callback through which a Java decoder reaches its native wrapper. */
class VideoDecoderWrapper {
  static VideoDecoder.Callback createDecoderCallback(final long nativeDecoder) {
    return (VideoFrame frame, Integer decodeTimeMs, Integer qp, CodecSpecificInfo info)
        -> nativeOnDecodedFrame(nativeDecoder, frame, decodeTimeMs, qp, info);
  }

  private static native void nativeOnDecodedFrame(long nativeDecoder, VideoFrame frame,
      Integer decodeTimeMs, Integer qp, CodecSpecificInfo info);
}
