package kmprog;

/** Synchronized methods, one of them throwing, and a synchronized block. */
final class Counter {
    private int total;

    synchronized void add(int v) {
        total += bump(v);
    }

    synchronized int failIfOver(int limit) {
        if (total > limit) throw new IllegalStateException("over " + total);
        return total;
    }

    int read() {
        synchronized (this) {
            return total;
        }
    }

    static int bump(int v) {
        return v;
    }
}
