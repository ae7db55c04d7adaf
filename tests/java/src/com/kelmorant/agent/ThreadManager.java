package com.kelmorant.agent;

import com.kelmorant.agent.standin.Answers;
import com.kelmorant.agent.standin.CallLog;

/** Stand-in for the Java half's thread-request state that the sampler reads. */
public final class ThreadManager {
    private ThreadManager() {}

    public static void initRequestState() {
        CallLog.record("ThreadManager.initRequestState");
    }

    /** The requested thread handles (default none). */
    public static long[] getRequests() {
        CallLog.record("ThreadManager.getRequests");
        return requests();
    }

    /** The configured count, else the number of configured requests. */
    public static int getRequestCount() {
        CallLog.record("ThreadManager.getRequestCount");
        return Answers.int32("ThreadManager.getRequestCount", requests().length);
    }

    private static long[] requests() {
        Object requests = Answers.object("ThreadManager.getRequests", null);
        return requests instanceof long[] ? (long[]) requests : new long[0];
    }
}
