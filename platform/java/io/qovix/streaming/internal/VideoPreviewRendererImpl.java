package io.qovix.streaming.internal;

/** The kit's camera preview, over the handle the kit handed out; release() ends it. */
public class VideoPreviewRendererImpl {
  private long handle;

  VideoPreviewRendererImpl(long handle) { this.handle = handle; }

  public synchronized void release() {
    nativeRelease(handle);
    handle = 0;
  }
  public int setView(Object view) { return nativeSetView(handle, view); }
  public int setRenderMode(int mode) { return nativeSetRenderMode(handle, mode); }
  public int setMirrorMode(int mode) { return nativeSetMirrorMode(handle, mode); }

  private native void nativeRelease(long handle);
  private native int nativeSetView(long handle, Object view);
  private native int nativeSetRenderMode(long handle, int mode);
  private native int nativeSetMirrorMode(long handle, int mode);
}
