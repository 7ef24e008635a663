package io.qovix.base.internal.video;

/** Makes Java encoders. */
public interface VideoEncoderFactory {
  VideoEncoder createEncoder(VideoCodecInfo info, boolean flag, boolean hardware);

  VideoCodecInfo[] getSupportedCodecs(boolean flag);
}
