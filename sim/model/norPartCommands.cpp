/*
 * Plays the part's side of the bus: each write cycle steps a command state machine, and each read
 * cycle answers array data, identifiers, query data or status according to its mode. The base
 * class supplies address decoding and the way into the NorFlash object's cells, locks, faults and
 * clock; the AMD and Intel machines add their command sequences and status bits. Those two change
 * the array as soon as a command is accepted, and the operation then recorded only decides how
 * long reads show status and how it ends. Time is looked at only when a cycle arrives, so both
 * settle a finished operation before handling the cycle.
 */
#include "sim/model/norPartCommands.h"

#include <algorithm>

#include "sim/model/norFlash.h"

namespace sim {

// The query table is built once from the part's row, so the row must be in place before a machine
// is made.
NorCommandMachine::NorCommandMachine(NorFlash& flash) : flash_(flash), cfi_(cfiQueryTable(flash.part())) {}

const NorPartRow& NorCommandMachine::part() const { return flash_.part_; }

uint32_t NorCommandMachine::cycleBytes() const { return part().wideBus() ? 2 : 1; }

// Offsets are byte offsets, so the same command address differs by bus mode: 0xAAA matches in X16
// (halved to 0x555) and X8ByteMode, 0x555 in X8. Higher address bits are masked off, so 0x20AAA
// also matches in X16.
bool NorCommandMachine::atUnlock1(uint32_t offset) const {
    switch (part().busMode) {
        case NorBusMode::X16: return ((offset >> 1) & 0x7FF) == 0x555;
        case NorBusMode::X8ByteMode: return (offset & 0xFFF) == 0xAAA;
        case NorBusMode::X8: return (offset & 0x7FF) == 0x555;
    }
    return false;
}

// The matching byte offsets are 0x554 in X16, 0x555 in X8ByteMode and 0x2AA in X8, again with the
// higher bits ignored.
bool NorCommandMachine::atUnlock2(uint32_t offset) const {
    switch (part().busMode) {
        case NorBusMode::X16: return ((offset >> 1) & 0x7FF) == 0x2AA;
        case NorBusMode::X8ByteMode: return (offset & 0xFFF) == 0x555;
        case NorBusMode::X8: return (offset & 0x7FF) == 0x2AA;
    }
    return false;
}

bool NorCommandMachine::atQuery(uint32_t offset) const {
    switch (part().busMode) {
        case NorBusMode::X16: return ((offset >> 1) & 0xFF) == 0x55;
        case NorBusMode::X8ByteMode: return (offset & 0xFF) == 0xAA;
        case NorBusMode::X8: return (offset & 0xFF) == 0x55;
    }
    return false;
}

// Turns a byte offset into a table index that repeats through the part. Outside X8 two
// neighbouring bytes share an entry: offsets 4 and 5 both give index 2.
uint32_t NorCommandMachine::queryIndex(uint32_t offset) const {
    return (part().busMode == NorBusMode::X8 ? offset : offset >> 1) & 0xFF;
}

uint16_t NorCommandMachine::cfiRead(uint32_t offset) const {
    const uint32_t i = queryIndex(offset);
    // Indexes past the end of the table read as 0.
    return i < cfi_.size() ? cfi_[i] : 0;
}

uint16_t NorCommandMachine::arrayRead(uint32_t offset) const {
    const auto& cells = flash_.cells_;
    uint16_t v = cells[offset];
    // The lower offset supplies the low byte. On a wide bus the offset must be even, which the bus
    // side of NorFlash ensures by rounding down byte accesses.
    if (cycleBytes() == 2) v = static_cast<uint16_t>(v | cells[offset + 1] << 8);
    return v;
}

bool NorCommandMachine::programCycle(uint32_t offset, uint16_t data) {
    bool clean = flash_.programCell(offset, static_cast<uint8_t>(data));
    // The call stands before `&& clean` so that the second cell is programmed even when the first
    // was asked for a 0 -> 1.
    if (cycleBytes() == 2) clean = flash_.programCell(offset + 1, static_cast<uint8_t>(data >> 8)) && clean;
    ++flash_.programOps_;
    flash_.persist(offset, cycleBytes());
    return clean;
}

// Covers both bytes of a wide cycle: a fault at 0x101 also strikes the cycle at 0x100.
bool NorCommandMachine::programFailsAt(uint32_t offset) const {
    const auto& f = flash_.faults_.programFailsAt;
    return f && *f >= offset && *f < offset + cycleBytes();
}

// Checks neither locks nor faults, so callers must test locked() and eraseFails() first.
bool NorCommandMachine::eraseOneBlock(uint32_t index) { return flash_.eraseCells(index); }
uint64_t NorCommandMachine::nowUs() const { return flash_.nowUs(); }
uint64_t NorCommandMachine::programUs(bool failing) const {
    return flash_.operationUs(NorFlash::Operation::Program, failing);
}
uint64_t NorCommandMachine::blockEraseUs(bool failing) const {
    return flash_.operationUs(NorFlash::Operation::BlockErase, failing);
}
uint64_t NorCommandMachine::chipEraseUs(bool failing) const {
    return flash_.operationUs(NorFlash::Operation::ChipErase, failing);
}
uint32_t NorCommandMachine::blockIndexAt(uint32_t offset) const { return flash_.blockIndexAt(offset); }
bool NorCommandMachine::locked(uint32_t index) const { return flash_.locked_.at(index); }
// The lock is kept in NorFlash, so a change made by a bus command also governs the driver's
// programming and erasing.
void NorCommandMachine::setLocked(uint32_t index, bool on) { flash_.locked_.at(index) = on; }
uint32_t NorCommandMachine::blockCount() const { return static_cast<uint32_t>(flash_.blocks_.size()); }
bool NorCommandMachine::stuckBusy() const { return flash_.faults_.stuckBusy; }
bool NorCommandMachine::eraseFails(uint32_t index) const {
    return flash_.faults_.eraseFailsBlock && *flash_.faults_.eraseFailsBlock == index;
}

namespace {

// How long a protected sector or block keeps the part busy before it
// returns without having changed anything.
constexpr uint64_t kProtectedProgramUs = 1;
constexpr uint64_t kProtectedEraseUs = 100;

// A busy operation: when it started, how long it lasts, and how it ends.
struct Operation {
    // Ending an operation clears only this flag; the AMD machine still reads the other fields to
    // build the status of a failed one.
    bool active = false;
    bool erase = false;
    uint64_t startUs = 0;
    uint64_t durationUs = 0;
    bool fails = false;      // ends with an error reported
    uint16_t dataBit7 = 0;   // program: bit 7 of the data (AMD DQ7 polling)
    uint32_t block = 0;      // erase: the block being erased (AMD DQ2)
    bool wholeChip = false;
};

// AMD command set: a command counts only after 0xAA at the first unlock address and 0x55 at the
// second. On an X16 part a program is 0xAA at 0xAAA, 0x55 at 0x554, 0xA0 at 0xAAA, then the data
// at its target. An erase sends 0x80 as its command, repeats the unlock pair and ends with 0x30 in
// the block or 0x10 for the chip.
class AmdMachine : public NorCommandMachine {
public:
    using NorCommandMachine::NorCommandMachine;

    uint16_t readCycle(uint32_t offset, bool& status) override {
        settle();
        status = false;
        if (op_.active) {
            status = true;
            return busyStatus(offset);
        }
        switch (mode_) {
            case Mode::Failed:
                status = true;
                // Bit 6 keeps changing between reads after a failure, as it does while busy; the
                // added bit 5 is what tells the two apart.
                toggle_ ^= 0x40;
                return static_cast<uint16_t>(toggle_ | 0x20 | (op_.erase ? 0x08 : (~op_.dataBit7 & 0x80)));
            case Mode::AutoSelect: return autoSelect(offset);
            case Mode::Query: return cfiRead(offset);
            default: return arrayRead(offset);
        }
    }

    void writeCycle(uint32_t offset, uint16_t data) override {
        settle();
        if (op_.active) return;  // writes while busy are ignored
        const uint8_t cmd = static_cast<uint8_t>(data);
        // Must come before the reset check: the cycle after 0xA0 is data whatever its value, so
        // 0xF0 can be programmed.
        if (mode_ == Mode::Program) {
            startProgram(offset, data);
            return;
        }
        if (cmd == 0xF0) {
            // Elsewhere the reset abandons a half-entered sequence or clears a failure.
            mode_ = mode_ == Mode::Query ? queryEntered_ : Mode::Read;
            return;
        }
        switch (mode_) {
            case Mode::Read:
                if (cmd == 0xAA && atUnlock1(offset)) {
                    mode_ = Mode::Unlock1;
                } else {
                    enterQuery(offset, cmd);
                }
                return;  // anything else leaves the part where it is
            case Mode::AutoSelect:
                enterQuery(offset, cmd);  // only the query or the reset leave it
                return;
            case Mode::Query:
            case Mode::Failed:
                return;  // only the reset command leaves them
            case Mode::Unlock1:
                mode_ = cmd == 0x55 && atUnlock2(offset) ? Mode::Unlock2 : Mode::Read;
                return;
            case Mode::Unlock2:
                // Falling back to Read first means a wrong address or an unknown command cancels
                // the sequence.
                mode_ = Mode::Read;
                if (!atUnlock1(offset)) return;
                if (cmd == 0x90) mode_ = Mode::AutoSelect;
                if (cmd == 0xA0) mode_ = Mode::Program;
                if (cmd == 0x80) mode_ = Mode::EraseSetup;
                return;
            case Mode::EraseSetup:
                mode_ = cmd == 0xAA && atUnlock1(offset) ? Mode::EraseUnlock1 : Mode::Read;
                return;
            case Mode::EraseUnlock1:
                mode_ = cmd == 0x55 && atUnlock2(offset) ? Mode::EraseUnlock2 : Mode::Read;
                return;
            case Mode::EraseUnlock2:
                mode_ = Mode::Read;
                // The block erase takes its address from this cycle, so any offset inside the
                // block will do; the chip erase needs the unlock address again.
                if (cmd == 0x30) startSectorErase(offset);
                if (cmd == 0x10 && atUnlock1(offset)) startChipErase();
                return;
            case Mode::Program:
                return;
        }
    }

    void reset() override {
        op_ = Operation{};
        mode_ = Mode::Read;
    }

private:
    enum class Mode { Read, Unlock1, Unlock2, AutoSelect, Query, Program, EraseSetup, EraseUnlock1, EraseUnlock2, Failed };

    void enterQuery(uint32_t offset, uint8_t cmd) {
        // Parts without CFI ignore the query, and a wrong address leaves the mode unchanged.
        if (cmd != 0x98 || !part().cfi || !atQuery(offset)) return;
        queryEntered_ = mode_;
        mode_ = Mode::Query;
    }

    uint16_t autoSelect(uint32_t offset) const {
        // Index 2 answers for the block being addressed: on an X16 part, offset 0x20004 gives the
        // lock state of the block holding it.
        switch (queryIndex(offset)) {
            case 0: return part().manufacturerId;
            case 1: return part().deviceId;
            case 2: return locked(blockIndexAt(offset)) ? 1 : 0;
            default: return 0;
        }
    }

    // Each read flips bit 6, so two reads in a row differ while the part is busy. Starting from a
    // cleared toggle, polling a program of 0x00 reads 0xC0, then 0x80.
    uint16_t busyStatus(uint32_t offset) {
        toggle_ ^= 0x40;
        uint16_t s = toggle_;
        if (op_.erase) {
            s |= 0x08;
            // Bit 2 toggles only for reads inside the block being erased, so a reader can tell
            // which block is busy. Starting from cleared toggles, reads there give 0x4C, then
            // 0x08. A chip erase never toggles it.
            if (!op_.wholeChip && blockIndexAt(offset) == op_.block) {
                toggle2_ ^= 0x04;
                s |= toggle2_;
            }
        } else {
            // Bit 7 shows the inverse of the data's bit 7 until the program ends, when a
            // successful one reads back the data itself.
            s |= static_cast<uint16_t>(~op_.dataBit7 & 0x80);
        }
        return s;
    }

    void begin(bool erase, uint64_t durationUs, bool fails) {
        // Clears every field, so callers must set dataBit7, block and wholeChip after this call,
        // not before.
        op_ = Operation{};
        op_.active = true;
        op_.erase = erase;
        op_.startUs = nowUs();
        op_.durationUs = durationUs;
        op_.fails = fails;
    }

    // Ends the operation once its time has passed on the part's clock.
    void settle() {
        // The operation ends on the first cycle at or after its duration; a stuck part never gets
        // past this line. The unsigned difference relies on a clock that does not go back.
        if (!op_.active || stuckBusy() || nowUs() - op_.startUs < op_.durationUs) return;
        op_.active = false;
        mode_ = op_.fails ? Mode::Failed : Mode::Read;
    }

    void startProgram(uint32_t offset, uint16_t data) {
        mode_ = Mode::Read;
        const uint32_t block = blockIndexAt(offset);
        if (locked(block)) {
            begin(false, kProtectedProgramUs, false);  // protected: a moment busy, nothing changes
            op_.dataBit7 = data & 0x80;
            return;
        }
        bool fails = programFailsAt(offset);
        // The cells change now, before the busy time starts. An injected fault leaves them
        // untouched, while a 0 -> 1 request still clears the bits it can and then ends as a
        // failure.
        if (!fails) fails = !programCycle(offset, data);  // a 0 -> 1 never verifies
        begin(false, programUs(fails), fails);
        op_.dataBit7 = data & 0x80;
    }

    void startSectorErase(uint32_t offset) {
        const uint32_t block = blockIndexAt(offset);
        if (locked(block)) {
            begin(true, kProtectedEraseUs, false);
            op_.block = block;
            return;
        }
        const bool fails = eraseFails(block);
        // A failing block keeps its contents and runs for the maximum time; a good one is erased
        // at once.
        if (!fails) eraseOneBlock(block);
        begin(true, blockEraseUs(fails), fails);
        op_.block = block;
    }

    void startChipErase() {
        bool fails = false;
        bool any = false;
        for (uint32_t b = 0; b < blockCount(); ++b) {
            // Locked blocks are passed over without an error. A failing block does not stop the
            // others from being erased, but the whole operation then ends as failed.
            if (locked(b)) continue;
            any = true;
            if (eraseFails(b)) {
                fails = true;
                continue;
            }
            eraseOneBlock(b);
        }
        // With every block locked nothing is erased, and the part is busy only for the short
        // protected time.
        begin(true, any ? chipEraseUs(fails) : kProtectedEraseUs, fails);
        op_.wholeChip = true;
    }

    Mode mode_ = Mode::Read;
    Mode queryEntered_ = Mode::Read;  // where the reset returns a query to
    Operation op_;
    uint16_t toggle_ = 0;
    uint16_t toggle2_ = 0;
};

// Intel command set: commands need no unlock cycles, and results collect in the status register
// sr_, whose bit 7 means ready. After an operation the part stays in status mode until another
// command, such as 0xFF for the array, changes it. Error bits pile up until 0x50 or a reset clears
// them.
class IntelMachine : public NorCommandMachine {
public:
    using NorCommandMachine::NorCommandMachine;

    uint16_t readCycle(uint32_t offset, bool& status) override {
        settle();
        status = false;
        if (op_.active) {
            status = true;
            return static_cast<uint16_t>(sr_ & 0x7F);
        }
        switch (mode_) {
            case Mode::Status:
            // Between the two cycles of a command, reads already give status, not array data.
            case Mode::ProgramData:
            case Mode::EraseConfirm:
            case Mode::LockSetup:
                status = true;
                return sr_;
            case Mode::Identifier:
                switch (queryIndex(offset)) {
                    case 0: return part().manufacturerId;
                    case 1: return part().deviceId;
                    case 2: return locked(blockIndexAt(offset)) ? 1 : 0;
                    default: return 0;
                }
            case Mode::Query: return cfiRead(offset);
            case Mode::Read: return arrayRead(offset);
        }
        return 0;
    }

    void writeCycle(uint32_t offset, uint16_t data) override {
        settle();
        if (op_.active) return;  // only read status is taken, and reads give status anyway
        const uint8_t cmd = static_cast<uint8_t>(data);
        switch (mode_) {
            // Second cycles are handled before command decoding, so a data value such as 0xFF is
            // programmed, not taken as a command.
            case Mode::ProgramData:
                program(offset, data);
                return;
            case Mode::EraseConfirm:
                if (cmd == 0xD0) {
                    erase(offset);
                } else {
                    sr_ |= 0x30;  // command sequence error
                    mode_ = Mode::Status;
                }
                return;
            case Mode::LockSetup:
                if (cmd == 0x01 || cmd == 0xD0) {
                    // 0x01 locks and 0xD0 unlocks the addressed block at once, with no busy time.
                    setLocked(blockIndexAt(offset), cmd == 0x01);
                } else {
                    sr_ |= 0x30;
                }
                mode_ = Mode::Status;
                return;
            default:
                break;
        }
        switch (cmd) {
            case 0xFF: mode_ = Mode::Read; return;
            case 0x90: mode_ = Mode::Identifier; return;
            case 0x70: mode_ = Mode::Status; return;
            // Clears the errors but keeps the current mode.
            case 0x50: sr_ = 0x80; return;
            case 0x98:
                if (part().cfi && atQuery(offset)) mode_ = Mode::Query;
                return;
            case 0x40:
            case 0x10: mode_ = Mode::ProgramData; return;
            case 0x20: mode_ = Mode::EraseConfirm; return;
            case 0x60: mode_ = Mode::LockSetup; return;
            default: return;  // unknown commands are ignored
        }
    }

    // The block locks live in NorFlash and are not touched here.
    void reset() override {
        op_ = Operation{};
        mode_ = Mode::Read;
        sr_ = 0x80;
        pendingErrors_ = 0;
    }

private:
    enum class Mode { Read, Identifier, Status, Query, ProgramData, EraseConfirm, LockSetup };

    void begin(uint64_t durationUs, uint8_t errorBits) {
        op_ = Operation{};
        op_.active = true;
        op_.startUs = nowUs();
        op_.durationUs = durationUs;
        // The errors are held back until the operation ends, so a poll sees them only together
        // with the ready bit. A locked erase from 0x80 reads 0x00 while busy, then 0xA2.
        pendingErrors_ = errorBits;
        sr_ = static_cast<uint8_t>(sr_ & 0x7F);
        mode_ = Mode::Status;
    }

    void settle() {
        if (!op_.active || stuckBusy() || nowUs() - op_.startUs < op_.durationUs) return;
        op_.active = false;
        // The mode stays Status, so the next read reports the outcome.
        sr_ = static_cast<uint8_t>(sr_ | 0x80 | pendingErrors_);
    }

    void program(uint32_t offset, uint16_t data) {
        // The lock is judged before the injected fault, so a block with both reports 0x12 after
        // the short protected time. Neither case touches the cells.
        if (locked(blockIndexAt(offset))) {
            begin(kProtectedProgramUs, 0x12);
            return;
        }
        if (programFailsAt(offset)) {
            begin(programUs(true), 0x10);
            return;
        }
        programCycle(offset, data);  // a 0 -> 1 request leaves the 0; the part does not notice
        begin(programUs(false), 0);
    }

    // Takes the same order as program(): lock, fault, then the erase itself, which is complete in
    // the array before the busy time begins.
    void erase(uint32_t offset) {
        const uint32_t block = blockIndexAt(offset);
        if (locked(block)) {
            begin(kProtectedEraseUs, 0x22);
            return;
        }
        if (eraseFails(block)) {
            begin(blockEraseUs(true), 0x20);
            return;
        }
        eraseOneBlock(block);
        begin(blockEraseUs(false), 0);
    }

    Mode mode_ = Mode::Read;
    Operation op_;
    uint8_t sr_ = 0x80;
    uint8_t pendingErrors_ = 0;
};

// A memory that ignores every command: reads always show the array.
class SilentMachine : public NorCommandMachine {
public:
    using NorCommandMachine::NorCommandMachine;
    // Never reports status, so NorFlash counts these reads as array reads, not polls.
    uint16_t readCycle(uint32_t offset, bool& status) override {
        status = false;
        return arrayRead(offset);
    }
    void writeCycle(uint32_t, uint16_t) override {}
    void reset() override {}
};

}  // namespace

// The machine keeps a reference to `flash`, which must therefore outlive it; NorFlash owns its
// machine and cannot be copied, so the reference stays valid.
std::unique_ptr<NorCommandMachine> NorCommandMachine::make(NorFlash& flash) {
    switch (flash.part().commandSet) {
        case NorCommandSet::Amd: return std::make_unique<AmdMachine>(flash);
        case NorCommandSet::Intel: return std::make_unique<IntelMachine>(flash);
        case NorCommandSet::None: return std::make_unique<SilentMachine>(flash);
    }
    return nullptr;
}

}  // namespace sim
