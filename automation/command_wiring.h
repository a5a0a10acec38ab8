// automation/command_wiring.h: the wiring of the component's control connections, built
// here, where every layer is known: the command table, each row of
// protocol/commands.def bound to its handler in protocol/, transfer/ or fs/, and the
// services (the path mapping of fs/, the transfer ends of transfer/). Every server
// object hands ComponentConnectionMaker to its engine; tests that build engines or
// connections of their own take the same record. Constant data; any thread.
#pragma once

#include "protocol/connection_wiring.h"

namespace ondrel::automation {

// The command table and services of every control connection of the component.
const protocol::ConnectionWiring& ComponentWiring();

// The engine's maker of control connections wired with ComponentWiring.
const protocol::ConnectionMaker& ComponentConnectionMaker();

}  // namespace ondrel::automation
