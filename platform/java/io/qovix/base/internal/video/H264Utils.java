package io.qovix.base.internal.video;

import java.util.Map;

/** H.264 format helpers done natively. */
public class H264Utils {
  public static boolean isSameH264Profile(Map<String, String> params1, Map<String, String> params2) {
    return nativeIsSameH264Profile(params1, params2);
  }

  private static native boolean nativeIsSameH264Profile(
      Map<String, String> params1, Map<String, String> params2);
}
