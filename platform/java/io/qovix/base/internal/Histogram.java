package io.qovix.base.internal;

/** A media-engine histogram fed from Java; a handle of 0 records nothing. */
public class Histogram {
  private final long handle;

  private Histogram(long handle) {
    this.handle = handle;
  }

  public static Histogram createCounts(String name, int min, int max, int bucketCount) {
    return new Histogram(nativeCreateCounts(name, min, max, bucketCount));
  }

  public static Histogram createEnumeration(String name, int max) {
    return new Histogram(nativeCreateEnumeration(name, max));
  }

  public long handle() {
    return handle;
  }

  public void addSample(int sample) {
    nativeAddSample(handle, sample);
  }

  private static native long nativeCreateCounts(String name, int min, int max, int bucketCount);

  private static native long nativeCreateEnumeration(String name, int max);

  private static native void nativeAddSample(long handle, int sample);
}
