package io.qovix.base.internal.video;

/** A native video track's sinks, each Java sink wrapped once. */
public class VideoTrack {
  private final long nativeTrack;
  private final java.util.IdentityHashMap<VideoSink, Long> sinks = new java.util.IdentityHashMap<>();

  public VideoTrack(long nativeTrack) {
    this.nativeTrack = nativeTrack;
  }

  public synchronized void addSink(VideoSink sink) {
    if (!sinks.containsKey(sink)) {
      long handle = nativeWrapSink(sink);
      sinks.put(sink, handle);
      nativeAddSink(nativeTrack, handle);
    }
  }

  public synchronized void removeSink(VideoSink sink) {
    Long handle = sinks.remove(sink);
    if (handle != null) {
      nativeRemoveSink(nativeTrack, handle);
      nativeFreeSink(handle);
    }
  }

  public static void freeSink(long handle) {
    nativeFreeSink(handle);
  }

  private static native void nativeAddSink(long track, long sink);
  private static native void nativeRemoveSink(long track, long sink);
  private static native long nativeWrapSink(VideoSink sink);
  private static native void nativeFreeSink(long sink);
}
