package android.app;

import android.content.Context;

/** Stand-in of the running application object. */
public class Application extends Context {
  public Application(String packageName) {
    super(packageName);
  }
}
