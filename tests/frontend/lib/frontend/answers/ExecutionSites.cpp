/*
 * Encodes the request for probe execution sites and decodes the answer: a marker-terminated run of
 * sites, then the description lists. Each site's call chain goes through the general view-update
 * reader, and printing walks it downwards from the root.
 */
#include "frontend/answers/ExecutionSites.h"

namespace frontend {

std::vector<uint8_t> ExecutionSitesRequest::encode() const {
  WireWriter out;
  out.u4(level).u4(static_cast<uint32_t>(prefixes.size()));
  for (const std::string& prefix : prefixes) out.string(prefix);
  return out.bytes();
}

std::optional<ExecutionSitesAnswer> ExecutionSitesAnswer::read(WireReader& in) {
  // The chains are sent whole, without id parts.
  UpdateLayout layout;
  layout.idPart = false;
  ExecutionSitesAnswer answer;
  uint8_t marker = 0;
  for (marker = in.u1(); marker == 1 && !in.failed(); marker = in.u1()) {
    ExecutionSite site;
    site.thread = in.native8();
    site.prefix = in.string();
    // This 1 is the chain's own leading marker, which readViewUpdateRecord expects to be consumed
    // already; a site without a chain is refused.
    if (in.u1() != 1 || in.failed()) return std::nullopt;
    auto chain = readViewUpdateRecord(in, layout);
    if (!chain) return std::nullopt;
    site.chain = std::move(*chain);
    answer.sites.push_back(std::move(site));
  }
  // The loop stops at any byte other than 1, so only a 0 counts as a proper end of the list.
  if (marker != 0 || in.failed()) return std::nullopt;
  if (!readDescriptionLists(in, answer.methods, answer.classes)) return std::nullopt;
  return answer;
}

void ExecutionSitesAnswer::print(std::ostream& out) const {
  for (const ExecutionSite& site : sites) {
    out << "site of \"" << site.prefix << "\" in thread 0x" << std::hex << site.thread << std::dec << "\n";
    int depth = 1;
    // Following the first child is enough because a chain is a single path below its root.
    for (const UpdateNode* node = &site.chain; node != nullptr;
         node = node->children.empty() ? nullptr : &node->children.front()) {
      out << std::string(2 * depth, ' ') << "0x" << std::hex << node->method << std::dec << ":" << node->line << " "
          << node->time << "us " << node->count << "\n";
      ++depth;
    }
  }
  out << sites.size() << " sites\n";
}

}  // namespace frontend
