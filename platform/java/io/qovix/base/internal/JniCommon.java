package io.qovix.base.internal;

import java.nio.ByteBuffer;

/** Reference counting of native objects and native byte buffers. */
public class JniCommon {
  public static native void nativeAddRef(long refCountedPointer);

  public static native void nativeReleaseRef(long refCountedPointer);

  public static native ByteBuffer nativeAllocateByteBuffer(int size);

  public static native void nativeFreeByteBuffer(ByteBuffer buffer);
}
