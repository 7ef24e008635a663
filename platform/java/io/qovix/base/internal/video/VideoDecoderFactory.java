package io.qovix.base.internal.video;

/** Makes Java decoders. */
public interface VideoDecoderFactory {
  VideoDecoder createDecoder(VideoCodecInfo info, boolean hardware);

  VideoCodecInfo[] getSupportedCodecs();
}
