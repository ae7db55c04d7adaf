package com.kelmorant.agent;

import com.kelmorant.agent.standin.NativeLibrary;

/** Stand-in for the Java sampler: natives only; tests drive them directly. */
public final class Sampler {
    static {
        NativeLibrary.load();
    }

    private Sampler() {}

    public static native void doSampling(long firstHeapFigure, long secondHeapFigure, int[] customValues);
    public static native void initDescriptions(String[] names, int[] types, long[] values);
    public static native boolean initNative();
    public static native boolean shouldSample();
}
