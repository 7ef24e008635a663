package io.qovix.testing;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

/**
 * Reads packed event records the way the application's Java layer does:
 * little-endian over a ByteBuffer, a u16 total length first, texts as a u16
 * count and UTF-8 bytes. It knows the records the tests check and answers
 * their fields joined by '|', or "bad" when the record does not hold them.
 */
public final class EventRecordReader {
  private EventRecordReader() {}

  private static String text(ByteBuffer in) {
    int count = Short.toUnsignedInt(in.getShort());
    byte[] bytes = new byte[count];
    in.get(bytes);
    return new String(bytes, StandardCharsets.UTF_8);
  }

  public static String decode(int id, byte[] record) {
    if (record == null) {
      return "null";
    }
    ByteBuffer in = ByteBuffer.wrap(record).order(ByteOrder.LITTLE_ENDIAN);
    try {
      int total = Short.toUnsignedInt(in.getShort());
      if (total != record.length) {
        return "bad";
      }
      switch (id) {
        case 13001:
          return text(in) + "|" + text(in) + "|" + in.getInt() + "|" + in.get();
        case 13013:
        case 13008:
          return text(in) + "|" + in.getInt();
        case 14021:
        case 14040:
          return text(in) + "|" + in.get() + "|" + in.get() + "|" + in.getInt();
        case 14028:
          return in.getInt() + "|" + in.getInt();
        case 101:
          return in.getInt() + "|" + text(in);
        case 13010: {
          StringBuilder out = new StringBuilder();
          for (int i = 0; i < 8; i++) {
            out.append(Integer.toUnsignedString(in.getInt())).append('|');
          }
          for (int i = 0; i < 9; i++) {
            out.append(Short.toUnsignedInt(in.getShort())).append('|');
          }
          for (int i = 0; i < 4; i++) {
            out.append(in.getInt()).append(i < 3 ? "|" : "");
          }
          return out.toString();
        }
        case 14009: {
          String user = text(in);
          int stream = in.getInt();
          int count = Short.toUnsignedInt(in.getShort());
          in.position(in.position() + count);
          return user + "|" + stream + "|" + count;
        }
        default:
          return "unknown";
      }
    } catch (RuntimeException e) {
      return "bad";
    }
  }
}
