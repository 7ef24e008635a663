package android.view;

import io.qovix.testing.StandInGl;
import java.nio.ByteBuffer;

/**
 * Stand-in of a drawing surface (a codec's input surface or a decoder's output surface): one
 * picture of its size, held as contiguous I420 like a texture of StandInGl. Drawing a texture on
 * it is the EGL drawer's work in the real system.
 */
public class Surface {
  /** Surfaces made and not yet released; for leak checks. */
  public static int liveSurfaces;

  private final int width;
  private final int height;
  private final ByteBuffer pixels;
  private boolean released;

  public Surface(int width, int height) {
    this.width = width;
    this.height = height;
    this.pixels = ByteBuffer.allocateDirect(StandInGl.i420Size(width, height));
    synchronized (Surface.class) {
      liveSurfaces++;
    }
  }

  public int getWidth() {
    return width;
  }

  public int getHeight() {
    return height;
  }

  public synchronized boolean isValid() {
    return !released;
  }

  /** The surface's picture. */
  public ByteBuffer pixels() {
    return pixels.duplicate();
  }

  /** Draws texture `id` over the whole surface; false when released or the sizes differ. */
  public synchronized boolean drawTexture(int id) {
    ByteBuffer src = StandInGl.pixels(id);
    if (released || src == null || StandInGl.width(id) != width
        || StandInGl.height(id) != height) {
      return false;
    }
    ByteBuffer dst = pixels.duplicate();
    dst.put(src);
    return true;
  }

  public void release() {
    synchronized (this) {
      if (released) return;
      released = true;
    }
    synchronized (Surface.class) {
      liveSurfaces--;
    }
  }
}
