#ifndef CLASSFILE_TOOL_CLASSCORPUS_H
#define CLASSFILE_TOOL_CLASSCORPUS_H

#include <string>
#include <vector>

// The .class files below a directory, in sorted path order, and their bytes.
namespace classcorpus {

// Paths of every regular file ending in ".class" below dir (recursively).
// False when dir cannot be walked.
bool listClassFiles(const std::string& dir, std::vector<std::string>* paths);

// The whole file; false when it cannot be read.
bool readFile(const std::string& path, std::vector<unsigned char>* bytes);

// Writes the bytes to path, making its parent directories; false on failure.
bool writeFile(const std::string& path, const char* bytes, size_t length);
// Makes a new directory under the system's temporary directory; false when
// it cannot.
bool makeTemporaryDirectory(const std::string& prefix, std::string* dir);

// Extracts a JDK runtime image (lib/modules) with the JDK's jimage tool into
// a new temporary directory; false when extraction fails.
bool extractJdkImage(const std::string& jimage, const std::string& modules, std::string* dir);

// Removes a directory tree; errors are ignored.
void removeTree(const std::string& dir);

}  // namespace classcorpus

#endif
