package com.kelmorant.agent.standin;

import java.util.HashMap;
import java.util.Map;

/**
 * What the stand-ins answer when the library calls them, keyed by "Class.method"
 * (for example {@code Agent.isCallTreeRecording}). A key that a test has not set
 * gives the method's default.
 */
public final class Answers {
    private static final Map<String, Object> values = new HashMap<>();

    private Answers() {}

    public static synchronized void set(String key, Object value) {
        values.put(key, value);
    }

    public static void setBoolean(String key, boolean value) {
        set(key, Boolean.valueOf(value));
    }

    public static void setInt(String key, int value) {
        set(key, Integer.valueOf(value));
    }

    public static void setLong(String key, long value) {
        set(key, Long.valueOf(value));
    }

    public static synchronized void clear() {
        values.clear();
    }

    public static synchronized boolean has(String key) {
        return values.containsKey(key);
    }

    public static synchronized Object object(String key, Object otherwise) {
        return values.containsKey(key) ? values.get(key) : otherwise;
    }

    public static boolean bool(String key, boolean otherwise) {
        Object v = object(key, null);
        return v instanceof Boolean ? (Boolean) v : otherwise;
    }

    public static int int32(String key, int otherwise) {
        Object v = object(key, null);
        return v instanceof Number ? ((Number) v).intValue() : otherwise;
    }

    public static long int64(String key, long otherwise) {
        Object v = object(key, null);
        return v instanceof Number ? ((Number) v).longValue() : otherwise;
    }

    /** Whether the stand-ins pass calls of rewritten code on to the library's natives (default true). */
    public static boolean forwardToNatives() {
        return bool("forwardToNatives", true);
    }
}
