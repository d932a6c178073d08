// How a command ends, as the device reports it: a status, fixed-format sense
// data for CHECK CONDITION, and the data-in bytes. Shared by every personality
// of the emulator and every transport that carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

enum class SenseKey : uint8_t {
    NoSense = 0x0,
    NotReady = 0x2,
    MediumError = 0x3,
    HardwareError = 0x4,
    IllegalRequest = 0x5,
    UnitAttention = 0x6,
};

// Additional sense codes used by the emulated devices.
struct Asc {
    uint8_t asc;
    uint8_t ascq;
};
inline constexpr Asc kWriteError{0x0C, 0x00};
inline constexpr Asc kUnrecoveredReadError{0x11, 0x00};
inline constexpr Asc kParameterListLengthError{0x1A, 0x00};
inline constexpr Asc kInvalidOpcode{0x20, 0x00};
inline constexpr Asc kInvalidFieldInCdb{0x24, 0x00};
inline constexpr Asc kInvalidFieldInParameterList{0x26, 0x00};
inline constexpr Asc kResetOccurred{0x29, 0x00};
inline constexpr Asc kInternalTargetFailure{0x44, 0x00};

// The sense-key specific field pointer of ILLEGAL REQUEST: which byte (and
// optionally which bit) of the command block or the parameter list is wrong.
struct FieldPointer {
    bool inCdb = true;
    uint16_t byte = 0;
    std::optional<uint8_t> bit;
};

inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;

struct CommandOutcome {
    uint8_t status = kStatusGood;
    std::vector<uint8_t> sense;  // fixed format (response code 0x70), 18 bytes
    std::vector<uint8_t> data;   // data-in, already cut to the allocation length
    bool noResponse = false;     // the firmware is not running: nothing answers

    static CommandOutcome good(std::vector<uint8_t> data = {});
    static CommandOutcome check(SenseKey key, Asc asc, std::optional<FieldPointer> field = {});
    static CommandOutcome silent();

    bool isGood() const { return !noResponse && status == kStatusGood; }
    SenseKey senseKey() const { return sense.size() > 2 ? SenseKey(sense[2] & 0x0F) : SenseKey::NoSense; }
};

// Fixed-format sense data.
std::vector<uint8_t> fixedSense(SenseKey key, Asc asc, std::optional<FieldPointer> field = {});

}  // namespace sim
