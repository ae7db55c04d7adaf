package kmprog;

/**
 * Two threads calling tick() in loops for the seconds given, for a front end
 * that switches recording off and on while they run.
 */
public final class Phases {
    private static volatile boolean done;

    private Phases() {}

    public static void main(String[] args) throws InterruptedException {
        final long end = System.nanoTime() + Long.parseLong(args[0]) * 1_000_000_000L;
        Thread spinner = new Thread(new Spinner(), "spinner");
        spinner.start();
        int ticks = loop(end);
        done = true;
        spinner.join();
        if (ticks <= 0) throw new AssertionError("no ticks");
        System.out.println("phases done");
    }

    static int loop(long end) throws InterruptedException {
        int ticks = 0;
        while (System.nanoTime() < end) {
            ticks += tick();
            Thread.sleep(5);
        }
        return ticks;
    }

    static int tick() {
        return 1;
    }

    static boolean isDone() {
        return done;
    }
}

final class Spinner implements Runnable {
    @Override
    public void run() {
        spin();
    }

    void spin() {
        try {
            while (!Phases.isDone()) {
                Phases.tick();
                Thread.sleep(5);
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
