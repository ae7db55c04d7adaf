package com.kelmorant.agent.standin;

/**
 * Binds the agent library to the stand-ins' class loader, so that their natives
 * resolve even when a host opened the library with dlopen. The path comes from
 * the system property "kelmorant.library"; without it nothing is loaded.
 */
public final class NativeLibrary {
    public static final String PROPERTY = "kelmorant.library";

    private static boolean attempted;
    private static String error;

    private NativeLibrary() {}

    public static synchronized void load() {
        if (attempted) {
            return;
        }
        attempted = true;
        String path = System.getProperty(PROPERTY);
        if (path == null || path.isEmpty()) {
            return;
        }
        try {
            System.load(path);
        } catch (Throwable t) {
            // A class initialiser must not fail; the test reads the reason instead.
            error = t.toString();
            CallLog.record("NativeLibrary.load failed", error);
        }
    }

    /** Why loading failed, or null. */
    public static synchronized String error() {
        return error;
    }
}
