// The test front end's first steps against an agent that has just started:
// connecting while its thread may still be opening the listening socket, and
// sending the session configuration it must accept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/Client.h"

namespace agentcoretest {

// Retries until the agent on 127.0.0.1:port accepts the connection.
void connectWhenListening(frontend::Client& client, int port);

// Set-parameters with session 7 of this configuration text; the agent must
// accept it.
void applyConfiguration(frontend::Client& client, const std::string& configXml);

// Command 38: CPU recording on or off, with the tracking values; the agent
// answers with an empty body.
void setCpuRecording(frontend::Client& client, bool on, const std::vector<uint32_t>& tracking = {});

}  // namespace agentcoretest
