package com.kelmorant.agent.standin;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;

/**
 * The calls the stand-ins received, in order, for assertions from native tests.
 * Each entry is a text such as {@code Agent.setCpuRecording(true,false)} plus the
 * arguments themselves.
 */
public final class CallLog {
    /** Past this many entries further calls are only counted, so long workloads stay bounded. */
    public static final int CAPACITY = 100000;

    private static final List<String> texts = new ArrayList<>();
    private static final List<Object[]> arguments = new ArrayList<>();
    private static int dropped;
    private static boolean enabled = true;
    // Only the thread inside the monitor can see this set: it marks a re-entry
    // through code that the agent instrumented.
    private static boolean recording;

    private CallLog() {}

    public static synchronized void record(String call, Object... args) {
        if (!enabled || recording) {
            return;
        }
        recording = true;
        try {
            if (texts.size() >= CAPACITY) {
                dropped++;
                return;
            }
            texts.add(format(call, args));
            arguments.add(retain(args));
        } finally {
            recording = false;
        }
    }

    public static synchronized String[] calls() {
        return texts.toArray(new String[0]);
    }

    /** The calls so far, which are then forgotten. */
    public static synchronized String[] take() {
        String[] result = calls();
        clear();
        return result;
    }

    public static synchronized void clear() {
        texts.clear();
        arguments.clear();
        dropped = 0;
    }

    public static synchronized int size() {
        return texts.size();
    }

    public static synchronized int dropped() {
        return dropped;
    }

    /** Number of recorded calls whose text starts with the prefix. */
    public static synchronized int count(String prefix) {
        int n = 0;
        for (String text : texts) {
            if (text.startsWith(prefix)) {
                n++;
            }
        }
        return n;
    }

    /** Argument {@code index} of call {@code call}; null when either is out of range or the object is gone. */
    public static synchronized Object argument(int call, int index) {
        if (call < 0 || call >= arguments.size()) {
            return null;
        }
        Object[] args = arguments.get(call);
        if (index < 0 || index >= args.length) {
            return null;
        }
        Object arg = args[index];
        return arg instanceof WeakReference ? ((WeakReference<?>) arg).get() : arg;
    }

    public static synchronized void setEnabled(boolean on) {
        enabled = on;
    }

    // Values are copied so that a caller reusing its array cannot change the record;
    // other objects are held weakly so that the log never keeps application objects alive.
    private static Object[] retain(Object[] args) {
        Object[] kept = new Object[args.length];
        for (int i = 0; i < args.length; i++) {
            Object a = args[i];
            if (a == null || a instanceof String || a instanceof Number || a instanceof Boolean
                    || a instanceof Character) {
                kept[i] = a;
            } else if (a instanceof byte[]) {
                kept[i] = ((byte[]) a).clone();
            } else if (a instanceof int[]) {
                kept[i] = ((int[]) a).clone();
            } else if (a instanceof long[]) {
                kept[i] = ((long[]) a).clone();
            } else if (a instanceof Object[]) {
                kept[i] = ((Object[]) a).clone();
            } else {
                kept[i] = new WeakReference<Object>(a);
            }
        }
        return kept;
    }

    static String format(String call, Object[] args) {
        StringBuilder sb = new StringBuilder(call).append('(');
        for (int i = 0; i < args.length; i++) {
            if (i > 0) {
                sb.append(',');
            }
            sb.append(describe(args[i]));
        }
        return sb.append(')').toString();
    }

    private static String describe(Object a) {
        if (a == null) {
            return "null";
        }
        if (a instanceof String) {
            return '"' + (String) a + '"';
        }
        if (a instanceof Number || a instanceof Boolean || a instanceof Character) {
            return a.toString();
        }
        if (a instanceof byte[]) {
            return "byte[" + ((byte[]) a).length + "]";
        }
        if (a instanceof int[]) {
            return compact(java.util.Arrays.toString((int[]) a));
        }
        if (a instanceof long[]) {
            return compact(java.util.Arrays.toString((long[]) a));
        }
        if (a instanceof Object[]) {
            return "Object[" + ((Object[]) a).length + "]";
        }
        if (a instanceof Class) {
            return ((Class<?>) a).getName() + ".class";
        }
        return a.getClass().getSimpleName();
    }

    private static String compact(String list) {
        return list.replace(" ", "");
    }
}
