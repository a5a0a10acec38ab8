// protocol/command_table.cpp: the command words and the row of each code. A command gets
// its behaviour by naming its handler in its row; only ABOR and QUIT pass the gate while
// a file or listing is being sent.
#include "protocol/command_table.h"

#include <algorithm>
#include <array>
#include <string>

#include "protocol/command_handlers.h"
#include "protocol/command_line.h"

namespace ondrel::protocol {
namespace {

struct CommandWordCode {
  std::string_view word;
  int code;
};

constexpr std::array<CommandWordCode, 34> kWords = {{
    {"ABOR", kCodeABOR}, {"ACCT", kCodeACCT}, {"ALLO", kCodeALLO}, {"APPE", kCodeAPPE},
    {"CDUP", kCodeCDUP}, {"CWD", kCodeCWD},   {"CD", kCodeCWD},     {"DELE", kCodeDELE},
    {"HELP", kCodeHELP}, {"LIST", kCodeLIST}, {"MKD", kCodeMKD},    {"NOOP", kCodeNOOP},
    {"PASS", kCodePASS}, {"PASV", kCodePASV}, {"PORT", kCodePORT},  {"PWD", kCodePWD},
    {"QUIT", kCodeQUIT}, {"REIN", kCodeREIN}, {"REST", kCodeREST},  {"RETR", kCodeRETR},
    {"RMD", kCodeRMD},   {"RNFR", kCodeRNFR}, {"RNTO", kCodeRNTO},  {"SITE", kCodeSITE},
    {"SIZE", kCodeSIZE}, {"STAT", kCodeSTAT}, {"STOR", kCodeSTOR},  {"SYST", kCodeSYST},
    {"TYPE", kCodeTYPE}, {"USER", kCodeUSER}, {"NLST", kCodeNLST},  {"XMKD", kCodeXMKD},
    {"XRMD", kCodeXRMD}, {"XPWD", kCodeXPWD},
}};

constexpr bool kAccepted = true;   // passes the gate while sending
constexpr bool kDropped = false;   // dropped while sending

// Code 0 first; the others in code order.
constexpr std::array<CommandRow, 34> kRows = {{
    {kCodeUnrecognised, &HandleUnrecognised, kDropped},
    {kCodeABOR, &HandleAbor, kAccepted},
    {kCodeACCT, &HandleAcct, kDropped},
    {kCodeALLO, &HandleAllo, kDropped},
    {kCodeAPPE, &HandleAppe, kDropped},
    {kCodeCDUP, &HandleCdup, kDropped},
    {kCodeCWD, &HandleCwd, kDropped},
    {kCodeDELE, &HandleDele, kDropped},
    {kCodeHELP, &HandleHelp, kDropped},
    {kCodeLIST, &HandleList, kDropped},
    {kCodeMKD, &HandleMkd, kDropped},
    {kCodeNOOP, &HandleNoop, kDropped},
    {kCodePASS, &HandlePass, kDropped},
    {kCodePASV, &HandlePasv, kDropped},
    {kCodePORT, &HandlePort, kDropped},
    {kCodePWD, &HandlePwd, kDropped},
    {kCodeQUIT, &HandleQuit, kAccepted},
    {kCodeREIN, &HandleRein, kDropped},
    {kCodeREST, &HandleRest, kDropped},
    {kCodeRETR, &HandleRetr, kDropped},
    {kCodeRMD, &HandleRmd, kDropped},
    {kCodeRNFR, &HandleRnfr, kDropped},
    {kCodeRNTO, &HandleRnto, kDropped},
    {kCodeSITE, &HandleSite, kDropped},
    {kCodeSIZE, &HandleSize, kDropped},
    {kCodeSTAT, &HandleStat, kDropped},
    {kCodeSTOR, &HandleStor, kDropped},
    {kCodeSYST, &HandleSyst, kDropped},
    {kCodeTYPE, &HandleType, kDropped},
    {kCodeUSER, &HandleUser, kDropped},
    {kCodeNLST, &HandleNlst, kDropped},
    {kCodeXMKD, &HandleMkd, kDropped},
    {kCodeXRMD, &HandleRmd, kDropped},
    {kCodeXPWD, &HandlePwd, kDropped},
}};

}  // namespace

int CommandCode(std::string_view commandLine) {
  if (commandLine.empty() || EndsWord(static_cast<unsigned char>(commandLine.front()))) {
    return kCodeUnrecognised;
  }
  const std::string word = CommandWord(commandLine);
  const auto it = std::find_if(kWords.begin(), kWords.end(),
                               [&](const CommandWordCode& entry) { return entry.word == word; });
  return it == kWords.end() ? kCodeUnrecognised : it->code;
}

const CommandRow& CommandRowFor(int code) {
  const auto it =
      std::find_if(kRows.begin(), kRows.end(), [code](const CommandRow& row) { return row.code == code; });
  return it == kRows.end() ? kRows.front() : *it;
}

std::span<const CommandRow> CommandRows() { return kRows; }

}  // namespace ondrel::protocol
