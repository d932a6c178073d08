// Every loopback address a test (or the tour) binds or connects to, in one
// table. Tests of different binaries run side by side, and a door or
// listener on a fixed port (5574, the management port) would collide if two
// tests shared an address; every entry here is used by exactly one test.
// Add new addresses here, never as a literal in a test.
#pragma once

#include <array>
#include <string_view>

namespace loopback {

// scripts/tour (ETH=...) serves its expander's management port here
// (tests/support/tourTest.cpp runs the tour).
inline constexpr const char* TOUR = "127.0.0.20";

// tests/tcp/tcpFrameTest.cpp: the socket layer.
inline constexpr const char* OSAL_DOTTED_ONLY = "127.0.0.50";
inline constexpr const char* OSAL_REFUSED_LISTENER = "127.0.0.51";
inline constexpr const char* OSAL_REFUSED_TARGET = "127.0.0.52";
inline constexpr const char* OSAL_CLOSED_PEER = "127.0.0.53";
inline constexpr const char* OSAL_SILENT_PEER = "127.0.0.54";
inline constexpr const char* OSAL_STALLED_SEND = "127.0.0.55";

// tests/tcp/tcpIalTest.cpp: the library's slots against the door.
inline constexpr const char* IAL_GEN3 = "127.0.0.60";
inline constexpr const char* IAL_GEN3_SECOND = "127.0.0.61";
inline constexpr const char* IAL_OSTREL_A0 = "127.0.0.62";
inline constexpr const char* IAL_OSTREL_A1 = "127.0.0.63";
inline constexpr const char* IAL_OSTREL_B0 = "127.0.0.64";
inline constexpr const char* IAL_OSTREL_B2 = "127.0.0.65";
inline constexpr const char* IAL_OSTREL_B3 = "127.0.0.66";
inline constexpr const char* IAL_OSTREL_SWITCH = "127.0.0.67";
inline constexpr const char* IAL_OSTREL_NO_SWITCH = "127.0.0.68";
inline constexpr const char* IAL_OSTREL_UNKNOWN = "127.0.0.69";
inline constexpr const char* IAL_OSTREL_BAD_REVISION = "127.0.0.70";
inline constexpr const char* IAL_NO_ADDRESS = "127.0.0.71";
inline constexpr const char* IAL_UNREACHABLE = "127.0.0.72";
inline constexpr const char* IAL_BAD_ARGUMENTS = "127.0.0.73";
inline constexpr const char* IAL_TRANSFER = "127.0.0.74";
inline constexpr const char* IAL_TWO_CONNECTIONS_FIRST = "127.0.0.75";
inline constexpr const char* IAL_TWO_CONNECTIONS_SECOND = "127.0.0.76";

// tests/tcp/tcpFaultTest.cpp: transport faults of the door.
inline constexpr const char* FAULT_RECONNECT = "127.0.0.77";
inline constexpr const char* FAULT_NO_REPLY_ID = "127.0.0.78";
inline constexpr const char* FAULT_SHORT_GOOD = "127.0.0.79";
inline constexpr const char* FAULT_SILENT = "127.0.0.80";
inline constexpr const char* FAULT_CLOSED = "127.0.0.81";
inline constexpr const char* FAULT_BUSY_READ = "127.0.0.82";
inline constexpr const char* FAULT_BUSY_WRITE = "127.0.0.83";
inline constexpr const char* FAULT_ENDLESS_BUSY = "127.0.0.84";
inline constexpr const char* FAULT_SPLIT = "127.0.0.85";
inline constexpr const char* FAULT_OVERSIZED = "127.0.0.86";
inline constexpr const char* FAULT_NO_STATUS = "127.0.0.87";
inline constexpr const char* FAULT_ENDLESS_FRAMES = "127.0.0.88";
inline constexpr const char* FAULT_STALE_REPLY = "127.0.0.89";

// tests/tcp/tcpEndToEndTest.cpp: the whole library against the device model.
inline constexpr const char* E2E_VANTOR = "127.0.0.90";
inline constexpr const char* E2E_SKIV = "127.0.0.91";
inline constexpr const char* E2E_FAULTS = "127.0.0.92";
inline constexpr const char* E2E_RESET = "127.0.0.93";
inline constexpr const char* E2E_ETHERNET_SETTING = "127.0.0.94";
inline constexpr const char* E2E_RESET_CHIP = "127.0.0.95";
inline constexpr const char* E2E_FAILING_STATUS = "127.0.0.96";

// tests/tcp/ethDoorTest.cpp: the emulator's door on its own.
inline constexpr const char* DOOR_POLL_LOOP = "127.0.0.100";
inline constexpr const char* DOOR_ADDRESS_IN_USE = "127.0.0.101";
inline constexpr const char* DOOR_OTHER_TARGET = "127.0.0.102";
inline constexpr const char* DOOR_IMPOSSIBLE_LENGTH = "127.0.0.103";
inline constexpr const char* DOOR_UNIT_ATTENTION = "127.0.0.104";
inline constexpr const char* DOOR_MALFORMED = "127.0.0.105";
inline constexpr const char* DOOR_FAILING_STATUS = "127.0.0.106";

// tests/tcp/tcpCliTest.cpp: Trivane -e against trivane-sim.
inline constexpr const char* CLI_GET_EXP = "127.0.0.110";
inline constexpr const char* CLI_SKIV_REGIONS = "127.0.0.111";
inline constexpr const char* CLI_SKIV_VERSION = "127.0.0.112";
inline constexpr const char* CLI_NOTHING_LISTENS = "127.0.0.113";
inline constexpr const char* CLI_FAULT_OPTION = "127.0.0.114";
inline constexpr const char* CLI_FAULT_OPTION_BUSY = "127.0.0.115";
inline constexpr const char* CLI_FAILING_STATUS_SET = "127.0.0.116";
inline constexpr const char* CLI_FAILING_STATUS_GET = "127.0.0.117";
inline constexpr const char* CLI_AVAIL = "127.0.0.120";
inline constexpr const char* CLI_PHY_TABLE = "127.0.0.121";
inline constexpr const char* CLI_SINGLE_PHY = "127.0.0.122";
inline constexpr const char* CLI_PORTS = "127.0.0.123";
inline constexpr const char* CLI_ATTACHED = "127.0.0.124";
inline constexpr const char* CLI_ZONE_GROUP = "127.0.0.125";
inline constexpr const char* CLI_ZONE_PERMISSIONS = "127.0.0.126";
inline constexpr const char* CLI_MEMORY = "127.0.0.127";

// tests/write/writeSimTest.cpp: down, up and erase over Ethernet.
inline constexpr const char* WRITE_ETH_DOWN = "127.0.0.130";
inline constexpr const char* WRITE_ETH_DROP = "127.0.0.131";
inline constexpr const char* WRITE_ETH_UP_ERASE = "127.0.0.132";
inline constexpr const char* WRITE_ETH_POWER_CUT = "127.0.0.133";
inline constexpr const char* WRITE_ETH_FLIP = "127.0.0.134";
// tests/write/writeInterfacesTest.cpp: one command table on every interface.
inline constexpr const char* WRITE_EVERY_UP = "127.0.0.135";
inline constexpr const char* WRITE_EVERY_SET_UP = "127.0.0.136";
inline constexpr const char* WRITE_EVERY_ERASE = "127.0.0.137";
inline constexpr const char* WRITE_EVERY_MFG = "127.0.0.138";
inline constexpr const char* WRITE_EVERY_FLASH = "127.0.0.139";
inline constexpr const char* WRITE_EVERY_DOWN_FW = "127.0.0.140";
inline constexpr const char* WRITE_EVERY_SHORTER_MFG = "127.0.0.141";
inline constexpr const char* WRITE_EVERY_MFG_BACKUP = "127.0.0.142";
inline constexpr const char* WRITE_EVERY_GET_VER = "127.0.0.143";
inline constexpr const char* WRITE_EVERY_DESIGNATED_MFG = "127.0.0.144";

// tests/support/supportFilesTest.cpp: the shipped manufacturing document over Ethernet.
inline constexpr const char* SUPPORT_MFG_ETH = "127.0.0.190";

// tests/simhost/runnerTest.cpp: trivane-sim serving a management port.
inline constexpr const char* SIMHOST_RUNNER_ETH = "127.0.0.173";

// tests/setlog/setlogEndToEndTest.cpp: set, reset, get log and get trace over -e.
inline constexpr const char* SETLOG_LOG = "127.0.0.180";
inline constexpr const char* SETLOG_TRACE = "127.0.0.181";
inline constexpr const char* SETLOG_SET = "127.0.0.182";
inline constexpr const char* SETLOG_RESET_PHY = "127.0.0.183";
inline constexpr const char* SETLOG_RESET_EXP = "127.0.0.184";
inline constexpr const char* SETLOG_LOG_TEXT = "127.0.0.185";
inline constexpr const char* SETLOG_RESET_STUCK = "127.0.0.186";

// tests/frontend/interruptTest.cpp: an upload stopped by a signal.
inline constexpr const char* INTERRUPT_UP_PART = "127.0.0.210";

// Not bound by any test: what the resolver gives for "localhost"
// (tests/frontend/runTest.cpp checks the -e argument resolves to it).
inline constexpr const char* LOCALHOST_RESOLVED = "127.0.0.1";

inline constexpr std::array kAll = {
    TOUR, OSAL_DOTTED_ONLY, OSAL_REFUSED_LISTENER, OSAL_REFUSED_TARGET, OSAL_CLOSED_PEER, OSAL_SILENT_PEER,
    OSAL_STALLED_SEND, IAL_GEN3, IAL_GEN3_SECOND, IAL_OSTREL_A0, IAL_OSTREL_A1, IAL_OSTREL_B0, IAL_OSTREL_B2,
    IAL_OSTREL_B3, IAL_OSTREL_SWITCH, IAL_OSTREL_NO_SWITCH, IAL_OSTREL_UNKNOWN, IAL_OSTREL_BAD_REVISION,
    IAL_NO_ADDRESS, IAL_UNREACHABLE, IAL_BAD_ARGUMENTS, IAL_TRANSFER, IAL_TWO_CONNECTIONS_FIRST,
    IAL_TWO_CONNECTIONS_SECOND, FAULT_RECONNECT, FAULT_NO_REPLY_ID, FAULT_SHORT_GOOD, FAULT_SILENT, FAULT_CLOSED, FAULT_BUSY_READ, FAULT_BUSY_WRITE,
    FAULT_ENDLESS_BUSY, FAULT_SPLIT, FAULT_OVERSIZED, FAULT_NO_STATUS, FAULT_ENDLESS_FRAMES, FAULT_STALE_REPLY,
    E2E_VANTOR, E2E_SKIV, E2E_FAULTS, E2E_RESET, E2E_ETHERNET_SETTING, E2E_RESET_CHIP, E2E_FAILING_STATUS, DOOR_POLL_LOOP, DOOR_ADDRESS_IN_USE,
    DOOR_OTHER_TARGET, DOOR_IMPOSSIBLE_LENGTH, DOOR_UNIT_ATTENTION, DOOR_MALFORMED, DOOR_FAILING_STATUS, CLI_GET_EXP, CLI_SKIV_REGIONS,
    CLI_SKIV_VERSION, CLI_NOTHING_LISTENS, CLI_FAULT_OPTION, CLI_FAULT_OPTION_BUSY, CLI_FAILING_STATUS_SET, CLI_FAILING_STATUS_GET, CLI_AVAIL, CLI_PHY_TABLE,
    CLI_SINGLE_PHY, CLI_PORTS, CLI_ATTACHED, CLI_ZONE_GROUP, CLI_ZONE_PERMISSIONS, CLI_MEMORY, WRITE_ETH_DOWN, WRITE_ETH_DROP, WRITE_ETH_UP_ERASE, WRITE_ETH_POWER_CUT, WRITE_ETH_FLIP,
    WRITE_EVERY_UP, WRITE_EVERY_SET_UP, WRITE_EVERY_ERASE, WRITE_EVERY_MFG, WRITE_EVERY_FLASH, WRITE_EVERY_DOWN_FW,
    WRITE_EVERY_SHORTER_MFG, WRITE_EVERY_MFG_BACKUP, WRITE_EVERY_GET_VER, WRITE_EVERY_DESIGNATED_MFG, SUPPORT_MFG_ETH, SIMHOST_RUNNER_ETH,
    SETLOG_LOG, SETLOG_TRACE, SETLOG_SET, SETLOG_RESET_PHY, SETLOG_RESET_EXP, SETLOG_LOG_TEXT,
    SETLOG_RESET_STUCK, INTERRUPT_UP_PART, LOCALHOST_RESOLVED,
};

constexpr bool allDistinct() {
    for (size_t i = 0; i < kAll.size(); ++i)
        for (size_t j = i + 1; j < kAll.size(); ++j)
            if (std::string_view(kAll[i]) == std::string_view(kAll[j])) return false;
    return true;
}
static_assert(allDistinct(), "two names share one loopback address");

}  // namespace loopback
