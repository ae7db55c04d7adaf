package com.kelmorant.core.comm.internal;

import com.kelmorant.agent.standin.NativeLibrary;

/** Stand-in for the front end's snapshot loader: serves one snapshot file to one connection. */
public final class LoadPerformer {
    static {
        NativeLibrary.load();
    }

    private LoadPerformer() {}

    public static native byte loadSnapshot(byte[] snapshotFileName, int port, int mask, Object o, byte[] heapDumpFileName);
}
