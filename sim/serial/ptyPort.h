// The host end of an emulated debug serial port: a pseudo-terminal whose
// slave the program opens as its serial device (through a symbolic link with
// a name of the caller's choice), and whose master the emulator reads and
// writes as the chip's UART. The emulator keeps its own descriptor of the
// slave, so the line and its settings outlive the program's close and reopen,
// and reads the program's line settings through it.
//
// The master runs in packet mode: the program discarding its input (which it
// does before every reconfiguration) is reported in line, so the emulator
// knows which bytes were already on their way when the settings changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sim::serial {

// What a UART needs to know of the line: its speed and character format.
struct LineSettings {
    uint32_t baud = 0;  // 0: a speed no console uses
    uint8_t dataBits = 8;
    bool parity = false;
    uint8_t stopBits = 1;
    bool operator==(const LineSettings&) const = default;
};

// True when the program's serial layer would open `name`: at least 10
// characters, neither "/dev/tty" nor "/dev/systty".
bool portNameUsable(const std::string& name, std::string& why);

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Creates the pseudo-terminal (raw, 38400 baud until the program sets
    // the line) and links `link` to its slave. An existing symbolic link at
    // `link` is replaced; any other file there is an error.
    bool open(const std::filesystem::path& link, std::string& error);
    // Removes the link (if it still points at this terminal) and closes both ends.
    void close();

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    const std::filesystem::path& link() const { return link_; }

    // The settings the program applied last.
    LineSettings settings() const;
    // Bytes the program wrote that the emulator has not read yet.
    std::size_t pendingInput() const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::filesystem::path link_;
};

}  // namespace sim::serial
