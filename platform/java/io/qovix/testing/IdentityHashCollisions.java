package io.qovix.testing;

import android.view.View;
import java.util.HashMap;

// Test help: identity hash codes of different objects can be equal, and the
// native view table must tell such objects apart.
public final class IdentityHashCollisions {
  private IdentityHashCollisions() {}

  // Two distinct live views with one identity hash code, or null when none
  // turned up among `limit` views. With 31-bit hashes a pair shows up after
  // some 60000 views.
  public static View[] findViewPair(int limit) {
    HashMap<Integer, View> seen = new HashMap<>();
    for (int i = 0; i < limit; ++i) {
      View view = new View();
      View earlier = seen.putIfAbsent(System.identityHashCode(view), view);
      if (earlier != null) return new View[] {earlier, view};
    }
    return null;
  }
}
