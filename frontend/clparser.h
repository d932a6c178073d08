// The command line: options, the interface and its argument, the command
// verb and sub-command with their arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn/quarnCommands.h"
#include "quarn/quarnStatus.h"

// Option bits of gClParser.flags.
inline constexpr uint16_t OPT_HELP = 0x001;
inline constexpr uint16_t OPT_LOG = 0x002;
inline constexpr uint16_t OPT_QUIET = 0x004;
inline constexpr uint16_t OPT_XML = 0x008;
inline constexpr uint16_t OPT_YES = 0x010;
inline constexpr uint16_t OPT_FORCE = 0x020;
inline constexpr uint16_t OPT_NOVERIFY = 0x040;
inline constexpr uint16_t OPT_RESETCHIP = 0x080;
inline constexpr uint16_t OPT_WDRESET = 0x100;

inline constexpr size_t CL_TEXT_LEN = 500;
inline constexpr size_t CMD_BUFF_LEN = 1024;
// Longest word the command-line echo takes.
inline constexpr size_t CL_WORD_MAX = 499;

// The text an in-band argument has when no SAS address was given.
inline constexpr const char* NO_SAS_ADDRESS = "0x0000000000000000";
// What -x holds when its argument was a command word or an option.
inline constexpr const char* BLANK_XML = "BLANK.XML";

struct ClParser {
    uint16_t flags;
    char logFileName[CL_TEXT_LEN];
    char xmlFileName[CL_TEXT_LEN];
    uint8_t interfaceType;
    char interfaceArg[CL_TEXT_LEN];
    int32_t cmdIndex;
};

extern ClParser gClParser;
// Every word of the command line, each followed by a blank (only with -l);
// the second line of the log.
extern char gCmdbuff[CMD_BUFF_LEN];

// One row of the verb table or of a sub-command table.
struct CmdEntry {
    const char* name;
    uint32_t maxArgs;
    uint32_t minArgs;
    // Verb row: where its sub-command word stands. Sub-command row: where its
    // first argument stands (nullptr when none was given).
    char** args;
    uint32_t selected;  // verb rows: index of the chosen sub-command
    CmdEntry* subCmds;  // verb rows
    uint32_t subCount;  // verb rows
    // Sub-command rows: how many words stand from `args` to the end of the
    // command line (0 when none).
    uint32_t argCount;
};

// Verb rows (the order the chip libraries read back from the shared block).
inline constexpr int32_t CMD_SET = static_cast<int32_t>(QuarnCommand::Set);
inline constexpr int32_t CMD_DOWN = static_cast<int32_t>(QuarnCommand::Down);
inline constexpr int32_t CMD_ERASE = static_cast<int32_t>(QuarnCommand::Erase);
inline constexpr int32_t CMD_GET = static_cast<int32_t>(QuarnCommand::Get);
inline constexpr int32_t CMD_RESET = static_cast<int32_t>(QuarnCommand::Reset);
inline constexpr int32_t CMD_UP = static_cast<int32_t>(QuarnCommand::Up);
inline constexpr size_t CMD_COUNT = QUARN_COMMAND_COUNT;

// Sub-command indices of `get` that the decode interface and the parser
// single out.
inline constexpr uint32_t GET_AVAIL = quarn_commandIndex(QuarnGetCommand::Avail);
inline constexpr uint32_t GET_LOG = quarn_commandIndex(QuarnGetCommand::Log);

extern CmdEntry cmdList[CMD_COUNT];
extern CmdEntry subSetCmdList[3];
extern CmdEntry subDownCmdList[5];
extern CmdEntry subEraseCmdList[6];
extern CmdEntry subGetCmdList[13];
extern CmdEntry subResetCmdList[2];
extern CmdEntry subUpCmdList[8];

// Parses the command line (argv may be permuted). Returns 0 when accepted or
// help was shown, 1 for a refused option or argument, 59 when the log could
// not be opened, 4133 / 4134 for a missing or unusable command, or the
// result of parseCommand.
QuarnStatus parseCommandLine(int argc, char** argv);

// Finds the sub-command of the verb row `entry` in word verbPos + 1 and
// checks its arguments. Returns 0 or 1.
QuarnStatus parseCommand(CmdEntry* entry, int argc, char** argv, int verbPos);

// 1 when `text` cannot be an option's argument: absent, beginning with '-'
// (an option taken for the argument), or a command word; else 0. A '-'
// inside the text (a path, a host name) is accepted.
int validateArgument(const char* text);
