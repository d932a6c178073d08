/*
 * Drives the emulated memory bus, first with plain RAM devices and then as part of a whole chip,
 * where registers and the flash window are reached through chip.bus(). Steps within a test depend
 * on their order, because access counts, register values and pending events carry over from one
 * line to the next.
 */
#include <gtest/gtest.h>

#include "sim/model/chip.h"
#include "sim/model/memoryBus.h"

using sim::AccessKind;

TEST(MemoryBus, MapsRefuseOverlapsAndRecordEveryAccess) {
    sim::MemoryBus bus;
    sim::RamDevice low(0x100), high(0x100);
    ASSERT_TRUE(bus.map(0x1000, 0x100, low, "low"));
    // The low mapping ends at 0x10FF, so this range shares a single byte with it and is refused.
    EXPECT_FALSE(bus.map(0x10FF, 0x10, high, "overlap"));
    ASSERT_TRUE(bus.map(0x1100, 0x100, high, "high"));
    EXPECT_TRUE(bus.mapped(0x10F0, 0x20)) << "two adjacent mappings";
    EXPECT_FALSE(bus.mapped(0x11F0, 0x20));

    uint32_t v = 0;
    EXPECT_TRUE(bus.write(0x1004, 4, 0xA1B2C3D4));
    // Little-endian storage puts D4 C3 B2 A1 at 0x1004, so the halfword at 0x1006 is 0xA1B2.
    EXPECT_TRUE(bus.read(0x1006, 2, v));
    EXPECT_EQ(v, 0xA1B2u);
    EXPECT_FALSE(bus.read(0x1001, 2, v)) << "misaligned";
    EXPECT_FALSE(bus.read(0x2000, 4, v)) << "unmapped";
    // One write and three reads so far: the two refused reads are recorded and counted as well.
    ASSERT_EQ(bus.accesses().size(), 4u);
    EXPECT_EQ(bus.count(AccessKind::Write, 0x1004, 4), 1u);
    EXPECT_FALSE(bus.accesses()[3].ok);
    EXPECT_EQ(bus.totalReads(), 3u);
    EXPECT_EQ(bus.totalWrites(), 1u);

    // A long-running emulator keeps the latest accesses, and counts them all.
    for (std::size_t i = 0; i < sim::MemoryBus::kRecordLimit; ++i) bus.read(0x1000, 4, v);
    bus.write(0x1008, 4, 7);
    // By now kRecordLimit + 5 accesses were made, so older records must have been dropped, while
    // the totals keep counting.
    EXPECT_LE(bus.accesses().size(), sim::MemoryBus::kRecordLimit);
    EXPECT_EQ(bus.accesses().back().address, 0x1008u);
    EXPECT_EQ(bus.totalReads(), 3u + sim::MemoryBus::kRecordLimit);
}

TEST(Chip, RegistersFollowTheirTableRoles) {
    sim::NorFlash flash(0x400000, 0x10000);
    sim::ChipIdentity id;
    id.description = sim::chipForName("skiv");
    id.deviceId = 0x23D;
    id.revision = 3;
    id.sasAddress = 0x5000CCAB12345678ULL;
    id.ethernetConfigured = false;
    sim::Chip chip(id, flash);
    sim::MemoryBus& bus = chip.bus();
    uint32_t v = 0;

    ASSERT_TRUE(bus.read(0xC380002C, 4, v));
    EXPECT_EQ(v, 0x023D0300u);
    EXPECT_TRUE(bus.write(0xC380002C, 4, 0)) << "a read-only register takes the write and ignores it";
    ASSERT_TRUE(bus.read(0xC380002C, 4, v));
    EXPECT_EQ(v, 0x023D0300u);
    ASSERT_TRUE(bus.read(0xC3800104, 4, v));
    EXPECT_EQ((v >> 16) & 0xFF, 27u);
    ASSERT_TRUE(bus.read(0x424000C0, 1, v));
    EXPECT_TRUE(v & 0x40) << "management port not configured";
    ASSERT_TRUE(bus.read(0xC0000048, 4, v));
    EXPECT_EQ(v, 0x5000CCABu);
    ASSERT_TRUE(bus.read(0xC000004C, 4, v));
    EXPECT_EQ(v, 0x12345678u);
    // Phy blocks lie 0x100000 apart, so phy 23 starts at 0xC1700000 and the unmapped address
    // checked next is 0xC1800000.
    ASSERT_TRUE(bus.read(0xC0000000 + 23 * 0x100000 + 0x42, 1, v));
    EXPECT_EQ(v, 23u) << "phy identifier of the last real phy";
    EXPECT_FALSE(bus.mapped(0xC0000000 + 24 * 0x100000, 4)) << "24 real phys only";

    // Flash window reads see the array.
    ASSERT_TRUE(bus.read(0x10000000, 4, v));
    EXPECT_EQ(v, 0xFFFFFFFFu);

    // Only the whole-word key resets; other values and widths do not.
    EXPECT_TRUE(bus.write(0xC3800200, 4, 0x12345678));
    EXPECT_TRUE(bus.write(0xC3800200, 2, 0xC3E1));
    EXPECT_TRUE(chip.takeEvents().empty());
    EXPECT_TRUE(bus.write(0xC3800200, 4, id.description->chipResetKey));
    // Taking the events also empties the queue, which is why the processor stop below is expected
    // alone, without this reset.
    auto events = chip.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], sim::ChipEvent::ChipReset);

    EXPECT_TRUE(bus.write(0x43C00000, 4, 0));
    EXPECT_FALSE(chip.processorRunning());
    ASSERT_EQ(chip.takeEvents(), std::vector<sim::ChipEvent>{sim::ChipEvent::ProcessorStopped});
    // Byte lanes of a plain register.
    EXPECT_TRUE(bus.write(0x42400018, 4, 0x11223344));
    EXPECT_TRUE(bus.write(0x42400019, 1, 0xAB));
    // Only byte 1 of the word, 0x33, is replaced; the other three lanes keep their values.
    EXPECT_EQ(chip.registerValue(0x42400018), 0x1122AB44u);
    chip.reset();
    EXPECT_EQ(chip.registerValue(0x42400018), 0u);
    EXPECT_TRUE(chip.processorRunning());
}
