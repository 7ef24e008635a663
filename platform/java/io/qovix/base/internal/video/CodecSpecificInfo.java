package io.qovix.base.internal.video;

import java.nio.ByteBuffer;

/** The metadata bytes an encoded or decoded frame carries. */
public class CodecSpecificInfo {
  private final ByteBuffer metadata;

  public CodecSpecificInfo(ByteBuffer metadata) {
    this.metadata = metadata;
  }

  public ByteBuffer getMetadata() {
    return metadata;
  }
}
