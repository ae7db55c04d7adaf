package com.kelmorant.agent.probe;

import com.kelmorant.agent.standin.Answers;
import com.kelmorant.agent.standin.CallLog;
import com.kelmorant.agent.standin.NativeLibrary;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Map;
import java.util.TreeMap;

/**
 * Stand-in for the probe handler: probe natives, the probe data the views fetch,
 * and the Java part of snapshots. An answer set in Answers under the method's key
 * ("AnnotationHandler.getBytes" and so on) wins; otherwise the probe data answers
 * come from what ProbeRecorder recorded, and the others are null.
 */
public final class AnnotationHandler {
    static {
        NativeLibrary.load();
    }

    private static String saveFile;
    // The last settings of each probe-recording command, by code.
    private static final Map<Integer, byte[]> probeSettings = new TreeMap<>();

    private AnnotationHandler() {}

    public static native long enterAnnotationMethod(String payloadMethodName, long threadHandle, boolean lookUpOnly);
    public static native void fillAnnotationInfo(long[] out, int a, boolean withCallSite, long threadHandle, int b, long[] c);
    public static native CallSite getCallSite(long threadHandle);
    public static native void exitAnnotationMethod(long probeMethodHandle, long threadHandle);
    public static native int getSnapshotId(byte[] target, long id);

    /** A position in a thread's call tree, made by the library. */
    public static final class CallSite {
        public final int id;
        public final long method;

        public CallSite(int id, long method) {
            this.id = id;
            this.method = method;
        }
    }

    // Probe data of the views.
    /** The event ids recorded under the annotation ids: u4 count, u4 ids. */
    public static byte[] getBytes(JavaCollector collector, long[] annotationIds) {
        CallLog.record("AnnotationHandler.getBytes", collector, annotationIds);
        if (Answers.has("AnnotationHandler.getBytes") || annotationIds == null) {
            return (byte[]) Answers.object("AnnotationHandler.getBytes", null);
        }
        return ProbeRecorder.eventIdsOf(annotationIds);
    }

    public static void moveAnnotations(long[] from, long[] to, boolean flag) {
        CallLog.record("AnnotationHandler.moveAnnotations", from, to, flag);
        ProbeRecorder.move(from, to);
    }

    /**
     * Writes the answer "AnnotationHandler.getTupleData.file" (bytes, if set) into the
     * temp file the library names and answers "AnnotationHandler.getTupleData"
     * (an Object[] of int[] ids and long[] thread handles), default null.
     */
    public static Object[] getTupleData(JavaCollector collector, String probeName, byte[] tempFile) {
        CallLog.record("AnnotationHandler.getTupleData", collector, probeName, tempFile);
        if (!Answers.has("AnnotationHandler.getTupleData") && tempFile != null) {
            return ProbeRecorder.tupleData(probeName, fileName(tempFile));
        }
        Object content = Answers.object("AnnotationHandler.getTupleData.file", null);
        if (content instanceof byte[] && tempFile != null) {
            writeFile(fileName(tempFile), (byte[]) content);
        }
        return (Object[]) Answers.object("AnnotationHandler.getTupleData", null);
    }

    /**
     * The answer "AnnotationHandler.getTelemetryData" when set; otherwise the recorded
     * probes' telemetry goes into the temp file, answering whether there are any.
     */
    public static boolean getTelemetryData(JavaCollector collector, byte[] tempFile) {
        CallLog.record("AnnotationHandler.getTelemetryData", collector, tempFile);
        if (Answers.has("AnnotationHandler.getTelemetryData") || tempFile == null) {
            return Answers.bool("AnnotationHandler.getTelemetryData", false);
        }
        if (ProbeRecorder.events().isEmpty()) {
            return false;
        }
        return writeFile(fileName(tempFile), ProbeRecorder.telemetry());
    }

    /** The probe descriptions: u4 probe count, per probe its name and u4 event count; null without events. */
    public static byte[] getMetaData(JavaCollector collector, boolean forSnapshot) {
        CallLog.record("AnnotationHandler.getMetaData", collector, forSnapshot);
        if (Answers.has("AnnotationHandler.getMetaData") || ProbeRecorder.events().isEmpty()) {
            return (byte[]) Answers.object("AnnotationHandler.getMetaData", null);
        }
        return ProbeRecorder.telemetry();
    }

    public static void putMetaData(JavaCollector collector, byte[] data, int version) {
        CallLog.record("AnnotationHandler.putMetaData", collector, data, version);
    }

    public static void reset() {
        CallLog.record("AnnotationHandler.reset");
        ProbeRecorder.reset();
    }

    public static void setProbeRecording(int command, byte[] settings) {
        CallLog.record("AnnotationHandler.setProbeRecording", command, settings);
        synchronized (AnnotationHandler.class) {
            probeSettings.put(command, settings == null ? new byte[0] : settings.clone());
        }
    }

    /**
     * The answer "AnnotationHandler.getProbeRecording" when set; otherwise null until
     * settings arrived, then u4 count and per command u4 code, u4 length and the bytes.
     * Every VM-state answer asks, so the call is not logged.
     */
    public static byte[] getProbeRecording() {
        if (Answers.has("AnnotationHandler.getProbeRecording")) {
            return (byte[]) Answers.object("AnnotationHandler.getProbeRecording", null);
        }
        synchronized (AnnotationHandler.class) {
            if (probeSettings.isEmpty()) {
                return null;
            }
            ProbeRecorder.Bytes out = new ProbeRecorder.Bytes();
            out.u4(probeSettings.size());
            for (Map.Entry<Integer, byte[]> setting : probeSettings.entrySet()) {
                out.u4(setting.getKey()).u4(setting.getValue().length).bytes(setting.getValue());
            }
            return out.toByteArray();
        }
    }

    // The Java part of a snapshot: startSave names the file, finishSave fills it
    // with the answer "AnnotationHandler.finishSave.file" (bytes) if one is set.
    // With "AnnotationHandler.finishSave.directory" true, finishSave instead
    // leaves an empty directory in the file's place and answers true.
    public static void startSave(byte[] fileName, boolean cpuOnly, String[] payloadNames) {
        CallLog.record("AnnotationHandler.startSave", fileName, cpuOnly, payloadNames);
        synchronized (AnnotationHandler.class) {
            saveFile = fileName(fileName);
        }
    }

    public static void savePayloads(boolean flag) {
        CallLog.record("AnnotationHandler.savePayloads", flag);
    }

    public static boolean finishSave() {
        CallLog.record("AnnotationHandler.finishSave");
        Object content = Answers.object("AnnotationHandler.finishSave.file", null);
        String file;
        synchronized (AnnotationHandler.class) {
            file = saveFile;
            saveFile = null;
        }
        if (file != null && Answers.bool("AnnotationHandler.finishSave.directory", false)) {
            return replaceByDirectory(file);
        }
        if (!(content instanceof byte[]) || file == null) {
            return false;
        }
        return writeFile(file, (byte[]) content);
    }

    public static synchronized void resetState() {
        saveFile = null;
        probeSettings.clear();
        ProbeRecorder.reset();
    }

    // The library passes file names as bytes, possibly ending with a zero byte.
    static String fileName(byte[] bytes) {
        int n = 0;
        while (n < bytes.length && bytes[n] != 0) {
            n++;
        }
        return new String(bytes, 0, n, StandardCharsets.UTF_8);
    }

    // Something is there, but no file the library can read the Java part from.
    private static boolean replaceByDirectory(String path) {
        Path place = Paths.get(path);
        try {
            Files.deleteIfExists(place);
            Files.createDirectory(place);
            return true;
        } catch (IOException e) {
            CallLog.record("AnnotationHandler.replaceByDirectory failed", path, e.toString());
            return false;
        }
    }

    static boolean writeFile(String path, byte[] content) {
        try (FileOutputStream out = new FileOutputStream(path)) {
            out.write(content);
            return true;
        } catch (IOException e) {
            CallLog.record("AnnotationHandler.writeFile failed", path, e.toString());
            return false;
        }
    }
}
