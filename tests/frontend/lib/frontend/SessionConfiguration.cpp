/*
 * Converts a session configuration to and from its wire form, and separately finds the id of the
 * first session element in such XML with expat. That search stops the parser from inside its
 * callback as soon as it has seen the element.
 */
#include "frontend/SessionConfiguration.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>

namespace frontend {

void SessionConfiguration::write(WireWriter& out, const std::string& trailing) const {
  out.s4(sessionId).u4(static_cast<uint32_t>(xml.size()));
  out.raw(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
  out.string(trailing);
}

std::optional<SessionConfiguration> SessionConfiguration::read(WireReader& in, bool withTrailing) {
  SessionConfiguration config;
  config.sessionId = in.s4();
  const uint32_t length = in.u4();
  std::vector<uint8_t> text = in.bytes(length);
  config.xml.assign(text.begin(), text.end());
  // The trailing string is read only to move the reader past it. The flag must match the stream;
  // write() puts one out even when it is empty.
  if (withTrailing) {
    in.string();
  }
  if (in.failed()) {
    return std::nullopt;
  }
  return config;
}

namespace {

struct SessionSearch {
  // Held here so that the callback can stop its own parser.
  XML_Parser parser;
  std::optional<int32_t> id;
  bool found = false;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* search = static_cast<SessionSearch*>(data);
  if (search->found || std::strcmp(name, "session") != 0) {
    return;
  }
  search->found = true;
  // Expat passes names and values alternately, ended by a null pointer, hence the step of two. A
  // value that is not a number gives 0.
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (std::strcmp(attributes[i], "id") == 0) {
      search->id = static_cast<int32_t>(std::atoi(attributes[i + 1]));
    }
  }
  XML_StopParser(search->parser, XML_FALSE);
}

}  // namespace

std::optional<int32_t> SessionConfiguration::firstSessionId(const std::string& xml) {
  SessionSearch search{XML_ParserCreate(nullptr), std::nullopt};
  if (search.parser == nullptr) {
    return std::nullopt;
  }
  XML_SetUserData(search.parser, &search);
  XML_SetStartElementHandler(search.parser, onStart);
  const XML_Status status = XML_Parse(search.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // Stopping on purpose also makes XML_Parse report an error, so the two cases are told apart by
  // the error code, read before the parser is freed. Text after the first session tag therefore
  // need not be well formed.
  const bool stopped = XML_GetErrorCode(search.parser) == XML_ERROR_ABORTED;
  XML_ParserFree(search.parser);
  if (status == XML_STATUS_ERROR && !stopped) {
    return std::nullopt;
  }
  // Empty also when the XML parsed well but held no session element, or its first one has no id.
  return search.id;
}

}  // namespace frontend
