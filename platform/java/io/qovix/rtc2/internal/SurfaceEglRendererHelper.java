package io.qovix.rtc2.internal;

import android.view.View;
import io.qovix.base.VideoFrame;
import io.qovix.base.internal.video.EglBase;
import java.util.ArrayList;
import java.util.List;

/**
 * Stand-in of the SDK's EGL renderer on a view, without EGL: it counts the
 * frames it is given and records its calls ("init:mirror:mode", "mode:2",
 * "mirror:true", "frame:WxH", "dispose"). Tests choose the answers of
 * {@link #newInstance} and {@link #init}, and may make {@link #onFrame}
 * stall until {@link #releaseStall} (at most 5 s).
 */
public class SurfaceEglRendererHelper {
  /** Every helper made, in order. */
  public static final List<SurfaceEglRendererHelper> made = new ArrayList<>();

  public static volatile boolean refuseNewInstance;
  public static volatile boolean refuseInit;
  private static final Object stallLock = new Object();
  private static boolean stalling;

  public final View view;
  public final List<String> calls = new ArrayList<>();
  /** The shared context of the last init. */
  public volatile EglBase.Context initContext;
  private int framesDrawn;

  private SurfaceEglRendererHelper(View view) {
    this.view = view;
  }

  public static SurfaceEglRendererHelper newInstance(View view) {
    if (refuseNewInstance) {
      return null;
    }
    SurfaceEglRendererHelper helper = new SurfaceEglRendererHelper(view);
    synchronized (made) {
      made.add(helper);
    }
    return helper;
  }

  public static void reset() {
    synchronized (made) {
      made.clear();
    }
    refuseNewInstance = false;
    refuseInit = false;
    releaseStall();
  }

  public static SurfaceEglRendererHelper helper(int index) {
    synchronized (made) {
      return index < made.size() ? made.get(index) : null;
    }
  }

  public static int helperCount() {
    synchronized (made) {
      return made.size();
    }
  }

  /** The next onFrame calls wait until releaseStall(), 5 s at most. */
  public static void stallFrames() {
    synchronized (stallLock) {
      stalling = true;
    }
  }

  public static void releaseStall() {
    synchronized (stallLock) {
      stalling = false;
      stallLock.notifyAll();
    }
  }

  public synchronized boolean init(EglBase.Context sharedContext, boolean mirror, int renderMode) {
    calls.add("init:" + mirror + ":" + renderMode);
    initContext = sharedContext;
    return !refuseInit;
  }

  public synchronized void setRenderMode(int mode) {
    calls.add("mode:" + mode);
  }

  public synchronized void setMirror(boolean mirror) {
    calls.add("mirror:" + mirror);
  }

  public void onFrame(VideoFrame frame) {
    synchronized (stallLock) {
      long end = System.currentTimeMillis() + 5000;
      while (stalling) {
        long left = end - System.currentTimeMillis();
        if (left <= 0) {
          break;
        }
        try {
          stallLock.wait(left);
        } catch (InterruptedException e) {
          break;
        }
      }
    }
    synchronized (this) {
      framesDrawn++;
      calls.add(
          "frame:" + frame.getBuffer().getWidth() + "x" + frame.getBuffer().getHeight());
    }
  }

  public synchronized int getFrameDrawn() {
    return framesDrawn;
  }

  public synchronized void dispose() {
    calls.add("dispose");
  }

  public synchronized String[] callList() {
    return calls.toArray(new String[0]);
  }
}
