package io.qovix.testing;

import io.qovix.base.JavaI420Buffer;
import io.qovix.base.VideoFrame;
import io.qovix.base.internal.video.TextureBufferImpl;
import java.nio.ByteBuffer;
import java.util.HashMap;

/**
 * Stand-in of the GL textures of the shared EGL context: a texture is an id with a picture behind
 * it, held as contiguous I420 (Y with stride width, then U and V with stride (width + 1) / 2).
 * Reading a texture copies the picture out, as glReadPixels would.
 */
public final class StandInGl {
  private static final class Texture {
    final int width;
    final int height;
    final ByteBuffer pixels;

    Texture(int width, int height) {
      this.width = width;
      this.height = height;
      this.pixels = ByteBuffer.allocateDirect(i420Size(width, height));
    }
  }

  private static final HashMap<Integer, Texture> textures = new HashMap<>();
  private static int nextId = 1;

  private StandInGl() {}

  public static int i420Size(int width, int height) {
    return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
  }

  public static synchronized int genTexture(int width, int height) {
    if (width <= 0 || height <= 0) throw new IllegalArgumentException("bad texture size");
    int id = nextId++;
    textures.put(id, new Texture(width, height));
    return id;
  }

  public static synchronized void deleteTexture(int id) {
    textures.remove(id);
  }

  public static synchronized int liveTextures() {
    return textures.size();
  }

  /** The picture behind `id`, or null when no such texture exists. */
  public static synchronized ByteBuffer pixels(int id) {
    Texture t = textures.get(id);
    return t == null ? null : t.pixels.duplicate();
  }

  public static synchronized int width(int id) {
    Texture t = textures.get(id);
    return t == null ? 0 : t.width;
  }

  public static synchronized int height(int id) {
    Texture t = textures.get(id);
    return t == null ? 0 : t.height;
  }

  /** Writes an I420 picture of the texture's size into it; false when it does not fit. */
  public static boolean upload(int id, VideoFrame.I420Buffer src) {
    ByteBuffer dst = pixels(id);
    if (dst == null || src.getWidth() != width(id) || src.getHeight() != height(id)) return false;
    writeI420(dst, src);
    return true;
  }

  /**
   * A texture frame over a new texture holding `pixels` (as a camera or a renderer hands one
   * over); the last release of the frame deletes the texture.
   */
  public static TextureBufferImpl newTextureBuffer(VideoFrame.I420Buffer pixels) {
    final int id = genTexture(pixels.getWidth(), pixels.getHeight());
    upload(id, pixels);
    return new TextureBufferImpl(pixels.getWidth(), pixels.getHeight(),
        VideoFrame.TextureBuffer.Type.RGB, id, () -> deleteTexture(id));
  }

  /** Copies the picture out into a new Java I420 buffer; null for an unknown texture. */
  public static JavaI420Buffer readPixels(int id) {
    ByteBuffer src = pixels(id);
    if (src == null) return null;
    int w = width(id);
    int h = height(id);
    int cw = (w + 1) / 2;
    int ch = (h + 1) / 2;
    JavaI420Buffer out = JavaI420Buffer.allocate(w, h);
    copyPlane(src, 0, w, out.getDataY(), 0, out.getStrideY(), w, h);
    copyPlane(src, w * h, cw, out.getDataU(), 0, out.getStrideU(), cw, ch);
    copyPlane(src, w * h + cw * ch, cw, out.getDataV(), 0, out.getStrideV(), cw, ch);
    return out;
  }

  /** Lays `src` out as contiguous I420 at the start of `dst`. */
  public static void writeI420(ByteBuffer dst, VideoFrame.I420Buffer src) {
    int w = src.getWidth();
    int h = src.getHeight();
    int cw = (w + 1) / 2;
    int ch = (h + 1) / 2;
    copyPlane(src.getDataY(), 0, src.getStrideY(), dst, 0, w, w, h);
    copyPlane(src.getDataU(), 0, src.getStrideU(), dst, w * h, cw, cw, ch);
    copyPlane(src.getDataV(), 0, src.getStrideV(), dst, w * h + cw * ch, cw, cw, ch);
  }

  /** Row by row copy of `width` bytes from each of `rows` rows. */
  public static void copyPlane(ByteBuffer src, int srcOffset, int srcStride, ByteBuffer dst,
      int dstOffset, int dstStride, int width, int rows) {
    ByteBuffer from = src.duplicate();
    ByteBuffer to = dst.duplicate();
    for (int row = 0; row < rows; row++) {
      int s = srcOffset + row * srcStride;
      from.limit(s + width).position(s);
      to.position(dstOffset + row * dstStride);
      to.put(from);
      from.limit(from.capacity());
    }
  }
}
