// The method keys of the configuration's method sets and of the annotation
// table: their hash, their equality (class names match in dotted and slash
// form), and their use as HashMap keys with look-up keys over foreign text.
#include <gtest/gtest.h>

#include <string>

#include "shared/AnnotationMethodAndClass.h"
#include "shared/HashMap.h"

namespace {

// Keys built from strings hold copies of their own, which the tests release with free(). Keys
// filled through setNames merely point at the caller's text, so they are never freed here and that
// text must outlive their use.
typedef AnnotationInstrumentation::AnnotationMethod Method;
typedef AnnotationInstrumentation::AnnotationMethodAndClass MethodAndClass;

// h = 31 * h + c over the bytes as signed chars, written out independently.
unsigned int referenceHash(const std::string& bytes, bool skipSeparators = false) {
  unsigned int h = 0;
  for (char c : bytes) {
    if (skipSeparators && (c == '.' || c == '/')) continue;
    // The cast through signed char fixes the sign on platforms where plain char is unsigned: 0xFF
    // becomes -1 and then 4294967295, not 255.
    h = h * 31u + static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(c)));
  }
  return h;
}

TEST(AnnotationMethod, HashRunsOverNameThenSignature) {
  Method key("run", "()V");
  // Nothing separates name and signature in the hash, hence the joined text "run()V".
  EXPECT_EQ(key.hashCode(), referenceHash("run()V"));
  Method single("a", "");
  EXPECT_EQ(single.hashCode(), 97u);
  // Bytes above 0x7F count as negative values.
  Method high("\xFF", "");
  EXPECT_EQ(high.hashCode(), 4294967295u);
  key.free();
  single.free();
  high.free();
}

TEST(AnnotationMethod, OwningConstructorCopiesTheStrings) {
  std::string name = "execute";
  std::string signature = "(Ljava/lang/String;)Z";
  Method key(name.c_str(), signature.c_str());
  // Changing the source strings exposes a key that kept their pointers: it would now read
  // "Xxecute".
  name[0] = 'X';
  signature[0] = 'X';
  EXPECT_STREQ(key.getMethodName(), "execute");
  EXPECT_EQ(key.getMethodNameLength(), 7);
  EXPECT_STREQ(key.getSignature(), "(Ljava/lang/String;)Z");
  EXPECT_EQ(key.getSignatureLength(), 21);
  key.free();
  // Besides releasing the copies, free() resets the name pointer to null.
  EXPECT_EQ(key.getMethodName(), nullptr);
}

TEST(AnnotationMethod, EqualityComparesLengthsAndBytes) {
  Method a("run", "()V");
  Method b("run", "()V");
  Method otherName("runs", "()V");
  Method otherSignature("run", "()I");
  EXPECT_TRUE(a.equals(&b));
  EXPECT_FALSE(a.equals(&otherName));
  EXPECT_FALSE(a.equals(&otherSignature));
  EXPECT_FALSE(a.equals(nullptr));
  // A look-up key over a longer, unterminated buffer.
  const char buffer[] = "run()Vtrailing";
  Method lookup;
  // The name is bytes 0 to 2 and the signature bytes 3 to 5 of the same buffer. Neither ends in a
  // zero byte, so a comparison that relied on a terminator would run on into "trailing".
  lookup.setNames(buffer, 3, buffer + 3, 3);
  EXPECT_TRUE(lookup.equals(&a));
  // Equal keys need equal hashes, or a map would search the wrong bucket for the look-up key.
  EXPECT_EQ(lookup.hashCode(), a.hashCode());
  a.free();
  b.free();
  otherName.free();
  otherSignature.free();
}

TEST(AnnotationMethod, SetNamesClearsTheCachedHash) {
  Method lookup;
  lookup.setNames("run", 3, "()V", 3);
  const unsigned int first = lookup.hashCode();
  lookup.setNames("stop", 4, "()V", 3);
  // The look-up key is reused for a second method. A hash remembered from "run" would send the
  // search for "stop" to the wrong place.
  EXPECT_NE(lookup.hashCode(), first);
  EXPECT_EQ(lookup.hashCode(), referenceHash("stop()V"));
}

TEST(AnnotationMethodAndClass, HashContinuesOverTheClassWithoutSeparators) {
  MethodAndClass key("com.acme.Shop", "buy", "(I)V");
  // The adjacent literals join to "buy(I)VcomacmeShop": name, signature, then the class with its
  // dots left out.
  EXPECT_EQ(key.hashCode(), referenceHash("buy(I)Vcomacme" "Shop"));
  // The helper skips separators in the whole text, which is equivalent here because "(I)V"
  // contains none.
  EXPECT_EQ(key.hashCode(), referenceHash("buy(I)Vcom.acme.Shop", true));
  key.free();
}

struct KeyPair {
  const char* name;  // of the test case
  const char* classA;
  const char* classB;
  bool equal;
};

class ClassNameEquality : public ::testing::TestWithParam<KeyPair> {};

TEST_P(ClassNameEquality, DotAndSlashAreOneCharacter) {
  const KeyPair& pair = GetParam();
  MethodAndClass a(pair.classA, "buy", "(I)V");
  MethodAndClass b(pair.classB, "buy", "(I)V");
  // Equality is checked from both sides, since a map may call equals on either the stored key or
  // the look-up key.
  EXPECT_EQ(a.equals(&b), pair.equal);
  EXPECT_EQ(b.equals(&a), pair.equal);
  // Hashes are compared for equal pairs only; unequal keys are allowed to collide.
  if (pair.equal) {
    EXPECT_EQ(a.hashCode(), b.hashCode());
  }
  a.free();
  b.free();
}

// The last argument turns the name of each row into the test's suffix, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ClassNameEquality,
    ::testing::Values(KeyPair{"DotsAgainstSlashes", "com.acme.Shop", "com/acme/Shop", true},
                      KeyPair{"SameText", "com.acme.Shop", "com.acme.Shop", true},
                      KeyPair{"MixedOnBothSides", "com/acme.Shop", "com.acme/Shop", true},
                      KeyPair{"OneCharacterLonger", "com.acme.Shop", "com.acme.Shops", false},
                      KeyPair{"OneCharacterOther", "com.acme.Shop", "com.acme.Shap", false},
                      KeyPair{"UnderscoresAreNoSeparators", "com.acme.Shop", "com_acme_Shop", false},
                      KeyPair{"BothEmpty", "", "", true},
                      KeyPair{"EmptyAgainstOne", "", "x", false}),
    [](const ::testing::TestParamInfo<KeyPair>& info) { return std::string(info.param.name); });

TEST(AnnotationMethodAndClass, MethodPartMustMatchToo) {
  MethodAndClass a("com.acme.Shop", "buy", "(I)V");
  MethodAndClass otherName("com.acme.Shop", "sell", "(I)V");
  MethodAndClass otherSignature("com.acme.Shop", "buy", "(J)V");
  // The class is the same in all three keys, so a difference in name or signature alone has to
  // decide.
  EXPECT_FALSE(a.equals(&otherName));
  EXPECT_FALSE(a.equals(&otherSignature));
  a.free();
  otherName.free();
  otherSignature.free();
}

TEST(AnnotationMethodAndClass, LooksUpInAHashMapInEitherForm) {
  // Twenty keys go into a map created with 11, so entries have to survive being redistributed and
  // still be found.
  HashMap<MethodAndClass, MethodAndClass> methods(11, 0.75f);
  std::vector<MethodAndClass*> stored;
  for (int i = 0; i < 20; ++i) {  // enough keys to make the map grow
    const std::string cls = "com.acme.C" + std::to_string(i);
    MethodAndClass* key = new MethodAndClass(cls.c_str(), "run", "()V");
    stored.push_back(key);
    // Each key serves as its own value. A null result means no equal key was present before.
    EXPECT_EQ(methods.put(key, key), nullptr);
  }
  ASSERT_EQ(methods.size(), 20);
  const char slashed[] = "com/acme/C7";
  MethodAndClass lookup;
  // The class length is 11: "com/" 4, "acme/" 5 and "C7" 2. The stored key spells the same class
  // with dots.
  lookup.setNames(slashed, 11, "run", 3, "()V", 3);
  EXPECT_EQ(methods.get(&lookup), stored[7]);
  lookup.setNames(slashed, 11, "run", 3, "()I", 3);
  EXPECT_EQ(methods.get(&lookup), nullptr);
  // The map does not release its keys. free() drops the strings and delete the object, after which
  // the map must not be searched again.
  for (MethodAndClass* key : stored) {
    key->free();
    delete key;
  }
}

}  // namespace
