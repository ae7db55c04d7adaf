import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;

// What every anchor shares: the classes below a directory (module
// descriptors left out, as the native benchmarks leave them out) and the two
// ways of measuring an edit of them.
//   warm DIR   the classes in memory, passes for at least ten seconds so
//              that the JIT has settled, then
//              the median of the measured passes as "bytes_per_second N"
//   once DIR   every class read from its file and edited once, as a whole
//              process is timed from outside
final class AnchorCorpus {
  private static final int WARM_UP_PASSES = 5;
  private static final long WARM_UP_NANOS = 10_000_000_000L;
  private static final int MEASURED_PASSES = 7;

  private AnchorCorpus() {}

  static void run(String[] args, UnaryOperator<byte[]> edit) throws IOException {
    if (args.length != 2 || !(args[0].equals("warm") || args[0].equals("once"))) {
      System.err.println("usage: warm|once DIR");
      System.exit(2);
    }
    List<Path> paths = classFiles(Paths.get(args[1]));
    if (args[0].equals("once")) {
      long written = 0;
      for (Path path : paths) written += edit.apply(Files.readAllBytes(path)).length;
      System.out.println("classes " + paths.size() + " bytes_written " + written);
      return;
    }
    List<byte[]> classes = new ArrayList<>();
    long bytes = 0;
    for (Path path : paths) {
      byte[] b = Files.readAllBytes(path);
      classes.add(b);
      bytes += b.length;
    }
    long sink = 0;
    long warmUpStart = System.nanoTime();
    for (int i = 0; i < WARM_UP_PASSES || System.nanoTime() - warmUpStart < WARM_UP_NANOS; i++) {
      sink += pass(classes, edit);
    }
    long[] nanos = new long[MEASURED_PASSES];
    for (int i = 0; i < MEASURED_PASSES; i++) {
      long start = System.nanoTime();
      sink += pass(classes, edit);
      nanos[i] = System.nanoTime() - start;
    }
    Arrays.sort(nanos);
    double median = nanos[MEASURED_PASSES / 2] / 1e9;
    System.out.printf("classes %d bytes %d sink %d%n", classes.size(), bytes, sink);
    System.out.printf("bytes_per_second %.0f%n", bytes / median);
  }

  private static long pass(List<byte[]> classes, UnaryOperator<byte[]> edit) {
    long written = 0;
    for (byte[] b : classes) written += edit.apply(b).length;
    return written;
  }

  private static List<Path> classFiles(Path dir) throws IOException {
    try (Stream<Path> walk = Files.walk(dir)) {
      List<Path> paths = new ArrayList<>();
      walk.filter(p -> p.toString().endsWith(".class"))
          .filter(p -> !p.getFileName().toString().equals("module-info.class"))
          .sorted()
          .forEach(paths::add);
      return paths;
    }
  }
}
