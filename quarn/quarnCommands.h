// The front end's command table positions, as the shared front-end block
// carries them (cmdIndex: the verb row; subCmdIndex: the sub-command's place
// in that verb's table). The front end's tables are laid out in this order
// and the chip libraries compare against these names, never bare numbers.
#pragma once

#include <cstdint>

enum class QuarnCommand : uint32_t { Set = 0, Down = 1, Erase = 2, Get = 3, Reset = 4, Up = 5 };
inline constexpr uint32_t QUARN_COMMAND_COUNT = 6;

enum class QuarnSetCommand : uint32_t { Mem = 0, Reg = 1, SmartCli = 2 };
enum class QuarnDownCommand : uint32_t { Fw = 0, Mfg = 1, Ram = 2, Flash = 3, RmBoot = 4 };
enum class QuarnEraseCommand : uint32_t { Flash = 0, Fw = 1, Mfg = 2, RmBoot = 3, Cfg = 4, Log = 5 };
enum class QuarnGetCommand : uint32_t {
    Avail = 0,
    Exp = 1,
    Ver = 2,
    Mem = 3,
    Reg = 4,
    Region = 5,
    Attach = 6,
    Phy = 7,
    Port = 8,
    Zgrp = 9,
    Zperm = 10,
    Log = 11,
    Trace = 12,
};
enum class QuarnResetCommand : uint32_t { Phy = 0, Exp = 1 };
enum class QuarnUpCommand : uint32_t { Cfg = 0, Flash = 1, Log = 2, Mem = 3, Reg = 4, RmBoot = 5, Fw = 6, Mfg = 7 };

template <typename E>
constexpr uint32_t quarn_commandIndex(E e) {
    return static_cast<uint32_t>(e);
}

// True when the shared block's (cmdIndex, subCmdIndex) name `verb sub`.
template <typename Sub>
constexpr bool isCommand(uint32_t cmdIndex, uint32_t subCmdIndex, QuarnCommand verb, Sub sub) {
    return cmdIndex == quarn_commandIndex(verb) && subCmdIndex == quarn_commandIndex(sub);
}
