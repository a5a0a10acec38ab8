// protocol/command_table.h: the command words, their codes and the handler of each code.
// The interpreter asks CommandCode for a line's code and CommandRowFor for what to run;
// a command's handler is filled into its row in command_table.cpp. Handlers check login
// themselves. Constant data; safe on any thread.
#pragma once

#include <span>
#include <string_view>

#include "protocol/handler_result.h"
#include "protocol/reply_buffer.h"

namespace ondrel::protocol {

class CFtpConnection;

// The command codes; 0 is every word the table lacks. CD and CWD share 125.
enum CommandCodeValue : int {
  kCodeUnrecognised = 0,
  kCodeABOR = 100, kCodeACCT = 105, kCodeALLO = 110, kCodeAPPE = 115, kCodeCDUP = 120,
  kCodeCWD = 125, kCodeDELE = 130, kCodeHELP = 135, kCodeLIST = 140, kCodeMKD = 145,
  kCodeNOOP = 150, kCodePASS = 155, kCodePASV = 160, kCodePORT = 165, kCodePWD = 170,
  kCodeQUIT = 175, kCodeREIN = 180, kCodeREST = 185, kCodeRETR = 190, kCodeRMD = 195,
  kCodeRNFR = 200, kCodeRNTO = 205, kCodeSITE = 210, kCodeSIZE = 215, kCodeSTAT = 220,
  kCodeSTOR = 225, kCodeSYST = 230, kCodeTYPE = 235, kCodeUSER = 240, kCodeNLST = 245,
  kCodeXMKD = 250, kCodeXRMD = 255, kCodeXPWD = 260,
};

// A handler gets the control connection, the command line (the word in upper case, then
// a blank and the parameters when there are any) and an empty reply buffer. It may
// reach the host; when the connection ends meanwhile it returns Gone and touches
// nothing more.
using CommandHandler = HandlerResult (*)(CFtpConnection& connection, std::string_view commandLine,
                                         ReplyBuffer& reply);

struct CommandRow {
  int code;
  CommandHandler handler;
  bool isAcceptedWhileSending;  // passes the gate while a file or listing is sent
};

// The code of a command line's word; 0 for a line that begins with a blank, a control
// character or nothing, and for a word the table lacks.
int CommandCode(std::string_view commandLine);

// The row of a code; codes the table lacks get the row of 0.
const CommandRow& CommandRowFor(int code);

// Every row, code 0 first: 34 codes.
std::span<const CommandRow> CommandRows();

}  // namespace ondrel::protocol
