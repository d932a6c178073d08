// The emulated expander's debug serial port, served from a thread of its own
// (as the Ethernet door is): a pseudo-terminal linked at the name the caller
// chose, the Gen3 consoles behind it, the line as a wire carries it and the
// port's faults.
//
// The line: every byte the program writes is taken at the settings its end
// of the line has when the emulator reads it; a byte sent at another speed or
// character size than the chip's UART runs at reaches the console as line
// noise, and a reply reaches a program set to another speed as garbage bytes
// (one per bit-time ratio), as on a wire. Bytes that were already on their
// way when the program reconfigured the line (it discards its input first,
// which the pseudo-terminal reports) count as sent at the old settings while
// the console still runs at those, else at the new ones: a program that
// switches speed right after telling the console to do the same keeps
// talking to it. Linux pseudo-terminals always report 8 data bits and no
// parity, so only the speed (and a mismatch of directions) is judged.
//
// Pacing (off unless asked for): each byte takes 10 bit times at the speed
// it travels at, in both directions.
//
// The same door serves the firmware's smart CLI console (cliConsole.h):
// always on a console port (`smartCliPort`), and on the debug port while the
// chip's console control register routes the port to the firmware's console
// (bit 10 of 0x42400018, which "set smartcli" sets). The console's transfer
// timers run on the program's clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/serial/cliConsole.h"
#include "sim/serial/cliFaults.h"
#include "sim/serial/consoleChip.h"
#include "sim/serial/gen3Console.h"
#include "sim/serial/ptyPort.h"
#include "sim/serial/serialFaults.h"
#include "sim/serial/serialQuiet.h"

namespace sim::serial {

struct SerialDoorOptions {
    std::filesystem::path link;  // where the port's name is linked
    bool pace = false;
    SerialFaults faults;
    // A port of the firmware's smart CLI console rather than the debug port.
    bool smartCliPort = false;
    CliFaults cliFaults;
};

class SerialDoor {
public:
    SerialDoor();
    ~SerialDoor();
    SerialDoor(const SerialDoor&) = delete;
    SerialDoor& operator=(const SerialDoor&) = delete;

    // Opens the port and serves `chip` from the door's thread, with
    // `deviceLock` held around everything that touches the device (another
    // door may serve it from its own thread). The lock must outlive stop().
    bool start(const SerialDoorOptions& options, std::unique_ptr<ConsoleChip> chip, std::mutex& deviceLock,
               std::string& error);
    // Stops the thread, removes the link and closes the port. Safe twice.
    void stop();

    const std::string& slavePath() const { return port_.slavePath(); }

    // Counters, for tests and listings.
    uint64_t bytesReceived() const { return received_.load(); }
    uint64_t noiseReceived() const { return noise_.load(); }
    uint64_t bytesSent() const { return sent_.load(); }
    // Bytes received whose replies have been handed to the line (or held
    // back for pacing or a full line): a test that waits for this count knows
    // that whatever the console answered is on its way.
    uint64_t bytesHandled() const { return handled_.load(); }
    // Times the program discarded its input (which it does before it changes
    // the line settings) and the door took note of the settings.
    uint64_t reconfigurationsSeen() const { return reconfigurations_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct OutByte {
        uint8_t byte;
        uint32_t baud;
        Clock::time_point due;
    };
    // Bytes that were queued when the program reconfigured the line.
    // `exact`: the settings had not changed yet when the bytes were counted.
    struct InFlight {
        std::size_t count = 0;
        LineSettings before;
        bool exact = true;
    };

    void run();
    // The quiet record (serialQuiet.h): made at start, updated after every
    // round of the door's loop, removed at stop.
    void openQuietRecord();
    void publishQuiet();
    void closeQuietRecord();
    // The program's steady clock as the quiet record tells it, in
    // microseconds: the flash part's clock while the door serves the port.
    uint64_t programClockUs() const;
    void readInput();
    void takeBytes(const uint8_t* data, std::size_t n, const LineSettings& now);
    void queueOutput(std::vector<ConsoleOutput>& outputs, Clock::time_point received);
    void sendDue();
    int msUntilNextDue() const;
    static Clock::duration byteTime(uint32_t baud);
    uint8_t noiseByte();

    SerialDoorOptions options_;
    PtyPort port_;
    std::unique_ptr<ConsoleChip> chip_;
    std::unique_ptr<Gen3Console> console_;  // the debug port's programs
    std::unique_ptr<CliConsole> cli_;       // the firmware's console
    // True when the firmware's console has the port now.
    bool cliHasPort();
    void runCliTimers();
    std::optional<uint64_t> cliDueUs_;
    std::mutex* deviceLock_ = nullptr;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};

    LineSettings lastSeen_;
    InFlight inFlight_;
    std::deque<OutByte> output_;
    std::vector<uint8_t> wireBacklog_;  // bytes on the wire the master has not taken yet
    Clock::time_point lineFreeIn_{};   // the console has received everything sent before this
    Clock::time_point lineFreeOut_{};  // the last queued reply byte has left by this
    uint64_t outputCount_ = 0;         // reply bytes the console produced (for drop=N)
    double garbageCarry_ = 0;
    uint32_t noiseState_ = 0xACE1u;

    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> noise_{0};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> handled_{0};
    std::atomic<uint64_t> reconfigurations_{0};
    uint64_t takenThisRound_ = 0;
    QuietRecord* quiet_ = nullptr;
    std::string quietPath_;
};

}  // namespace sim::serial
