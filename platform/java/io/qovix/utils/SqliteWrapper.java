package io.qovix.utils;

import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;

/**
 * Stand-in of the cache database: keeps the tables in memory. Every call is
 * serialised on the object, as the native side expects of the real store.
 */
public class SqliteWrapper {
  public static class StorageItem {
    private final long actualSize;
    private final long expired;
    private final byte[] data;

    StorageItem(long actualSize, long expired, byte[] data) {
      this.actualSize = actualSize;
      this.expired = expired;
      this.data = data;
    }

    public long getActualSize() {
      return actualSize;
    }

    public long getExpired() {
      return expired;
    }

    public byte[] getData() {
      return data;
    }
  }

  private static final class Row {
    final byte[] data;
    final long expires;

    Row(byte[] data, long expires) {
      this.data = data;
      this.expires = expires;
    }
  }

  private String path;
  private final Map<String, Map<String, Row>> tables = new HashMap<>();
  private final Set<String> touched = new HashSet<>();
  // Counts of calls, read by tests.
  public int loadCalls;
  public int sizeQueries;
  // The path of the last successful open in the process, read by tests.
  public static volatile String lastOpenedPath;

  public SqliteWrapper() {}

  public synchronized boolean open(String dbPath) {
    if (dbPath == null || dbPath.isEmpty()) {
      return false;
    }
    path = dbPath;
    lastOpenedPath = dbPath;
    return true;
  }

  public synchronized void close() {
    path = null;
  }

  public synchronized void dispose() {
    close();
    tables.clear();
  }

  public synchronized boolean touch(String table) {
    if (path == null) {
      return false;
    }
    touched.add(table);
    tables.computeIfAbsent(table, k -> new HashMap<>());
    return true;
  }

  public synchronized boolean drop(String table) {
    if (path == null) {
      return false;
    }
    touched.remove(table);
    return tables.remove(table) != null;
  }

  public synchronized long save(String table, String key, byte[] data, long expires) {
    if (path == null || data == null) {
      return 0;
    }
    tables.computeIfAbsent(table, k -> new HashMap<>()).put(key, new Row(data.clone(), expires));
    return data.length;
  }

  public synchronized StorageItem load(String table, String key, boolean sizeOnly) {
    ++loadCalls;
    if (sizeOnly) {
      ++sizeQueries;
    }
    if (path == null) {
      return null;
    }
    Map<String, Row> rows = tables.get(table);
    Row row = rows == null ? null : rows.get(key);
    if (row == null) {
      return null;
    }
    return new StorageItem(row.data.length, row.expires, sizeOnly ? null : row.data.clone());
  }

  public synchronized boolean delete(String table, String key) {
    if (path == null) {
      return false;
    }
    Map<String, Row> rows = tables.get(table);
    return rows != null && rows.remove(key) != null;
  }
}
