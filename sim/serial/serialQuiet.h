// The serial door's quiet record: a small file the door keeps mapped while it
// serves a pseudo-terminal, so that the harness's fast-time layer in the
// program under test can tell "nothing more is coming" from "the reply is on
// its way". The door publishes how many bytes it has taken from the line and
// whether every reply it made has been handed to the line, and how many bytes
// it has written; the program's side counts what it wrote to the port and
// what it read (or discarded) from it. When the door has taken all of it, has
// nothing left to send, and the program has read everything the door sent (a
// pseudo-terminal hands written bytes to the reader a little later, which on
// a loaded machine can take longer than any grace period), a wait for input
// on the port can only end in its time-out, which then passes on the virtual
// clock instead of in real time. A real line, and a run without fast time,
// never look at it.
//
// The record also carries the program's clock: its fast-time layer adds to
// `advancedNs` every stretch of virtual time it adds to the program's clocks,
// so the door reads the program's steady clock as the system's steady clock
// plus that sum. The emulated flash part keeps its busy times on it, and a
// program's time-out then passes on the same clock as the part's operations.
//
// Header only: the preloaded layer links nothing of the emulator.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace sim::serial {

inline constexpr uint32_t kQuietMagic = 0x51554954;  // "QUIT"
inline constexpr std::size_t kQuietRecordBytes = 4096;

struct QuietRecord {
    uint32_t magic;
    int32_t pid;                  // the emulator serving the port
    std::atomic<uint32_t> seq;    // odd while the door updates the record
    uint32_t reserved;
    std::atomic<uint64_t> taken;  // bytes the door has read from the line
    std::atomic<uint32_t> quiet;  // 1: every reply so far is on the line
    std::atomic<uint64_t> sent;   // bytes the door has written to the line
    std::atomic<uint64_t> advancedNs;  // virtual time the programs on the port added to their clocks
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && sizeof(QuietRecord) <= kQuietRecordBytes);

// Where the door serving pseudo-terminal /dev/pts/N keeps its record.
inline std::string quietRecordPath(unsigned pts) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    return path + "/trivane-serial-quiet-pts" + std::to_string(pts);
}

}  // namespace sim::serial
