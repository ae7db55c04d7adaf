import java.lang.classfile.ClassFile;
import java.lang.classfile.ClassTransform;

// The JDK's own class-file API (JDK 24 and later): every class parsed and
// written back through the identity transform.
public final class JdkIdentityAnchor {
  public static void main(String[] args) throws Exception {
    ClassFile api = ClassFile.of();
    AnchorCorpus.run(args, bytes -> api.transformClass(api.parse(bytes), ClassTransform.ACCEPT_ALL));
  }
}
