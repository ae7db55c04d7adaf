/*
 * Turns the two heap dump commands into steps that run later against a client. The saving step
 * asks the agent for a dump, takes the bytes from the answer or from a file the answer names,
 * writes them to FILE, and hands the same bytes with a sidecar to the summary code. The other step
 * rebuilds the sidecar from FILE.classes and goes through the same summary code, so both commands
 * print alike. The sidecar's writer and reader must agree on one line format.
 */
#include "HeapDumpCommands.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "frontend/Crc32.h"
#include "frontend/HeapDumpFile.h"
#include "frontend/answers/HeapDump.h"

namespace heapcli {

namespace {

frontend::MethodNames* names() { return sharedNames(); }

// Thread names are keyed by thread id. Of a class's static fields only the types survive the round
// trip through the text file.
struct Sidecar {
  std::vector<frontend::ClassDescription> classes;
  std::map<uint64_t, std::string> threads;
};

// One line per class or thread: id 5, name Foo and static field types 10 and 4 become "class 5 Foo
// 10 4". A thread's name ends its line because it may contain spaces, while a class name is read
// back as a single word.
void writeSidecar(const std::string& path, const Sidecar& s) {
  std::ofstream out(path);
  for (const frontend::ClassDescription& c : s.classes) {
    out << "class " << c.id << ' ' << c.name;
    // Without the cast a byte-sized type would be streamed as a raw character, not as a number.
    for (const frontend::FieldDescription& f : c.staticFields) out << ' ' << static_cast<int>(f.type);
    out << '\n';
  }
  for (const auto& t : s.threads) out << "thread " << t.first << ' ' << t.second << '\n';
}

bool readSidecar(const std::string& path, Sidecar* s) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    uint64_t id = 0;
    words >> kind >> id;
    if (kind == "class") {
      frontend::ClassDescription c;
      c.id = id;
      words >> c.name;
      // Runs to the end of the line, so a class without static fields gets an empty list.
      for (int type; words >> type;) {
        frontend::FieldDescription f;
        f.type = static_cast<uint8_t>(type);
        c.staticFields.push_back(f);
      }
      s->classes.push_back(c);
    } else if (kind == "thread") {
      std::string name;
      // Skips the blank after the id and takes the rest of the line, so "main worker" stays one
      // name.
      std::getline(words >> std::ws, name);
      s->threads[id] = name;
    }
  }
  return true;
}

// Decodes and prints; false (with the reason on stderr) for a damaged file.
bool summarize(const std::vector<uint8_t>& bytes, const Sidecar& s, std::ostream& out) {
  std::string error;
  auto file = frontend::HeapDumpFile::parse(bytes, frontend::HeapDumpFile::fromDescriptions(s.classes), &error);
  if (!file) {
    std::cerr << "kelmorant-cli: heap dump: " << error << "\n";
    return false;
  }
  file->printSummary(out, s.classes, [&](uint64_t id) {
    auto it = s.threads.find(id);
    return it != s.threads.end() ? it->second : "0x" + std::to_string(id);
  });
  return true;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepts exactly five characters: "1,0,1" sets A and C and clears B. The request is touched only
// after the whole text has passed, so a rejected list leaves it unchanged.
bool parseOptionList(const std::string& text, frontend::HeapDumpRequest& r) {
  // Three flags, 0 or 1, for options A, B and C.
  if (text.size() != 5 || text[1] != ',' || text[3] != ',') return false;
  for (int i : {0, 2, 4})
    if (text[i] != '0' && text[i] != '1') return false;
  r.optionA = text[0] == '1';
  r.optionB = text[2] == '1';
  r.optionC = text[4] == '1';
  return true;
}

}  // namespace

// FILE must come before the options. Parsing stops at the first argument without a leading "--"
// and leaves the index on it for the caller.
bool parseHeapDump(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size() || args[at].rfind("--", 0) == 0) {
    problem = "heap-dump needs a FILE";
    return false;
  }
  const std::string path = args[at++];
  frontend::HeapDumpRequest request;
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    const std::string option = args[at++];
    if (option == "--primitive") {
      request.primitiveData = true;
    } else if (option == "--path") {
      request.sendPath = true;
    } else if (option == "--existing") {
      request.dumpNow = false;
    } else if (option == "--hprof") {
      request.hprof = true;
    } else if (option == "--options" && at < args.size() && parseOptionList(args[at], request)) {
      // The list is stepped over only once it has been accepted; a missing or malformed one ends
      // in the error below.
      at++;
    } else {
      problem = "heap-dump: unknown option or bad value: " + option + " (--options takes A,B,C of 0 and 1)";
      return false;
    }
  }
  step = [path, request](frontend::Client& client, std::ostream& out) {
    auto answer = client.ask<frontend::HeapDumpAnswer>(request.encode());
    if (!answer) {
      std::cerr << "kelmorant-cli: heap-dump: " << client.error() << "\n";
      return false;
    }
    // Must precede the filling of the sidecar, which copies the shared class list and would
    // otherwise lack the classes this answer describes.
    if (frontend::MethodNames* n = names()) n->add(answer->methods, answer->classes);
    Sidecar sidecar;
    sidecar.classes = names() != nullptr ? names()->classes() : answer->classes;
    for (const frontend::ThreadDescription& t : answer->threads.threads) sidecar.threads[t.id] = t.name;
    std::vector<uint8_t> bytes;
    if (answer->status == 0) {
      std::cerr << "kelmorant-cli: heap-dump: the agent has no heap dump\n";
      return false;
    }
    // This answer carries a path in place of the bytes, so the file is opened by this process and
    // must be reachable from here.
    if (answer->status == 2) {
      out << "heap dump file of the agent: " << answer->path << "\n";
      bytes = readFile(answer->path);
    } else {
      // Compared before FILE is opened for writing, so a mismatch leaves an existing FILE as it
      // was.
      const uint32_t crc = frontend::crc32(answer->file.data(), answer->file.size());
      if (crc != answer->checksum) {
        std::cerr << "kelmorant-cli: heap-dump: checksum mismatch: the bytes have CRC-32 " << crc
                  << ", the agent announced " << answer->checksum << "\n";
        return false;
      }
      bytes = std::move(answer->file);
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Forces buffered bytes out, so that a write error shows here and not after the success
    // message.
    if (!file.flush()) {
      std::cerr << "kelmorant-cli: heap-dump: cannot write " << path << "\n";
      return false;
    }
    out << "saved " << bytes.size() << " bytes to " << path << "\n";
    if (request.hprof) return true;  // the Java half's format, not ours
    writeSidecar(path + ".classes", sidecar);
    return summarize(bytes, sidecar, out);
  };
  return true;
}

bool parseHeapDumpSummary(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size()) {
    problem = "heap-dump-summary needs a FILE";
    return false;
  }
  const std::string path = args[at++];
  step = [path](frontend::Client&, std::ostream& out) {
    Sidecar sidecar;
    if (!readSidecar(path + ".classes", &sidecar)) {
      std::cerr << "kelmorant-cli: heap-dump-summary: no " << path << ".classes beside the dump\n";
      return false;
    }
    return summarize(readFile(path), sidecar, out);
  };
  return true;
}

}  // namespace heapcli
