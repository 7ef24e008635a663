package io.qovix.base;

/** One RGBA picture: rows of width x 4 bytes. */
public class SnapshotFrame {
  public final byte[] data;
  public final int size;
  public final int width;
  public final int height;

  public SnapshotFrame(byte[] data, int size, int width, int height) {
    this.data = data;
    this.size = size;
    this.width = width;
    this.height = height;
  }
}
