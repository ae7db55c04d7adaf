package com.kelmorant.agent.probe;

import com.kelmorant.agent.standin.Answers;
import com.kelmorant.agent.standin.CallLog;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Stand-in for the payload hot spots that the probe view builds through the library.
 * Unless an answer is set, it answers from the payload nodes the library hands it:
 * each payload of the stand-ins' probe (ProbeRecorder) is one hot spot, numbered
 * from 1, whose origins are the nodes its events were recorded at.
 */
public final class PayloadHotspots {
    private static final PayloadHotspots instance = new PayloadHotspots();

    /** One payload: its id and the (node, time, count) of each node handed in. */
    private static final class Hotspot {
        final int id;
        final List<long[]> origins = new ArrayList<>();
        int events;

        Hotspot(int id) {
            this.id = id;
        }
    }

    private final Map<String, Hotspot> hotspots = new LinkedHashMap<>();

    private PayloadHotspots() {}

    public static PayloadHotspots getPayloadHotspots() {
        CallLog.record("PayloadHotspots.getPayloadHotspots");
        return instance;
    }

    public void addPayload(JavaCollector collector, String payloadName, long node, long[] annotationIds) {
        CallLog.record("PayloadHotspots.addPayload", collector, payloadName, node, annotationIds);
        if (annotationIds == null) {
            return;
        }
        synchronized (this) {
            for (ProbeRecorder.Event event : ProbeRecorder.events()) {
                for (long id : annotationIds) {
                    if (id != 0 && event.annotationId == id && event.probe.equals(payloadName)) {
                        Hotspot spot = hotspots.computeIfAbsent(event.payload, k -> new Hotspot(hotspots.size() + 1));
                        spot.origins.add(new long[] {node, 1000L, 1L});
                        spot.events++;
                    }
                }
            }
        }
    }

    public void reset(JavaCollector collector, boolean flag) {
        CallLog.record("PayloadHotspots.reset", collector, flag);
        synchronized (this) {
            hotspots.clear();
        }
    }

    public void addUnrecorded(JavaCollector collector, String payloadName, long[] threads) {
        CallLog.record("PayloadHotspots.addUnrecorded", collector, payloadName, threads);
    }

    /**
     * The answer "PayloadHotspots.getHotspotRootsBytes" when set; otherwise u2 count and
     * per hot spot u4 id, its payload name and u4 event count; null without hot spots.
     */
    public byte[] getHotspotRootsBytes(int mode) {
        CallLog.record("PayloadHotspots.getHotspotRootsBytes", mode);
        if (Answers.has("PayloadHotspots.getHotspotRootsBytes")) {
            return (byte[]) Answers.object("PayloadHotspots.getHotspotRootsBytes", null);
        }
        synchronized (this) {
            if (hotspots.isEmpty()) {
                return null;
            }
            ProbeRecorder.Bytes out = new ProbeRecorder.Bytes();
            out.u1(hotspots.size() >> 8).u1(hotspots.size() & 0xFF);
            for (Map.Entry<String, Hotspot> spot : hotspots.entrySet()) {
                out.u4(spot.getValue().id).string(spot.getKey()).u4(spot.getValue().events);
            }
            return out.toByteArray();
        }
    }

    /**
     * The answer "PayloadHotspots.getHotspotOrigins:" + id (node handles, times, counts)
     * when set; otherwise the nodes of that hot spot; null for an unknown id.
     */
    public long[][] getHotspotOrigins(int id, int mode) {
        CallLog.record("PayloadHotspots.getHotspotOrigins", id, mode);
        if (Answers.has("PayloadHotspots.getHotspotOrigins:" + id)) {
            return (long[][]) Answers.object("PayloadHotspots.getHotspotOrigins:" + id, null);
        }
        synchronized (this) {
            for (Hotspot spot : hotspots.values()) {
                if (spot.id != id) {
                    continue;
                }
                long[][] origins = new long[3][spot.origins.size()];
                for (int i = 0; i < spot.origins.size(); i++) {
                    for (int k = 0; k < 3; k++) {
                        origins[k][i] = spot.origins.get(i)[k];
                    }
                }
                return origins;
            }
        }
        return null;
    }

    public static void resetState() {
        synchronized (instance) {
            instance.hotspots.clear();
        }
    }
}
