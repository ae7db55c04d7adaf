package com.kelmorant.agent.util;

/** Boxes the primitive arguments and results that probe hooks hand on. */
public final class PrimitiveWrapper {
    private PrimitiveWrapper() {}

    public static Byte __kelmorant_wrap(byte v) {
        return v;
    }

    public static Character __kelmorant_wrap(char v) {
        return v;
    }

    public static Double __kelmorant_wrap(double v) {
        return v;
    }

    public static Float __kelmorant_wrap(float v) {
        return v;
    }

    public static Integer __kelmorant_wrap(int v) {
        return v;
    }

    public static Long __kelmorant_wrap(long v) {
        return v;
    }

    public static Short __kelmorant_wrap(short v) {
        return v;
    }

    public static Boolean __kelmorant_wrap(boolean v) {
        return v;
    }
}
