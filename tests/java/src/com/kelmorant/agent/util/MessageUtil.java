package com.kelmorant.agent.util;

import com.kelmorant.agent.standin.NativeLibrary;

/** Stand-in for the Java half's log: the debug-file native. */
public final class MessageUtil {
    static {
        NativeLibrary.load();
    }

    private MessageUtil() {}

    public static native void debugOut0(String text);
}
