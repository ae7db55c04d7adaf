package kmprog;

/**
 * A method called very often that costs little per call (hot), one called
 * rarely that costs more (warm), for the seconds given.
 */
public final class Hot {
    private Hot() {}

    public static void main(String[] args) {
        final long end = System.nanoTime() + Long.parseLong(args[0]) * 1_000_000_000L;
        long sum = 0;
        int calls = 0;
        while (System.nanoTime() < end) {
            sum += hot(calls++);
            if (calls % 100_000 == 0) sum += warm(calls);
        }
        if (calls <= 1000) throw new AssertionError("too few calls " + calls);
        System.out.println("hot done");
    }

    static int hot(int i) {
        return (i * 31) ^ (i >>> 3);
    }

    static int warm(int i) {
        int s = 0;
        for (int k = 0; k < 20_000; k++) {
            s += k ^ i;
        }
        return s;
    }
}
