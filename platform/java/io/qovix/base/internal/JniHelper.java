package io.qovix.base.internal;

import java.nio.charset.StandardCharsets;
import java.util.Map;

/** Helpers the native conversions call. */
class JniHelper {
  static byte[] getStringBytes(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  static Object getKey(Map.Entry entry) {
    return entry.getKey();
  }

  static Object getValue(Map.Entry entry) {
    return entry.getValue();
  }
}
