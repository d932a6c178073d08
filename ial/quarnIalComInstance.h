// The per-open record of the debug-serial interface library ("IAL-COM") and
// the process-wide state its console primitives, RAM loader and slots share.
// The record stays a plain structure: the slots hand it out as the opaque
// interface handle and look it up again in gComInstanceList.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "quarn/linklist.h"
#include "quarn/quarnTypes.h"

// The open serial device (osal/osalCom.h); only its address is kept here.
struct SerialPort;

namespace ial_com {

// Source name of every log record of this library.
inline constexpr const char* COM_MODULE = "quarn_ial_COM";

// One single access of a chip's address space through a console:
// (port, operation, address, value to write, value read, chip revision).
// Operation bit 0 is write, bit 3 is byte access (0 dword read, 1 dword
// write, 8 byte read, 9 byte write). 0 on success, a negative serial status
// or 1 on failure; a read without `result`, or no port, gives -2.
using ComMemoryPrimitive = int (*)(SerialPort* port, uint32_t operation, uint32_t address,
                                   uint32_t value, uint32_t* result, uint8_t revision);

inline constexpr uint32_t COM_OP_READ = 0x0;
inline constexpr uint32_t COM_OP_WRITE = 0x1;
inline constexpr uint32_t COM_OP_BYTE = 0x8;
inline constexpr uint32_t COM_OP_DWORD_READ = 0;
inline constexpr uint32_t COM_OP_DWORD_WRITE = 1;
inline constexpr uint32_t COM_OP_BYTE_READ = 8;
inline constexpr uint32_t COM_OP_BYTE_WRITE = 9;

// Flash bytes the run has read through a bootstrap's block reads and not
// written since: a read of bytes it has just read is answered from here
// instead of crossing the line again. Any memory write (a flash command, a
// register) drops everything; the bootstrap's flash command drops the bytes
// it programmed. Only the flash
// window is kept; while a bootstrap runs nothing else changes the flash.
// At most this much is kept: a whole-flash read of a large part is read
// again rather than held.
inline constexpr uint64_t COM_READ_CACHE_BYTES = 16u << 20;

class ComReadCache {
public:
    // Keeps `bytes` read at `address`.
    void store(uint32_t address, std::span<const uint8_t> bytes);
    // Copies `out.size()` bytes from `address` when all of them are kept.
    bool lookup(uint32_t address, std::span<uint8_t> out) const;
    // Drops what is kept of [address, address + length): bytes a
    // bootstrap's flash command programmed (it changes nothing else).
    void forget(uint32_t address, uint32_t length);
    void clear() {
        runs_.clear();
        kept_ = 0;
    }

private:
    std::map<uint32_t, std::vector<uint8_t>> runs_;  // start address -> consecutive bytes
    uint64_t kept_ = 0;
};

// One successful open. Zero-filled when allocated; the open fills it step by
// step, the close slot closes the port and releases it.
struct ComInstance {
    // The library instance that opened it: its log function, progress
    // callback, interface type and shared front-end block are used.
    QuarnInstance* owner = nullptr;
    // The open serial device; replaced when a ramdebug load reopens the line.
    SerialPort* port = nullptr;
    // What this library knows of the expander: SAS address halves, family,
    // device ID, revision code (also the revision argument of the memory
    // primitives), revision index and names. `next` is unused.
    ExpanderDescriptor image{};
    // The primitive single reads and writes go through: hws_operation,
    // pbs_operation, hws_operation_vantor or pbs_operation_vantor. Empty
    // until the open has found which console answers.
    ComMemoryPrimitive memoryPrimitive = nullptr;
    // Gen3 flash chunks written through the bootstrap in this run: every
    // 40th (the first included) logs the flash mode registers first.
    uint32_t flashChunkCount = 0;
    // The Gen3 bootstrap runs at its fast speed (115200) for bulk work; the
    // close puts it back at 57600.
    bool bootstrapFast = false;
    // With bootstrapFast: the speed request may not have reached the
    // bootstrap whole (its write failed), so it listens at 57600 or 115200.
    bool bootstrapSpeedUnknown = false;
    ComReadCache readCache;
};

// Every open instance, until it is closed: a list of ComInstance pointers,
// created by the first open. Defined with the slots (quarnIalCom.cpp).
extern LinkedList* gComInstanceList;

// 2 while the Gen3 side is expected at 115200 baud (its debug monitor), 3
// once the Gen3 bootstrap runs at 57600. Set by the open and the ramdebug
// slot, read by the connection greeting. Defined with the consoles.
extern int gVantorConnectionFlag;

// The owner of the last open. The Gen3 debug monitor primitive takes only a
// port, yet must know whether the run switches the console to the smart CLI
// (the shared block's smartCliMode); it finds the shared block through this
// owner. Set by the open; defined with the consoles; null reads as "not set".
extern QuarnInstance* sPtrQuarnHandle;

// Identification through the instance's memory primitive, run by the open
// and by the RAM loader when the device ID is still 0: device signature,
// revision, device ID, type and family into the instance's image. 0 or a
// failure status. Defined with the open (quarnIalCom.cpp).
QuarnStatus getOstrelIDAndRevision(ComInstance* instance);
QuarnStatus getVantorIDAndRevision(ComInstance* instance);

// The run-wide count of Gen3 flash chunks (every 40th logs two registers)
// is private to the flash download and lives with it.

}  // namespace ial_com
