package io.qovix.base.internal.video;

import android.view.Surface;
import io.qovix.testing.StandInGl;
import java.nio.ByteBuffer;
import java.util.ArrayDeque;

/**
 * Turns what a decoder renders into its output surface into texture frames. Textures come from a
 * small pool and go back to it when the frame's last reference is released; with every texture
 * out, no frame can be made. dispose() releases the surface at once and deletes each texture as
 * soon as it is back, so frames still held stay readable.
 */
public class SurfaceTextureHelper {
  /** Textures that may be out at once. */
  public static final int MAX_TEXTURES = 4;

  private Surface surface;
  private final ArrayDeque<Integer> freeTextures = new ArrayDeque<>();
  private int texturesOut;
  private boolean disposed;

  /** The output surface for pictures of this size (a new one when the size changed). */
  public synchronized Surface surfaceFor(int width, int height) {
    if (disposed) return null;
    if (surface != null && surface.getWidth() == width && surface.getHeight() == height) {
      return surface;
    }
    if (surface != null) surface.release();
    surface = new Surface(width, height);
    while (!freeTextures.isEmpty()) StandInGl.deleteTexture(freeTextures.poll());
    return surface;
  }

  /** Renders a contiguous I420 picture of the surface's size into it. */
  public synchronized boolean render(ByteBuffer picture) {
    if (surface == null || !surface.isValid()) return false;
    ByteBuffer dst = surface.pixels();
    ByteBuffer src = picture.duplicate();
    src.limit(dst.capacity()).position(0);
    dst.put(src);
    return true;
  }

  /** The surface's picture as a texture frame, or null when every texture is out. */
  public synchronized TextureBufferImpl takeFrame() {
    if (disposed || surface == null || texturesOut >= MAX_TEXTURES) return null;
    final int width = surface.getWidth();
    final int height = surface.getHeight();
    final int id = freeTextures.isEmpty() ? StandInGl.genTexture(width, height)
                                          : freeTextures.poll();
    ByteBuffer dst = StandInGl.pixels(id);
    dst.put(surface.pixels());
    texturesOut++;
    return new TextureBufferImpl(
        width, height, TextureBufferImpl.Type.OES, id, () -> returnTexture(id, width, height));
  }

  private synchronized void returnTexture(int id, int width, int height) {
    texturesOut--;
    boolean reusable = !disposed && surface != null && surface.getWidth() == width
        && surface.getHeight() == height;
    if (reusable) {
      freeTextures.add(id);
    } else {
      StandInGl.deleteTexture(id);
    }
  }

  public synchronized void dispose() {
    if (disposed) return;
    disposed = true;
    if (surface != null) surface.release();
    surface = null;
    while (!freeTextures.isEmpty()) StandInGl.deleteTexture(freeTextures.poll());
  }
}
