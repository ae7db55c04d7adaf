package com.kelmorant.agent.probe;

import com.kelmorant.agent.standin.Answers;
import com.kelmorant.agent.standin.CallLog;

/** Stand-in for the payload hot spots that the probe view builds through the library. */
public final class PayloadHotspots {
    private static final PayloadHotspots instance = new PayloadHotspots();

    private PayloadHotspots() {}

    public static PayloadHotspots getPayloadHotspots() {
        CallLog.record("PayloadHotspots.getPayloadHotspots");
        return instance;
    }

    public void addPayload(JavaCollector collector, String payloadName, long node, long[] annotationIds) {
        CallLog.record("PayloadHotspots.addPayload", collector, payloadName, node, annotationIds);
    }

    public void reset(JavaCollector collector, boolean flag) {
        CallLog.record("PayloadHotspots.reset", collector, flag);
    }

    public void addUnrecorded(JavaCollector collector, String payloadName, long[] threads) {
        CallLog.record("PayloadHotspots.addUnrecorded", collector, payloadName, threads);
    }

    /** The answer "PayloadHotspots.getHotspotRootsBytes", default null. */
    public byte[] getHotspotRootsBytes(int mode) {
        CallLog.record("PayloadHotspots.getHotspotRootsBytes", mode);
        return (byte[]) Answers.object("PayloadHotspots.getHotspotRootsBytes", null);
    }

    /** The answer "PayloadHotspots.getHotspotOrigins:" + id (node handles, times, counts), default null. */
    public long[][] getHotspotOrigins(int id, int mode) {
        CallLog.record("PayloadHotspots.getHotspotOrigins", id, mode);
        return (long[][]) Answers.object("PayloadHotspots.getHotspotOrigins:" + id, null);
    }

    public static void resetState() {}
}
