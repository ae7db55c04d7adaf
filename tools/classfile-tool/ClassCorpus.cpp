/*
 * Walks directory trees for class files and moves whole files between disk and memory for the
 * subcommands. A command lists the paths first, then reads each file into a buffer it can reuse
 * and writes the result below another root. The functions share no state and report failure by
 * returning false, leaving the message to the caller. Temporary directories belong to whoever
 * asked for them and are given back through removeTree.
 */
#include "ClassCorpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Subprocess.h"

namespace classcorpus {

static bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool listClassFiles(const std::string& dir, std::vector<std::string>* paths) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::recursive_directory_iterator it(dir, error);
  if (error) return false;
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    // Kept apart from the walk's own error: an entry whose type cannot be determined is skipped
    // and does not end the listing.
    std::error_code typeError;
    if (it->is_regular_file(typeError) && endsWith(it->path().string(), ".class")) {
      paths->push_back(it->path().string());
    }
  }
  // Directory iteration has no specified order; sorting makes runs over the same tree comparable.
  std::sort(paths->begin(), paths->end());
  return true;
}

bool readFile(const std::string& path, std::vector<unsigned char>* bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool writeFile(const std::string& path, const char* bytes, size_t length) {
  std::error_code error;
  // The error is not looked at: if the directory is missing, opening the file fails next.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes, 1, length, file) == length;
  // Buffered bytes may reach the disk only in fclose, so its result counts too. It stands first so
  // that the file is closed even after a short write.
  return std::fclose(file) == 0 && ok;
}

bool makeTemporaryDirectory(const std::string& prefix, std::string* dir) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) return false;
  *dir = buffer.data();
  return true;
}

bool extractJdkImage(const std::string& jimage, const std::string& modules, std::string* dir) {
  if (!makeTemporaryDirectory("kelmorant-jdk-classes-", dir)) return false;
  // The tool's VM keeps no performance data in /tmp.
  if (subprocess::run({jimage, "-J-XX:-UsePerfData", "extract", "--dir", *dir, modules}, nullptr) != 0) {
    // A partial extraction is removed here; after a success the caller has to remove the
    // directory.
    removeTree(*dir);
    return false;
  }
  return true;
}

void removeTree(const std::string& dir) {
  std::error_code error;
  std::filesystem::remove_all(dir, error);
}

}  // namespace classcorpus
