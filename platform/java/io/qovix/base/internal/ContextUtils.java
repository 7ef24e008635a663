package io.qovix.base.internal;

import android.content.Context;

/** Keeps the application context for the Java side of the media engine. */
public class ContextUtils {
  private static Context applicationContext;

  public static synchronized void initialize(Context context) {
    if (context == null) {
      throw new IllegalArgumentException("Application context cannot be null");
    }
    applicationContext = context;
  }

  public static synchronized Context getApplicationContext() {
    return applicationContext;
  }
}
