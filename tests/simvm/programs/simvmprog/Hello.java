package simvmprog;

/**
 * A program for the host: prints its arguments from "main" and from a
 * worker thread, then ends as the first argument says: "throw" (an uncaught
 * exception), "exit" N (System.exit), "sleep" (never ends by itself),
 * anything else (main returns). A shut-down hook prints last.
 */
public final class Hello {
    private Hello() {}

    public static void main(String[] args) throws InterruptedException {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> System.out.println("shut-down hook")));
        System.out.println("args " + String.join(" ", args));
        Thread worker = new Thread(() -> System.out.println("worker " + Fib.of(15)), "worker");
        worker.start();
        worker.join();
        String how = args.length > 0 ? args[0] : "";
        switch (how) {
            case "throw":
                throw new IllegalStateException("thrown by main");
            case "exit":
                System.exit(Integer.parseInt(args[1]));
                break;
            case "sleep":
                for (;;) {
                    Thread.sleep(50);
                }
            default:
                System.out.print("no newline at the end");
        }
    }
}
