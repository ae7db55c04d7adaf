// Whether a front end is connected to the agent in this process: a TCP
// connection of this process on a port where this process also listens.
#pragma once

namespace simvm {

bool frontEndConnected();

}  // namespace simvm
