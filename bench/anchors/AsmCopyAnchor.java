import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;

// ASM in copy mode: the writer shares the reader's constant pool and copies
// every method it is handed unchanged.
public final class AsmCopyAnchor {
  public static void main(String[] args) throws Exception {
    AnchorCorpus.run(args, bytes -> {
      ClassReader reader = new ClassReader(bytes);
      ClassWriter writer = new ClassWriter(reader, 0);
      reader.accept(writer, 0);
      return writer.toByteArray();
    });
  }
}
