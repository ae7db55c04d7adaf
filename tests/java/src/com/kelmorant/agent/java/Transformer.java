package com.kelmorant.agent.java;

import com.kelmorant.agent.standin.NativeLibrary;

/** Stand-in for the class transformer of the start-up without the VM profiling interface: natives only. */
public final class Transformer {
    static {
        NativeLibrary.load();
    }

    private Transformer() {}

    /** New class bytes, or null when the class stays as it is; a result code above 0 lands in result[0]. */
    public static native byte[] transform0(Object unused, Class<?> redefined, byte[] classBytes, boolean accepts, int[] result);
    public static native int getMethodId0(String className);
    public static native String getMethodName0(int id);
}
