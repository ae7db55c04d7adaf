import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Handle;
import org.objectweb.asm.Label;
import org.objectweb.asm.MethodTooLargeException;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

// ASM doing what insert-nops does: ICONST_0, POP in front of every
// instruction of every method, the maximums computed again.
public final class AsmInsertNopsAnchor {
  private static final class PairInserter extends MethodVisitor {
    PairInserter(MethodVisitor next) { super(Opcodes.ASM9, next); }

    private void pair() {
      super.visitInsn(Opcodes.ICONST_0);
      super.visitInsn(Opcodes.POP);
    }

    @Override public void visitInsn(int opcode) { pair(); super.visitInsn(opcode); }
    @Override public void visitIntInsn(int opcode, int operand) { pair(); super.visitIntInsn(opcode, operand); }
    @Override public void visitVarInsn(int opcode, int var) { pair(); super.visitVarInsn(opcode, var); }
    @Override public void visitTypeInsn(int opcode, String type) { pair(); super.visitTypeInsn(opcode, type); }
    @Override public void visitFieldInsn(int opcode, String owner, String name, String descriptor) {
      pair();
      super.visitFieldInsn(opcode, owner, name, descriptor);
    }
    @Override public void visitMethodInsn(int opcode, String owner, String name, String descriptor,
                                          boolean isInterface) {
      pair();
      super.visitMethodInsn(opcode, owner, name, descriptor, isInterface);
    }
    @Override public void visitInvokeDynamicInsn(String name, String descriptor, Handle bootstrap,
                                                 Object... arguments) {
      pair();
      super.visitInvokeDynamicInsn(name, descriptor, bootstrap, arguments);
    }
    @Override public void visitJumpInsn(int opcode, Label label) { pair(); super.visitJumpInsn(opcode, label); }
    @Override public void visitLdcInsn(Object value) { pair(); super.visitLdcInsn(value); }
    @Override public void visitIincInsn(int var, int increment) { pair(); super.visitIincInsn(var, increment); }
    @Override public void visitTableSwitchInsn(int min, int max, Label dflt, Label... labels) {
      pair();
      super.visitTableSwitchInsn(min, max, dflt, labels);
    }
    @Override public void visitLookupSwitchInsn(Label dflt, int[] keys, Label[] labels) {
      pair();
      super.visitLookupSwitchInsn(dflt, keys, labels);
    }
    @Override public void visitMultiANewArrayInsn(String descriptor, int dimensions) {
      pair();
      super.visitMultiANewArrayInsn(descriptor, dimensions);
    }
  }

  public static void main(String[] args) throws Exception {
    AnchorCorpus.run(args, bytes -> {
      ClassReader reader = new ClassReader(bytes);
      ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_MAXS);
      reader.accept(new ClassVisitor(Opcodes.ASM9, writer) {
        @Override
        public MethodVisitor visitMethod(int access, String name, String descriptor, String signature,
                                         String[] exceptions) {
          return new PairInserter(super.visitMethod(access, name, descriptor, signature, exceptions));
        }
      }, 0);
      try {
        return writer.toByteArray();
      } catch (MethodTooLargeException e) {
        // Code that no longer fits keeps the class as it was, as insert-nops
        // keeps such a method's code.
        return bytes;
      }
    });
  }
}
