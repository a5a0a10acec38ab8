// automation/command_wiring.cpp: the command table and the services of the component,
// expanded from protocol/commands.def, so a command gets its handler by its row there
// and nothing else names the list again. The table is checked at compile time to bind
// every row in order.
#include "automation/command_wiring.h"

#include "fs/connection_paths.h"
#include "fs/file_system_commands.h"
#include "protocol/command_table.h"
#include "protocol/protocol_commands.h"
#include "transfer/finish_transfer.h"
#include "transfer/transfer_commands.h"

namespace ondrel::automation {
namespace {

constexpr protocol::CommandTable kCommandTable{protocol::CommandTable::Bindings{{
#define FTP_COMMAND(word, code, whileSending, handler) {protocol::CommandCode::word, &handler},
#include "protocol/commands.def"
}}};
static_assert(kCommandTable.BindsEveryCommand(), "the bindings follow commands.def row by row");

constexpr protocol::ConnectionWiring kWiring{
    kCommandTable,
    protocol::ConnectionServices{&fs::MapClientPath, &transfer::AbortTransferOf,
                                 &transfer::FailTransferOnClose},
};

constexpr protocol::ConnectionMaker kConnectionMaker{kWiring};

}  // namespace

const protocol::ConnectionWiring& ComponentWiring() { return kWiring; }

const protocol::ConnectionMaker& ComponentConnectionMaker() { return kConnectionMaker; }

}  // namespace ondrel::automation
