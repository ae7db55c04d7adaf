/*
 * Builds the steps of the four probe commands. Each step sends one request and, except for the
 * settings command, decodes the reply field by field with a reader, so the reads must follow the
 * order of the wire format. The reader remembers a failure, which lets the code read on and test
 * once before it relies on the values. The probe list and the telemetry share one routine for name
 * and event count rows. Call sites are printed through the names set with useNames, or as method
 * numbers without them.
 */
#include "ProbeCommands.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <iostream>

#include "frontend/Wire.h"
#include "frontend/answers/CallTree.h"
#include "frontend/answers/Descriptions.h"

namespace probecli {

namespace {

constexpr uint32_t kProbeDescriptions = 62;
constexpr uint32_t kProbeTupleData = 85;

// Not owned here, and null until useNames is called. The object must live as long as steps that
// use it may run.
frontend::MethodNames* g_names = nullptr;
constexpr uint32_t kProbeTelemetry = 86;

bool failed(frontend::Client& client, const char* command) {
  std::cerr << "kelmorant-cli: " << command << ": " << client.error() << "\n";
  return false;
}

// u4 count, per probe its name and u4 event count, printed one per line;
// false when the bytes are not of that form.
bool printProbeCounts(frontend::WireReader& in, std::ostream& out) {
  const uint32_t count = in.u4();
  // The failure test ends the loop early when the data is cut short, however large the announced
  // count is.
  for (uint32_t i = 0; i < count && !in.failed(); ++i) {
    const std::string name = in.string();
    const uint32_t events = in.u4();
    // Tested before printing, so a half-read row is not shown; rows before it have already been
    // printed.
    if (in.failed()) break;
    out << "  " << name << "  " << events << " events\n";
  }
  return !in.failed();
}

// Gives 0 to 15, as in 'b' to 11 and 'F' to 15, or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The call-site tree: one line per node, children indented, an end node
// with the annotation ids of its events.
void printCallSites(std::ostream& out, const frontend::UpdateNode& node, int depth) {
  // Starts with the children, so the root itself gets no line. Every level adds two blanks.
  for (const frontend::UpdateNode& child : node.children) {
    out << std::string(2 * depth, ' ') << (g_names != nullptr ? g_names->of(child.method) : std::to_string(child.method));
    if (!child.ids.empty()) {
      out << "  ids";
      for (uint32_t id : child.ids) out << ' ' << id;
    }
    out << "\n";
    printCallSites(out, child, depth + 1);
  }
}

}  // namespace

void useNames(frontend::MethodNames* names) { g_names = names; }

bool parseProbeEvents(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at >= args.size()) {
    problem = "probe-events needs a probe NAME";
    return false;
  }
  const std::string name = args[at++];
  step = [name](frontend::Client& client, std::ostream& out) {
    auto reply = client.request(kProbeTupleData, frontend::WireWriter().string(name).bytes());
    if (!reply) return failed(client, "probe-events");
    frontend::BufferSource source(reply->body);
    frontend::WireReader in(source);
    const std::string answered = in.string();
    const bool present = in.u1() == 1;
    std::vector<std::pair<uint32_t, std::string>> events;
    // The outer optional is empty when the slot was not read or could not be decoded, the inner
    // one when it was read but holds no tree. Only the first, with the probe present, counts as
    // damage.
    std::optional<std::optional<frontend::UpdateNode>> sites;
    if (present) {
      const uint32_t count = in.u4();
      for (uint32_t i = 0; i < count && !in.failed(); ++i) {
        // The id is read in a statement of its own: as arguments of one call the two reads could
        // run in either order.
        const uint32_t id = in.u4();
        events.emplace_back(id, in.string());
      }
      frontend::UpdateLayout layout;
      // The reader has to expect annotation ids in the nodes, which the printed tree lists.
      layout.withIds = true;
      sites = frontend::readViewUpdateSlot(in, layout);
    }
    std::vector<frontend::MethodDescription> methods;
    std::vector<frontend::ClassDescription> classes;
    // The description lists close the answer even if the probe is absent. Everything is read
    // before the first output, so a damaged answer prints only the error.
    if (in.failed() || (present && !sites) || !frontend::readDescriptionLists(in, methods, classes)) {
      std::cerr << "kelmorant-cli: probe-events: the answer is cut short\n";
      return false;
    }
    if (g_names != nullptr) g_names->add(methods, classes);
    out << "probe events " << answered << ":" << (present ? "" : " none") << "\n";
    for (const auto& event : events) out << "  event " << event.first << "  " << event.second << "\n";
    if (sites && *sites) {
      out << "call sites:\n";
      printCallSites(out, **sites, 1);
    }
    return true;
  };
  return true;
}

bool parseProbes(const Args&, size_t&, Step& step, std::string&) {
  step = [](frontend::Client& client, std::ostream& out) {
    auto reply = client.request(kProbeDescriptions);
    if (!reply) return failed(client, "probes");
    frontend::BufferSource source(reply->body);
    frontend::WireReader in(source);
    // Zero means that nothing follows, not even a count; otherwise the shared routine reads the
    // count itself.
    const uint32_t length = in.u4();
    out << "probes:" << (length == 0 ? " none" : "") << "\n";
    if (length > 0 && !printProbeCounts(in, out)) {
      std::cerr << "kelmorant-cli: probes: the probe descriptions are cut short\n";
      return false;
    }
    return true;
  };
  return true;
}

bool parseProbeTelemetry(const Args&, size_t&, Step& step, std::string&) {
  step = [](frontend::Client& client, std::ostream& out) {
    auto reply = client.request(kProbeTelemetry);
    if (!reply) return failed(client, "probe-telemetry");
    frontend::BufferSource source(reply->body);
    frontend::WireReader in(source);
    const bool present = in.u1() == 1;
    out << "probe telemetry:" << (present ? "" : " none") << "\n";
    if (present && !printProbeCounts(in, out)) {
      std::cerr << "kelmorant-cli: probe-telemetry: the telemetry is cut short\n";
      return false;
    }
    // Without telemetry the flag was the only read, so this reports whether the flag itself could
    // be read.
    return !in.failed();
  };
  return true;
}

// The hex text is decoded while parsing, so a typing error is reported before anything is sent.
bool parseProbeSettings(const Args& args, size_t& at, Step& step, std::string& problem) {
  if (at + 1 >= args.size() || (args[at] != "87" && args[at] != "90")) {
    problem = "probe-settings needs 87 or 90 and the settings in hex";
    return false;
  }
  const uint32_t code = args[at] == "87" ? 87 : 90;
  const std::string hex = args[at + 1];
  at += 2;
  std::vector<uint8_t> settings;
  // Takes two digits per byte: "0aff" gives 10 and 255. With an odd count, as in "0af", the last
  // digit has no partner, low becomes -1 and the text is refused. An empty text gives zero bytes.
  for (size_t i = 0; i + 1 < hex.size() + 1 && i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = i + 1 < hex.size() ? hexValue(hex[i + 1]) : -1;
    if (high < 0 || low < 0) {
      problem = "probe-settings: " + hex + " is no even count of hex digits";
      return false;
    }
    settings.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  step = [code, settings](frontend::Client& client, std::ostream& out) {
    frontend::WireWriter payload;
    // The length goes first, so "0aff" is sent as a u4 of 2 followed by its two bytes.
    payload.u4(static_cast<uint32_t>(settings.size())).raw(settings);
    if (!client.request(code, payload.bytes())) return failed(client, "probe-settings");
    out << "probe settings " << code << ": " << settings.size() << " bytes\n";
    return true;
  };
  return true;
}

}  // namespace probecli
