#ifndef BENCH_CLASSFILE_JDKCLASSES_H
#define BENCH_CLASSFILE_JDKCLASSES_H

#include <cstdint>
#include <vector>

// Every class of the JDK image the library reads back identically (or of
// the directory named by KELMORANT_CLASS_CORPUS), held in memory so that
// only the library is measured. Loaded once; exits the process when the
// image cannot be extracted.
namespace benchcorpus {

struct Corpus {
  std::vector<std::vector<unsigned char>> classes;
  int64_t bytes = 0;
};

const Corpus& jdkClasses();

}  // namespace benchcorpus

#endif
