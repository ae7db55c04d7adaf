import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.stream.Stream;

// Links classes under full verification and runs the programs among them.
//
//   VerifyHarness corpus DIR...   each directory in a child-first loader of its
//                                 own: every class linked, then every main run
//   VerifyHarness boot NAMES      every class named in the file (one binary
//                                 name a line) linked through the boot loader
//   VerifyHarness platform NAMES  the same through the platform loader, which
//                                 reaches the classes of every system module
//
// Linking is getDeclaredMethods(), which makes the VM verify the class.
// Each failure is printed on a line of its own starting with its kind.
public final class VerifyHarness {
  static final class ChildFirstLoader extends ClassLoader {
    private final Path root;

    ChildFirstLoader(Path root, ClassLoader parent) {
      super(parent);
      this.root = root;
    }

    private Path fileOf(String name) {
      return root.resolve(name.replace('.', '/') + ".class");
    }

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
      synchronized (getClassLoadingLock(name)) {
        Class<?> c = findLoadedClass(name);
        if (c == null) c = Files.isRegularFile(fileOf(name)) ? findClass(name) : getParent().loadClass(name);
        if (resolve) resolveClass(c);
        return c;
      }
    }

    @Override
    protected Class<?> findClass(String name) throws ClassNotFoundException {
      try {
        byte[] bytes = Files.readAllBytes(fileOf(name));
        return defineClass(name, bytes, 0, bytes.length);
      } catch (IOException e) {
        throw new ClassNotFoundException(name, e);
      }
    }
  }

  static List<String> classNames(Path dir) throws IOException {
    List<String> names = new ArrayList<>();
    try (Stream<Path> files = Files.walk(dir)) {
      files.filter(f -> f.toString().endsWith(".class")).forEach(f -> {
        String relative = dir.relativize(f).toString();
        names.add(relative.substring(0, relative.length() - ".class".length()).replace('/', '.'));
      });
    }
    Collections.sort(names);
    return names;
  }

  // Null when linked; else the line that reports the failure.
  static String link(String name, ClassLoader loader) {
    try {
      Class.forName(name, false, loader).getDeclaredMethods();
      return null;
    } catch (VerifyError e) {
      return "VerifyError: " + name + ": " + e.getMessage();
    } catch (Throwable e) {
      return "LinkageFailure: " + name + ": " + e;
    }
  }

  static void runCorpus(Path dir) throws Exception {
    System.out.println("== " + dir.getFileName());
    ChildFirstLoader loader = new ChildFirstLoader(dir, VerifyHarness.class.getClassLoader());
    List<String> names = classNames(dir);
    int linked = 0;
    for (String name : names) {
      String failure = link(name, loader);
      if (failure == null) linked++;
      else System.out.println(failure);
    }
    System.out.println(linked + " classes linked");
    for (String name : names) {
      Method main;
      try {
        main = Class.forName(name, false, loader).getDeclaredMethod("main", String[].class);
      } catch (NoSuchMethodException | LinkageError e) {
        continue;
      }
      if (!Modifier.isStatic(main.getModifiers())) continue;
      System.out.println("-- " + name);
      try {
        main.invoke(null, (Object) new String[0]);
      } catch (InvocationTargetException e) {
        System.out.println("ProgramFailure: " + name + ": " + e.getCause());
      }
    }
  }

  static void runNamed(Path namesFile, ClassLoader loader) throws IOException {
    int linked = 0;
    int failed = 0;
    for (String line : Files.readAllLines(namesFile)) {
      String name = line.trim();
      if (name.isEmpty()) continue;
      String failure = link(name, loader);
      if (failure == null) {
        linked++;
      } else {
        failed++;
        System.out.println(failure);
      }
    }
    System.out.println(linked + " linked, " + failed + " failed");
  }

  public static void main(String[] args) throws Exception {
    if (args.length == 2 && args[0].equals("boot")) {
      runNamed(Paths.get(args[1]), null);
    } else if (args.length == 2 && args[0].equals("platform")) {
      runNamed(Paths.get(args[1]), ClassLoader.getPlatformClassLoader());
    } else if (args.length >= 2 && args[0].equals("corpus")) {
      for (int i = 1; i < args.length; i++) runCorpus(Paths.get(args[i]));
    } else {
      System.err.println("usage: VerifyHarness corpus DIR... | VerifyHarness boot|platform NAMES");
      System.exit(2);
    }
  }
}
