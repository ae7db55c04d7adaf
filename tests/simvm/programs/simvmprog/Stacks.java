package simvmprog;

/**
 * A thread "stacker" that waits three calls deep until released, so that
 * its stack can be read while it stands still; and a named thread that runs
 * and ends.
 */
public final class Stacks {
    private static final Object lock = new Object();
    private static boolean ready;
    private static boolean released;

    private Stacks() {}

    public static void start() {
        Thread t = new Thread(Stacks::deep1, "stacker");
        t.start();
    }

    public static boolean isReady() {
        synchronized (lock) {
            return ready;
        }
    }

    public static void release() {
        synchronized (lock) {
            released = true;
            lock.notifyAll();
        }
    }

    static void deep1() {
        deep2();
    }

    static void deep2() {
        deep3();
    }

    static void deep3() {
        synchronized (lock) {
            ready = true;
            while (!released) {
                try {
                    lock.wait();
                } catch (InterruptedException e) {
                    return;
                }
            }
        }
    }

    public static void runNamed(String name) throws InterruptedException {
        Thread t = new Thread(() -> Fib.of(5), name);
        t.start();
        t.join();
    }

    public static int twice(int x) {
        int y = x * 2;
        return y;
    }
}
