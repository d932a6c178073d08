// The host side of the four debug-serial consoles, byte by byte, against a
// scripted console on a pseudo-terminal and a virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "consoleRig.h"

using namespace ial_com;

namespace {

// The list is of int so that plain numbers and characters such as '#' can stand side by side
// without narrowing errors. Each value is cut to its low byte, so 0x1FF would become 0xFF.
Bytes hex(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Takes the first operand by value, so the caller's own bytes stay as they were and calls can be
// nested to put a frame around shared data.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Serial settings ---------------------------------------------------------

using SettingsTest = ConsoleRig;

// The four modes run one after another on the same open port, so each must overwrite all that the
// one before it left. The delay, for example, goes 300, 200, 3000, 300, and a setting that was
// skipped would show as the previous row's value.
TEST_F(SettingsTest, EachModeAppliesItsSpeedFormatAndCharacterDelay) {
    struct Case {
        uint32_t mode;
        uint32_t baud, dataBits, charDelay;
    };
    const Case cases[] = {
        {0, OSAL_SERIAL_BAUD_38400, 7, 300},
        {1, OSAL_SERIAL_BAUD_115200, 7, 200},
        {2, OSAL_SERIAL_BAUD_115200, 8, 3000},
        {3, OSAL_SERIAL_BAUD_57600, 8, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(setConnectionParams(&instance_, c.mode), STATUS_SUCCESS);
        const SerialParams& s = port_->settings;
        EXPECT_EQ(s.baudIndex, c.baud);
        EXPECT_EQ(s.dataBits, c.dataBits);
        EXPECT_EQ(s.stopBits, 1u);
        EXPECT_EQ(s.parity, 0u);
        EXPECT_EQ(s.flowControl, 0u);
        EXPECT_EQ(s.charDelay, c.charDelay);
        EXPECT_EQ(s.writeDelay, 0u);
    }
}

// Mode 4 is the first number past the known modes. The speed index is still 0 after it, so a
// refused mode has not half-configured the port. A null instance and an instance without a port
// give two different statuses, and noPort has an owner so that the port is the one thing it lacks.
TEST_F(SettingsTest, UnknownModeMissingInstanceOrPortAreRefused) {
    EXPECT_EQ(setConnectionParams(&instance_, 4), STATUS_CONNECTION_PARAMS_FAILED);
    EXPECT_EQ(port_->settings.baudIndex, 0u);
    EXPECT_EQ(setConnectionParams(nullptr, 2), STATUS_INVALID_ARGUMENT);
    ComInstance noPort{};
    noPort.owner = &owner_;
    EXPECT_EQ(setConnectionParams(&noPort, 2), STATUS_INVALID_HANDLE);
}

// ---- Gen3 debug monitor --------------------------------------------------------

class Gen3MonitorTest : public ConsoleRig {
protected:
    // The rig's own SetUp has to run first: it opens the port and ties it to instance_, which
    // useMode needs. The global gChipTypeFlag set here is put back to 0 by the rig's TearDown, so
    // it does not leak into tests of the echoing consoles.
    void SetUp() override {
        ConsoleRig::SetUp();
        useMode(COM_MODE_115200_8N1);
        gChipTypeFlag = 1;  // the Gen3 monitor does not echo
    }
};

// The write call sends the 11 bytes and leaves the "%" unread. The console sends just one prompt,
// and it is readGen3Prompt that takes it, so a caller has to pair each write with a prompt read or
// the next reply starts with a stale "%".
TEST_F(Gen3MonitorTest, DwordWriteSendsAddressAndValueMostSignificantByteFirst) {
    console([](ConsolePeer& c) {
        c.take(11);
        c.send("%");
    });
    EXPECT_EQ(hws_operation_vantor(port_.get(), COM_OP_DWORD_WRITE, 0x42400018, 0x00000080, nullptr, 1), 0);
    EXPECT_EQ(readGen3Prompt(&instance_, "after Dword write during download"), STATUS_SUCCESS);
    EXPECT_EQ(sent(), hex({0x70, 0x04, 0x42, 0x40, 0x00, 0x18, 0x00, 0x00, 0x00, 0x80, 0x0D}));
}

// The four value bytes are stored as they arrive, so the integer in stored depends on the host's
// byte order until comGen3MonitorValue turns it into a number: 02 30 01 00 becomes 0x02300100. The
// fifth byte, "%", is left for readGen3Prompt, as after a write.
TEST_F(Gen3MonitorTest, DwordReadKeepsReplyBytesInArrivalOrderAndReadsThemBigEndian) {
    console([](ConsolePeer& c) {
        c.take(7);
        c.send(hex({0x02, 0x30, 0x01, 0x00, '%'}));
    });
    uint32_t stored = 0xFFFFFFFF;
    ASSERT_EQ(hws_operation_vantor(port_.get(), COM_OP_DWORD_READ, 0xC380002C, 0, &stored, 1), 0);
    // Copying to a byte array shows the order in memory, which comparing stored with a number
    // would hide.
    uint8_t raw[4];
    std::memcpy(raw, &stored, 4);
    EXPECT_EQ(Bytes(raw, raw + 4), hex({0x02, 0x30, 0x01, 0x00}));
    EXPECT_EQ(comGen3MonitorValue(stored), 0x02300100u);
    EXPECT_EQ(readGen3Prompt(&instance_, "x"), STATUS_SUCCESS);
    EXPECT_EQ(sent(), hex({0x67, 0x04, 0xC3, 0x80, 0x00, 0x2C, 0x0D}));
}

TEST_F(Gen3MonitorTest, ReadWithoutFullReplyFails) {
    struct Case {
        const char* name;
        Bytes reply;
    };
    // An empty reply makes send() do nothing, so the first case is real silence. The second
    // delivers two of the four value bytes, which must not be passed off as a short value.
    const Case cases[] = {{"silent", {}}, {"cut short", hex({0x12, 0x34})}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        console([&k](ConsolePeer& c) {
            c.take(7);
            c.send(k.reply);
        });
        // Preset to all ones, so the 0 expected below proves that the failed read itself cleared
        // the result.
        uint32_t stored = 0xFFFFFFFF;
        EXPECT_EQ(hws_operation_vantor(port_.get(), COM_OP_DWORD_READ, 0x1000, 0, &stored, 1), OSAL_SERIAL_FAILED);
        EXPECT_EQ(stored, 0u);
        // Called for its effect, not its value: it lets the script finish, joins its thread and
        // drains what is left, so no request bytes run into the next case.
        sent();
    }
}

// Refused are a byte write, a read with nowhere to put its value, and a call without a port. Since
// sent() also drains bytes that no script took, an empty result means that nothing was written at
// all, although the script here ends at once.
TEST_F(Gen3MonitorTest, ByteWriteAndMissingResultAreRefusedWithoutSending) {
    console([](ConsolePeer&) {});
    uint32_t result = 0;
    EXPECT_EQ(hws_operation_vantor(port_.get(), COM_OP_BYTE_WRITE, 0x1000, 1, &result, 1), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(hws_operation_vantor(port_.get(), COM_OP_DWORD_READ, 0x1000, 0, nullptr, 1), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(hws_operation_vantor(nullptr, COM_OP_DWORD_WRITE, 0x1000, 0, nullptr, 1), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Gen3MonitorTest, SmartCliRunDiscardsLeftoverInputBeforeTheRequest) {
    shared_.smartCliMode = 1;
    // The run mode is set in shared_, which the rig hung on owner_, and this global handle leads
    // to that owner. TearDown sets it back to null, because owner_ dies with the fixture.
    sPtrQuarnHandle = &owner_;
    console([](ConsolePeer& c) {
        c.send("%%%%");  // stale prompts of earlier requests
        c.take(7);
        c.send(hex({0x00, 0x00, 0x00, 0x81, '%'}));
    });
    // The stale prompts must have arrived before the request is made, or the discard could run too
    // early and miss them. Four of them are just as long as a value, so a read that kept them
    // would store four 0x25 bytes in place of 0x81.
    ASSERT_TRUE(waitForInput(slaveFd()));
    uint32_t stored = 0;
    ASSERT_EQ(hws_operation_vantor(port_.get(), COM_OP_DWORD_READ, 0x42400018, 0, &stored, 1), 0);
    EXPECT_EQ(comGen3MonitorValue(stored), 0x81u);
    sent();
}

// The monitor answers a write it could not carry out with another character
// than its prompt: the write is not done.
TEST_F(Gen3MonitorTest, RefusedWriteIsReportedAsNotDone) {
    console([](ConsolePeer& c) {
        c.take(11);
        c.send("!");
    });
    // A return of 0 here says that the request went out, not that the monitor carried it out. The
    // "!" is seen by the prompt read that follows, and that is where the refusal shows.
    EXPECT_EQ(hws_operation_vantor(port_.get(), COM_OP_DWORD_WRITE, 0x20000000, 1, nullptr, 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readGen3Prompt(&instance_, "after Dword write during download"), STATUS_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nERROR: FAILED to receive % response after Dword write during download\n");
    sent();
}

// The same text goes to two places: to standard output with a leading newline, "ERROR: " and a
// closing newline, and to the owner's log without them. Both carry the caller's context string,
// which is how a user can tell which step went unanswered.
TEST_F(Gen3MonitorTest, MissingPromptCharacterIsReportedWithItsContext) {
    console([](ConsolePeer&) {});
    testing::internal::CaptureStdout();
    EXPECT_EQ(readGen3Prompt(&instance_, "after disabling ARM"), STATUS_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nERROR: FAILED to receive % response after disabling ARM\n");
    // Has to stop the test when the log is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(capturedLog().empty());
    EXPECT_EQ(capturedLog().back().function, "readGen3Prompt");
    EXPECT_EQ(capturedLog().back().level, LOG_ERROR);
    EXPECT_EQ(capturedLog().back().text, "FAILED to receive % response after disabling ARM");
    EXPECT_EQ(readGen3Prompt(nullptr, "x"), STATUS_INVALID_ARGUMENT);
}

// ---- Gen3 bootstrap --------------------------------------------------------------

class Gen3BootstrapTest : public ConsoleRig {
protected:
    // Same order as in the monitor fixture: the rig opens the port before a mode can be set on it.
    void SetUp() override {
        ConsoleRig::SetUp();
        useMode(COM_MODE_GEN3_BOOTSTRAP);
        gChipTypeFlag = 1;
    }
};

// Each request is CA FE, an operation byte, the address low byte first, 01 00 00 00 and, for
// writes, the value. So address 0xC380002C goes out as 2C 00 80 C3. A byte write sends just the
// low byte of its value: 0x1AB becomes AB.
TEST_F(Gen3BootstrapTest, SingleAccessRequestsAndReplies) {
    struct Case {
        const char* name;
        uint32_t operation, address, value;
        Bytes request, reply;
        int rc;
        uint32_t result;
    };
    // The read replies are longer than the value: nine bytes for a dword and six for a byte, with
    // the value first, low byte first, so 78 56 34 12 reads as 0x12345678. A write passes on four
    // zero status bytes and "#". The refusals put the nonzero bit in the first and in the last
    // status byte, so that checking one byte of the word would not be enough.
    const Case cases[] = {
        {"dword write", 1, 0x20000000, 0x12345678,
         hex({0xCA, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}),
         hex({0, 0, 0, 0, '#'}), 0, 0},
        {"byte write", 9, 0x20000004, 0x1AB,
         hex({0xCA, 0xFE, 0x03, 0x04, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0xAB}), hex({0, 0, 0, 0, '#'}), 0, 0},
        {"dword read", 0, 0xC380002C, 0,
         hex({0xCA, 0xFE, 0x04, 0x2C, 0x00, 0x80, 0xC3, 0x01, 0x00, 0x00, 0x00}),
         hex({0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5}), 0, 0x12345678},
        {"byte read", 8, 0x1C000003, 0, hex({0xCA, 0xFE, 0x0E, 0x03, 0x00, 0x00, 0x1C, 0x01, 0x00, 0x00, 0x00}),
         hex({0x5A, 1, 2, 3, 4, 5}), 0, 0x5A},
        // A read answered with a length that carries no value is a failure,
        // not a value of 0.
        {"dword read, odd reply", 0, 0x1000, 0, hex({0xCA, 0xFE, 0x04, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}),
         hex({0x78, 0x56, 0x34}), OSAL_SERIAL_FAILED, 0},
        {"dword read, silent", 0, 0x1000, 0, hex({0xCA, 0xFE, 0x04, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}),
         {}, OSAL_SERIAL_FAILED, 0},
        // A write nobody answers was not heard to happen; nor was one whose
        // reply does not say it was carried out.
        {"dword write, silent", 1, 0x1000, 7,
         hex({0xCA, 0xFE, 0x01, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}), {},
         OSAL_SERIAL_FAILED, 0},
        {"dword write, refused", 1, 0x1000, 7,
         hex({0xCA, 0xFE, 0x01, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}),
         hex({1, 0, 0, 0, '#'}), OSAL_SERIAL_FAILED, 0},
        {"byte write, refused in the status word's top byte", 9, 0x1000, 7,
         hex({0xCA, 0xFE, 0x03, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07}), hex({0, 0, 0, 0x80, '#'}),
         OSAL_SERIAL_FAILED, 0},
        {"dword write, reply cut short", 1, 0x1000, 7,
         hex({0xCA, 0xFE, 0x01, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}),
         hex({0, 0, 0, 0}), OSAL_SERIAL_FAILED, 0},
        {"dword write, no prompt after the status", 1, 0x1000, 7,
         hex({0xCA, 0xFE, 0x01, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}),
         hex({0, 0, 0, 0, '!'}), OSAL_SERIAL_FAILED, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        console([&k](ConsolePeer& c) {
            // Waits for the whole request, so the reply cannot arrive while the program is still
            // sending.
            c.take(k.request.size());
            c.send(k.reply);
        });
        // A value that neither success nor failure should leave behind: the failed reads expect 0,
        // so they must clear it.
        uint32_t result = 0xDEADBEEF;
        testing::internal::CaptureStdout();
        EXPECT_EQ(pbs_operation_vantor(port_.get(), k.operation, k.address, k.value, &result, 1), k.rc);
        // The printed text is taken and dropped. Each capture has to be ended before the next case
        // starts one, as gtest allows one at a time for standard output.
        testing::internal::GetCapturedStdout();
        // Bit 0 tells the operations apart: 0 and 8 are reads, 1 and 9 are writes. The result is
        // compared for reads alone, as a write has none to give.
        if ((k.operation & 1) == 0) {
            EXPECT_EQ(result, k.result);
        }
        EXPECT_EQ(sent(), k.request);
    }
}

// A block reply is taken only in its framing: "#", exactly the bytes asked
// for, "#". A stray byte in front or a reply longer than asked fails the
// block (and never writes past the buffer) rather than shifting the data.
TEST_F(Gen3BootstrapTest, BlockReadTakesOnlyAFramedReplyAndNeverWritesPastTheBuffer) {
    const Bytes data = hex({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        Bytes reply;
        QuarnStatus rc;
    };
    // The lead byte's value is not what decides: 0x05 in place of "#" passes if eight data bytes
    // and "#" follow. What fails the others is the tenth byte, where the closing "#" belongs. With
    // a stray byte in front it is the last data byte, 8, and in the reply that is too long it is
    // 9.
    const Case cases[] = {
        {"framed", concat(concat(hex({'#'}), data), hex({'#'})), STATUS_SUCCESS},
        {"a stray byte before it", concat(concat(hex({0xF3, '#'}), data), hex({'#'})), STATUS_FAILURE},
        {"a lead byte of another value", concat(concat(hex({0x05}), data), hex({'#'})), STATUS_SUCCESS},
        {"a stray byte before a lead of another value", concat(concat(hex({0xF3, 0x05}), data), hex({'#'})),
         STATUS_FAILURE},
        {"longer than asked", concat(concat(hex({'#'}), data), hex({9, 10, 11, 12, '#'})), STATUS_FAILURE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        console([&k](ConsolePeer& c) {
            c.take(11);
            c.send(k.reply);
        });
        uint8_t buffer[16];
        // The buffer is twice the size asked for and filled with a marker, so a write past byte 7
        // shows up in the upper half. That half is checked for the failing replies too, where an
        // overrun is most likely.
        std::memset(buffer, 0xEE, sizeof buffer);
        unsigned received = 0;
        EXPECT_EQ(pbs_rB_operation_Gen3(&instance_, buffer, 0x14000000, 8, &received), k.rc);
        if (k.rc == STATUS_SUCCESS) {
            EXPECT_EQ(received, 8u);
            EXPECT_EQ(Bytes(buffer, buffer + 8), data);
        }
        for (size_t i = 8; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
        EXPECT_EQ(sent(), hex({0xCA, 0xFE, 0x05, 0x00, 0x00, 0x00, 0x14, 0x08, 0x00, 0x00, 0x00}));
    }
}

TEST_F(Gen3BootstrapTest, BlockReadFailures) {
    struct Case {
        const char* name;
        Bytes reply;
        const char* logText;
    };
    // Each reply stops one stage later than the one before: no lead byte, a lead byte without
    // data, then all four data bytes without the closing "#". The status is the same for the
    // three, so the log text is what tells the stages apart.
    const Case cases[] = {
        {"no reply at all", {}, "Block read reply missing **** FAILED ****"},
        {"no data", hex({'#'}), "Reading data from Expander **** FAILED ****"},
        {"no data acknowledgement", hex({'#', 1, 2, 3, 4}), "Failed to read data ack"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // logged() searches all records since the last clear, so older ones have to go for a match
        // to belong to this case.
        capturedLog().clear();
        console([&k](ConsolePeer& c) {
            c.take(11);
            c.send(k.reply);
        });
        uint8_t buffer[4] = {};
        unsigned received = 0;
        EXPECT_EQ(pbs_rB_operation_Gen3(&instance_, buffer, 0, 4, &received), STATUS_FAILURE);
        EXPECT_TRUE(logged(k.logText));
        sent();
    }
}

// The console holds back its first "#" until it has the 11 request bytes and its second until it
// has the data, so a program that waited in the wrong order would time out. Offset 0x00012000 goes
// out as 00 20 01 00 and length 5 as 05 00 00 00.
TEST_F(Gen3BootstrapTest, FlashProgramSendsRequestThenDataBetweenAcknowledgements) {
    const Bytes data = hex({0xDE, 0xAD, 0xBE, 0xEF, 0x01});
    console([&data](ConsolePeer& c) {
        c.take(11);
        c.send("#");
        c.take(data.size());
        c.send("#");
    });
    EXPECT_EQ(pbs_f_operation_vantor(&instance_, 3, 0x00012000, data.data(), 5), STATUS_SUCCESS);
    EXPECT_EQ(sent(), concat(hex({0xCA, 0xFE, 0x07, 0x00, 0x20, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00}), data));
}

// The data acknowledgement is framed exactly: "#" alone, or four status
// bytes (little-endian, 0 programmed) and "#". A status byte that happens to
// be "#", or a reply of another length, never passes for a programmed chunk.
TEST_F(Gen3BootstrapTest, FlashProgramDataAcknowledgementIsFramedExactly) {
    struct Case {
        const char* name;
        Bytes reply;
        QuarnStatus rc;
    };
    // The status is four bytes, low byte first, so 0x23 in the second place means status 0x2300.
    // The byte 0x23 is "#" itself, which is why it is tried in different places: a reader that
    // stopped at the first "#" would take these failures for success. The runs of one, two, three
    // and five zeros show that an all-zero status of the wrong length does not count either.
    const Case cases[] = {
        {"# alone", hex({'#'}), STATUS_SUCCESS},
        {"status 0, then #", hex({0, 0, 0, 0, '#'}), STATUS_SUCCESS},
        {"status 1, then #", hex({1, 0, 0, 0, '#'}), STATUS_FAILURE},
        {"status 0x23, then #", hex({0x23, 0, 0, 0, '#'}), STATUS_FAILURE},
        {"status 0x2300, then #", hex({0, 0x23, 0, 0, '#'}), STATUS_FAILURE},
        {"status 0x23000000, then #", hex({0, 0, 0, 0x23, '#'}), STATUS_FAILURE},
        {"one byte, then #", hex({0, '#'}), STATUS_FAILURE},
        {"two bytes, then #", hex({0, 0, '#'}), STATUS_FAILURE},
        {"three bytes, then #", hex({0, 0, 0, '#'}), STATUS_FAILURE},
        {"five bytes, then #", hex({0, 0, 0, 0, 0, '#'}), STATUS_FAILURE},
    };
    const Bytes data = hex({1, 2, 3, 4});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        console([&k](ConsolePeer& c) {
            c.take(11);
            c.send("#");
            c.take(4);
            c.send(k.reply);
        });
        EXPECT_EQ(pbs_f_operation_vantor(&instance_, 3, 0, data.data(), 4), k.rc);
        sent();
        // A rejected reply may leave bytes unread, and a left-over "#" would pass as the command
        // acknowledgement of the next case. This has to come after sent(), which joins the script,
        // so that no more bytes can follow.
        osal_serialPortEmptyBuffer(port_.get(), 2);
    }
}

// The console takes the request and falls silent, which the virtual clock turns into an immediate
// time-out. A total of 11 bytes proves that no data followed, because sent() also counts bytes the
// script never took. Missing data and a length of 0 are refused as arguments.
TEST_F(Gen3BootstrapTest, FlashProgramWithoutCommandAcknowledgementSendsNoData) {
    const Bytes data = hex({1, 2, 3, 4});
    console([](ConsolePeer& c) { c.take(11); });
    EXPECT_EQ(pbs_f_operation_vantor(&instance_, 3, 0, data.data(), 4), STATUS_FAILURE);
    EXPECT_TRUE(logged("Failed to read command ack"));
    EXPECT_EQ(sent().size(), 11u);
    EXPECT_EQ(pbs_f_operation_vantor(&instance_, 3, 0, nullptr, 4), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(pbs_f_operation_vantor(&instance_, 3, 0, data.data(), 0), STATUS_INVALID_ARGUMENT);
}

// The acknowledgement wait is bounded by a count of reads (the console's
// contract) and by time: a console that trickles other characters is given
// up on even before the count runs out.
TEST_F(Gen3BootstrapTest, AcknowledgementWaitIsBoundedByReadsAndByTime) {
    struct Case {
        const char* name;
        size_t noise;
        uint64_t msPerCharacter;
        QuarnStatus rc;
    };
    // With 80 characters of noise the "#" is the 81st read and still counts; with 100 it is the
    // 101st and comes too late, so the read limit lies between 81 and 100. The third case has the
    // count of the first, but at 500 ms a character the noise alone costs 40 s of virtual time, so
    // here the clock ends the wait.
    const Case cases[] = {
        {"80 other characters, then #", 80, 0, STATUS_SUCCESS},
        {"100 other characters, then #", 100, 0, STATUS_FAILURE},
        {"80 slow characters, then #", 80, 500, STATUS_FAILURE},
    };
    const Bytes data = hex({1, 2, 3, 4});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        console([&k](ConsolePeer& c) {
            c.take(11);
            c.send(std::string(k.noise, 'x') + "#");
            c.take(4);
            c.send("#");
        });
        clock_.setReadyCostMs(k.msPerCharacter);
        const uint64_t start = clock_.monotonicMs();
        EXPECT_EQ(pbs_f_operation_vantor(&instance_, 3, 0, data.data(), 4), k.rc);
        // The second of slack allows for the wait overshooting its limit by the read in progress
        // and for the rest of the call.
        EXPECT_LE(clock_.monotonicMs() - start, COM_ACK_WAIT_MS + 1000);
        // The cost should apply to the measured call alone, not to emptying the buffer below.
        clock_.setReadyCostMs(0);
        sent();
        osal_serialPortEmptyBuffer(port_.get(), 2);
    }
}

// The calls take different arguments, so each is wrapped in a function without any and one loop
// can run them. The step argument picks the request: 0 sends the command, 1 sends three zero
// bytes, and 2 is refused.
TEST_F(Gen3BootstrapTest, SpeedChangeAndHandBackRequests) {
    struct Case {
        const char* name;
        std::function<int()> call;
        Bytes request;
    };
    const Case cases[] = {
        {"speed change", [this] { return pbs_setBootstrapBaudrate_115200(port_.get(), 0); }, hex({0xCA, 0xFE, 0x0A, 0x00})},
        {"wake-up at the new speed", [this] { return pbs_setBootstrapBaudrate_115200(port_.get(), 1); },
         hex({0x00, 0x00, 0x00})},
        {"hand back", [this] { return pbs_SwitchToSdb(port_.get()); }, hex({0xCA, 0xFE, 0x0B})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The script takes the request and never answers, yet the calls must return 0: success
        // here means that the bytes were sent, not that the console agreed.
        console([&k](ConsolePeer& c) { c.take(k.request.size()); });
        EXPECT_EQ(k.call(), 0);
        EXPECT_EQ(sent(), k.request);
    }
    EXPECT_NE(pbs_setBootstrapBaudrate_115200(port_.get(), 2), 0);
    EXPECT_NE(pbs_SwitchToSdb(nullptr), 0);
}

// ---- Ostrel bootstrap ----------------------------------------------------------------

class OstrelBootstrapTest : public ConsoleRig {
protected:
    void SetUp() override {
        ConsoleRig::SetUp();
        useMode(COM_MODE_115200_8N1);
    }
};

// These builders need no port, so their bytes are checked directly. The lengths 11, 8, 11 and 10
// are the counts that the console scripts below wait for, so a change of layout has to be made
// there as well. Numbers go low byte first: a length of 1024, or 0x400, becomes 00 04 00 00.
TEST_F(OstrelBootstrapTest, RequestLayouts) {
    struct Case {
        const char* name;
        Bytes built, expected;
    };
    const Case cases[] = {
        {"dword write", comOstrelBootstrapWriteRequest(1, 0x40F00000, 0x11223344),
         hex({'w', 'w', ' ', 0x00, 0x00, 0xF0, 0x40, 0x44, 0x33, 0x22, 0x11})},
        {"byte write", comOstrelBootstrapWriteRequest(9, 0x40F00001, 0x1FF),
         hex({'w', 'b', ' ', 0x01, 0x00, 0xF0, 0x40, 0xFF})},
        {"block read", comOstrelBlockReadRequest(0x14000400, 1024),
         hex({'r', 'B', ' ', 0x00, 0x04, 0x00, 0x14, 0x00, 0x04, 0x00, 0x00})},
        {"flash program", comOstrelFlashRequest(2, 0x00010000, 0x400),
         hex({'f', 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.built, k.expected);
    }
}

// Both reads are refused before anything is sent, since the bytes collected at the end are those
// of the two writes and nothing else. Each write gets its own "#" once its full request of 11 or 8
// bytes is in.
TEST_F(OstrelBootstrapTest, WritesGoOutAndReadsAreRefused) {
    console([](ConsolePeer& c) {
        c.take(11);
        c.send("#");
        c.take(8);
        c.send("#");
    });
    uint32_t result = 0;
    EXPECT_EQ(pbs_operation(port_.get(), 0, 0x1000, 0, &result, 1), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(pbs_operation(port_.get(), 8, 0x1000, 0, &result, 1), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(pbs_operation(port_.get(), 1, 0x40F00000, 0x11223344, nullptr, 1), 0);
    EXPECT_EQ(pbs_operation(port_.get(), 9, 0x40F00001, 0x5A, nullptr, 1), 0);
    EXPECT_EQ(sent(), concat(hex({'w', 'w', ' ', 0x00, 0x00, 0xF0, 0x40, 0x44, 0x33, 0x22, 0x11}),
                             hex({'w', 'b', ' ', 0x01, 0x00, 0xF0, 0x40, 0x5A})));
}

TEST_F(OstrelBootstrapTest, BlockReadBetweenAcknowledgementsNeverWritesPastTheBuffer) {
    // Exactly the bytes asked for between the acknowledgements; a reply with
    // two bytes more is not taken.
    for (const bool longer : {false, true}) {
        SCOPED_TRACE(longer ? "longer than asked" : "framed");
        // In the longer reply the byte after the four data bytes is 50, where the closing "#" is
        // expected, and that alone makes the read fail.
        console([longer](ConsolePeer& c) {
            c.take(11);
            c.send("#");
            c.send(hex({10, 20, 30, 40}));
            if (longer) c.send(hex({50, 60}));
            c.send("#");
        });
        uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        unsigned received = 0;
        EXPECT_EQ(pbs_rB_operation(&instance_, buffer, 0x14000000, 4, &received),
                  longer ? STATUS_FAILURE : STATUS_SUCCESS);
        // The count and the data are filled in for the failing reply too, so a caller has to go by
        // the status and not by the number of bytes received.
        EXPECT_EQ(received, 4u);
        EXPECT_EQ(Bytes(buffer, buffer + 4), hex({10, 20, 30, 40}));
        for (size_t i = 4; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE);
        EXPECT_EQ(sent(), comOstrelBlockReadRequest(0x14000000, 4));
    }
}

// The answer has plenty of characters but no "#", so noise is not mistaken for an acknowledgement
// and the count stays 0. The last two calls keep the statuses apart: no instance is an invalid
// argument, an instance without an owner an invalid handle.
TEST_F(OstrelBootstrapTest, BlockReadNeedsTheCommandAcknowledgement) {
    console([](ConsolePeer& c) {
        c.take(11);
        c.send("no ack here");
    });
    uint8_t buffer[4] = {};
    unsigned received = 0;
    EXPECT_EQ(pbs_rB_operation(&instance_, buffer, 0, 4, &received), STATUS_FAILURE);
    EXPECT_TRUE(logged("Failed to read command ack"));
    EXPECT_EQ(received, 0u);
    sent();
    EXPECT_EQ(pbs_rB_operation(nullptr, buffer, 0, 4, &received), STATUS_INVALID_ARGUMENT);
    ComInstance orphan{};
    orphan.port = port_.get();
    EXPECT_EQ(pbs_rB_operation(&orphan, buffer, 0, 4, &received), STATUS_INVALID_HANDLE);
}

// Unlike the Gen3 request, this one carries the type as a byte of its own, right after the "f",
// which makes it 10 bytes long. logged() compares whole texts, so "Entry" and "Exit" must be
// complete log records.
TEST_F(OstrelBootstrapTest, FlashProgramSendsTypeOffsetLengthThenData) {
    const Bytes data = hex({0xA5, 0x5A, 0x00});
    console([&data](ConsolePeer& c) {
        c.take(10);
        c.send("#");
        c.take(data.size());
        c.send("#");
    });
    EXPECT_EQ(pbs_f_operation(&instance_, 1, 0x2000, data.data(), 3), STATUS_SUCCESS);
    EXPECT_EQ(sent(), concat(comOstrelFlashRequest(1, 0x2000, 3), data));
    EXPECT_TRUE(logged("Entry"));
    EXPECT_TRUE(logged("Exit"));
}

// ---- Ostrel debug monitor ---------------------------------------------------------------

class OstrelMonitorTest : public ConsoleRig {
protected:
    void SetUp() override {
        ConsoleRig::SetUp();
        useMode(COM_MODE_OSTREL_MONITOR);
    }
    // Runs `monitor` as the console (it is copied back after the run).
    void runMonitor(OstrelMonitor& monitor) {
        // The script thread works on the caller's own object through a reference. The monitor must
        // therefore outlive the script, and its lines and memory may be read only after sent() has
        // joined the thread.
        console([&monitor](ConsolePeer& c) { monitor(c); });
    }
};

TEST_F(OstrelMonitorTest, DwordWriteSetsRegistersInOrder) {
    struct Case {
        uint8_t revision;
        const char* top;
    };
    // With revision 0 the top address byte goes out as 41 instead of 40, while the other eleven
    // lines stay the same.
    for (const Case k : {Case{1, "40"}, Case{0, "41"}}) {
        SCOPED_TRACE(k.revision);
        OstrelMonitor monitor;
        // Twelve lines make up one write: C cleared, four for the address, one for control, four
        // for the data, C set and C cleared. The monitor acts when C becomes 01, so all the other
        // registers must be set by then. With a smaller count it would leave before the last lines
        // and they would go without an echo.
        monitor.expectLines = 12;
        runMonitor(monitor);
        EXPECT_EQ(hws_operation(port_.get(), 1, 0x40F00000, 0x11223344, nullptr, k.revision), 0);
        sent();
        const std::vector<std::string> expected{
            "p C 00", "p 0 00", "p 1 00", "p 2 f0", std::string("p 3 ") + k.top, "p 8 01",
            "p 4 44", "p 5 33", "p 6 22", "p 7 11", "p C 01", "p C 00"};
        EXPECT_EQ(monitor.lines, expected);
        // Checked for revision 1 alone, because the other run writes to 0x41F00000, not to the
        // address looked up here.
        if (k.revision == 1) {
            EXPECT_EQ(monitor.memory[0x40F00000], 0x11223344u);
        }
    }
}

// Eight lines set up and trigger the access and a single dump fetches the byte, which makes nine.
// The result starts as all ones, so reading back 0x5A shows that the upper three bytes were
// cleared and not just the lowest one replaced.
TEST_F(OstrelMonitorTest, ByteReadSetsByteAccessAndDumpsOnlyRegisterFour) {
    OstrelMonitor monitor;
    monitor.expectLines = 9;
    monitor.memory[0xC00000A0] = 0x5A;
    runMonitor(monitor);
    uint32_t result = 0xFFFFFFFF;
    EXPECT_EQ(hws_operation(port_.get(), 8, 0xC00000A0, 0, &result, 1), 0);
    sent();
    EXPECT_EQ(result, 0x5Au);
    ASSERT_EQ(monitor.lines.size(), 9u);
    EXPECT_EQ(monitor.lines[5], "p 8 02");
    EXPECT_EQ(monitor.lines[8], "d 4");
}

TEST_F(OstrelMonitorTest, DwordReadAssemblesRegistersFourToSevenLowByteFirst) {
    OstrelMonitor monitor;
    monitor.expectLines = 12;
    monitor.memory[0xC000002C] = 0x02200100;
    runMonitor(monitor);
    uint32_t result = 0;
    EXPECT_EQ(hws_operation(port_.get(), 0, 0xC000002C, 0, &result, 1), 0);
    sent();
    EXPECT_EQ(result, 0x02200100u);
    ASSERT_EQ(monitor.lines.size(), 12u);
    EXPECT_EQ(monitor.lines[5], "p 8 00");
    EXPECT_EQ(std::vector<std::string>(monitor.lines.begin() + 8, monitor.lines.end()),
              (std::vector<std::string>{"d 4", "d 5", "d 6", "d 7"}));
}

TEST_F(OstrelMonitorTest, DumpAnswerIsFoundAfterAnEarlierPrompt) {
    OstrelMonitor monitor;
    monitor.expectLines = 9;
    monitor.memory[0x1000] = 0xC3;
    // The answer now starts with a prompt of its own. A reader that stopped at the first "%" would
    // have no value yet and would leave the real answer to confuse the next command.
    monitor.promptBeforeDump = true;
    runMonitor(monitor);
    uint32_t result = 0;
    EXPECT_EQ(hws_operation(port_.get(), 8, 0x1000, 0, &result, 1), 0);
    sent();
    EXPECT_EQ(result, 0xC3u);
}

TEST_F(OstrelMonitorTest, WrongEchoFailsTheAccess) {
    console([](ConsolePeer& c) {
        // Answers the first character alone. The text sent after the wrong "q" is just what a
        // correct echo and prompt would go on with, so the failure can come from nothing but the
        // echo comparison.
        c.take(1);
        c.send("q");  // not the "p" that was sent
        c.send(" C 00\r\n% ");
    });
    testing::internal::CaptureStdout();
    EXPECT_NE(hws_operation(port_.get(), 1, 0x1000, 1, nullptr, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\nERROR: Echo timeout occured in debug serial operation");
    sent();
}

// A monitor that echoes the command and then never stops talking (a line
// picking up noise) cannot hold the prompt wait: it ends in failure after
// its time on the clock, or, on a clock where reading costs nothing, after
// its count of characters.
TEST_F(OstrelMonitorTest, PromptWaitOfAConsoleThatKeepsTalkingIsBounded) {
    struct Case {
        const char* name;
        uint64_t readCostMs;  // virtual time each character costs
        uint64_t minMs, maxMs;
    };
    // At 1 ms a character the virtual clock moves on and the time limit ends the wait. At 0 ms it
    // stands still while characters keep coming, so only the character count can end it, and the
    // run must take almost no virtual time.
    const Case cases[] = {
        {"by time", 1, OSAL_DBG_PROMPT_WAIT_MS, OSAL_DBG_PROMPT_WAIT_MS + 10},
        {"by characters", 0, 0, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        console([](ConsolePeer& c) {
            // Echoes the first command correctly, so the program gets past its echo check and the
            // failure arises in the wait for the prompt.
            c.echoLine();
            // Far longer than any bound; a wait without one would end only
            // with the silence after it, and late.
            c.chatter("noise on the line, and no prompt ", 16 * OSAL_DBG_PROMPT_MAX_CHARS);
        });
        clock_.setReadyCostMs(k.readCostMs);
        const uint64_t start = clock_.monotonicMs();
        testing::internal::CaptureStdout();
        EXPECT_NE(hws_operation(port_.get(), COM_OP_DWORD_WRITE, 0x1000, 1, nullptr, 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\nERROR: Echo timeout occured in debug serial operation");
        const uint64_t took = clock_.monotonicMs() - start;
        clock_.setReadyCostMs(0);
        EXPECT_GE(took, k.minMs);
        EXPECT_LE(took, k.maxMs);
        // Has to come before sent(): a chattering console never counts as waiting for input, so
        // settle() would run through all its 100 rounds.
        peer_.stop();  // the chatter only ends when told
        EXPECT_EQ(sent(), bytesOf("p C 00\r"));  // the first command failed: nothing more was sent
        // Noise left in the input would be read as the echo of the next case's first command.
        osal_serialPortEmptyBuffer(port_.get(), 2);
    }
}

TEST_F(OstrelMonitorTest, SilentDumpKeepsTheBytesAlreadyRead) {
    OstrelMonitor monitor;
    monitor.expectLines = 9;  // the dump of register 5 goes unanswered
    monitor.memory[0x1000] = 0x77;
    console([&monitor](ConsolePeer& c) {
        monitor(c);
        // Taking this byte matters for the clock: while it lay unread, ConsoleClock would not
        // regard the console as silent, and the time-out would come after 10 s of real time
        // instead of at once.
        c.take(1);  // the "d" of "d 5\r", never echoed
    });
    uint32_t result = 0;
    testing::internal::CaptureStdout();
    EXPECT_NE(hws_operation(port_.get(), 0, 0x1000, 0, &result, 1), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\n\nERROR: Echo timeout occurred in debug serial read operation");
    // Register 4 had been read before the failure, so its byte is already in the result. A nonzero
    // result therefore does not mean success, and the caller has to check the return value.
    EXPECT_EQ(result, 0x77u);
    sent();
}

// Values are sent as two lower-case hex digits, padded with a zero. The parser is more lenient: it
// takes a single digit as well and skips an earlier prompt. A "<=" with no digits after it is a
// failure, not a value of 0.
TEST(OstrelMonitorText, CommandLinesAndDumpParsing) {
    EXPECT_EQ(comOstrelSetLine('C', 0), "p C 00\r");
    EXPECT_EQ(comOstrelSetLine('3', 0xF6), "p 3 f6\r");
    EXPECT_EQ(comOstrelDumpLine(7), "d 7\r");
    struct Case {
        const char* text;
        bool ok;
        uint8_t byte;
    };
    const Case cases[] = {
        {"\n  loc  4 <= 5a\n\n% ", true, 0x5A},
        {"\r\n  loc  7 <= 0\n\n% ", true, 0x00},
        {"% \n  loc  5 <= ff\n\n% ", true, 0xFF},
        {"\n  loc  4 <= \n\n% ", false, 0},
        {"\n% ", false, 0},
        {"", false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        uint8_t b = 0;
        EXPECT_EQ(comParseOstrelDump(k.text, &b), k.ok);
        if (k.ok) {
            EXPECT_EQ(b, k.byte);
        }
    }
}

// ---- Connection greeting -------------------------------------------------------------

using GreetingTest = ConsoleRig;

TEST_F(GreetingTest, Gen3SideIsAskedForARegisterOrACarriageReturn) {
    struct Case {
        int connection;
        std::string request;
        std::string reply;
    };
    // The connection number alone changes what is sent: 2 asks for a register with six characters,
    // 3 sends a bare carriage return. In either case the text must come back whole, line breaks
    // and prompt included.
    const Case cases[] = {{2, "r,4,0\r", "\r\n0x00000000 %"}, {3, "\r", "\r\n#"}};
    useMode(COM_MODE_115200_8N1);
    gChipTypeFlag = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.connection);
        gVantorConnectionFlag = k.connection;
        console([&k](ConsolePeer& c) {
            c.take(k.request.size());
            c.send(k.reply);
        });
        char buffer[50];
        // Filled with a character that is not a terminator, so turning the buffer into a string
        // works only if the call ended the text itself.
        std::memset(buffer, 'z', sizeof buffer);
        unsigned received = 0;
        EXPECT_EQ(readConnectionPrompt(port_.get(), buffer, sizeof buffer, &received, 0), 0);
        EXPECT_EQ(std::string(buffer), k.reply);
        EXPECT_EQ(received, k.reply.size());
        EXPECT_EQ(sent(), bytesOf(k.request));
    }
}

// The first carriage return wakes the console, whose old output is thrown away, and the answer to
// the second is what the caller gets. The buffer must hold "\r\n% " and nothing of the stale text.
TEST_F(GreetingTest, EchoingConsoleIsWokenDrainedAndAskedAgain) {
    useMode(COM_MODE_OSTREL_MONITOR);
    console([](ConsolePeer& c) {
        c.take(1);
        c.send("\r\nstale output\n% ");
        c.take(1);
        c.send("\r\n% ");
    });
    char buffer[50];
    unsigned received = 0;
    // Taken as a starting point because the clock may already have counted sleeps during the
    // set-up. The difference shows that the call itself paused for at least 100 ms, in virtual
    // time.
    const uint64_t slept = clock_.sleptMs();
    EXPECT_EQ(readConnectionPrompt(port_.get(), buffer, sizeof buffer, &received, 1), 0);
    EXPECT_EQ(std::string(buffer), "\r\n% ");
    EXPECT_EQ(sent(), bytesOf("\r\r"));
    EXPECT_GE(clock_.sleptMs() - slept, 100u);
}

TEST_F(GreetingTest, LongGreetingIsCutAndStaysTerminated) {
    useMode(COM_MODE_115200_8N1);
    gChipTypeFlag = 1;
    gVantorConnectionFlag = 3;
    console([](ConsolePeer& c) {
        c.take(1);
        c.send(std::string(120, 'A'));
    });
    // One byte larger than the size passed in, with a marker in the extra place. Of the 120
    // characters 49 are kept, the terminator goes to index 49, and index 50 must still hold its
    // "z". A size of 1 has room for the terminator alone and is refused.
    char buffer[51];
    buffer[50] = 'z';
    unsigned received = 0;
    EXPECT_EQ(readConnectionPrompt(port_.get(), buffer, 50, &received, 0), 0);
    EXPECT_EQ(received, 49u);
    EXPECT_EQ(buffer[49], '\0');
    EXPECT_EQ(buffer[50], 'z');
    sent();
    EXPECT_EQ(readConnectionPrompt(port_.get(), buffer, 1, &received, 0), OSAL_SERIAL_INVALID_ARGUMENT);
}

// A console that never stops talking cannot hold the drain before the
// greeting: it ends after its time bound.
TEST_F(GreetingTest, DrainOfAChatteringConsoleIsBoundedInTime) {
    useMode(COM_MODE_OSTREL_MONITOR);
    console([](ConsolePeer& c) {
        c.take(1);
        c.send(std::string(1000, '.'));
        c.take(1);
    });
    // Draining all 1000 dots at this cost would take 10 s of virtual time, so the limit and not
    // the end of the noise has to stop it.
    clock_.setReadyCostMs(10);
    char buffer[50];
    unsigned received = 0;
    const uint64_t start = clock_.monotonicMs();
    // The returned status is not looked at. What counts is the time taken and that the second
    // carriage return was still sent after the drain gave up.
    readConnectionPrompt(port_.get(), buffer, sizeof buffer, &received, 0);
    clock_.setReadyCostMs(0);
    EXPECT_LT(clock_.monotonicMs() - start, COM_DRAIN_WAIT_MS + 2000);
    EXPECT_EQ(sent(), bytesOf("\r\r"));
}

}  // namespace
