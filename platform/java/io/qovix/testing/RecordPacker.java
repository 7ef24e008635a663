package io.qovix.testing;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/**
 * Packs configuration records as the Java layer does: little-endian
 * integers, strings as a u16 byte count and the bytes, lists as a u16 count
 * and the elements, framed by a u16 total length, a u16 server type and a
 * u16 uri.
 */
public class RecordPacker {
  private final ByteArrayOutputStream out = new ByteArrayOutputStream();

  public RecordPacker(int serverType, int uri) {
    u16(0);  // the length, filled in by bytes()
    u16(serverType);
    u16(uri);
  }

  public RecordPacker u8(int v) {
    out.write(v & 0xff);
    return this;
  }

  public RecordPacker u16(int v) {
    return u8(v).u8(v >>> 8);
  }

  public RecordPacker u32(long v) {
    return u16((int) (v & 0xffff)).u16((int) ((v >>> 16) & 0xffff));
  }

  public RecordPacker u64(long v) {
    return u32(v & 0xffffffffL).u32(v >>> 32);
  }

  public RecordPacker string(String s) {
    byte[] b = s.getBytes(StandardCharsets.UTF_8);
    u16(b.length);
    out.write(b, 0, b.length);
    return this;
  }

  public RecordPacker image(String url, int x, int y, int width, int height, int zOrder) {
    return string(url).u32(x).u32(y).u32(width).u32(height).u32(zOrder);
  }

  public RecordPacker user(int uid, int x, int y, int width, int height, int zOrder, double alpha,
      int audioChannel) {
    return u32(uid & 0xffffffffL).string("account-" + uid).u32(x).u32(y).u32(width).u32(height)
        .u32(zOrder).u64(Double.doubleToLongBits(alpha)).u32(audioChannel);
  }

  public byte[] bytes() {
    byte[] b = out.toByteArray();
    b[0] = (byte) b.length;
    b[1] = (byte) (b.length >>> 8);
    return b;
  }

  /**
   * A transcoding layout of two users, a first image list whose first image
   * has no url, and an empty second list.
   */
  public static byte[] transcodingWithTwoUsers() {
    RecordPacker p = new RecordPacker(0, 23);
    p.u32(640).u32(360).u32(30).u32(15).u32(100).u32(400);
    p.u16(2).image("", 1, 2, 3, 4, 5).image("http://img/logo.png", 10, 20, 30, 40, 50);
    p.u16(0);
    p.u8(1).u32(44100).u32(64).u32(2).u32(0x00ff00);
    p.string("extra").string("meta");
    p.u16(2).user(7, 0, 0, 320, 360, 1, 0.5, 0).user(8, 320, 0, 320, 360, 2, 1.0, 1);
    return p.bytes();
  }

  /** The 38-byte inject-stream record with the values 1 to 8. */
  public static byte[] injectStream() {
    RecordPacker p = new RecordPacker(0, 25);
    for (int i = 1; i <= 8; i++) {
      p.u32(i);
    }
    return p.bytes();
  }
}
