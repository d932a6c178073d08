// The forwarding operations: which slot each one reaches, with which handle
// and arguments, and what an unknown handle or an empty slot gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fakeLibs.h"
#include "quarn/quarn.h"
#include "testLog.h"

namespace {

// A global, because the library takes the callback as a plain function pointer and so a test
// cannot hand it any state. SetUp sets it back to 0, and within one test the count keeps growing.
int gProgressCalls = 0;
void countProgress(int, int) { ++gProgressCalls; }

// Each test starts with one in-band instance open, with countProgress as its callback. A test may
// empty slots or change fields of handle_, but it must leave the instance fit to be closed:
// TearDown closes it and then expects no live handle in the fakes.
class QuarnOps : public ::testing::Test {
protected:
    void SetUp() override {
        fakeReset();
        quarn_resetSharedVars(gSharedVars);
        gProgressCalls = 0;
        InterfaceArg arg{};
        arg.sas = {0x11223344, 0x50060000};
        // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so the
        // bodies can use handle_ without checking it. The last argument is null because these
        // tests do not ask for an expander list while opening.
        ASSERT_EQ(quarn_open(INTERFACE_INBAND, arg, &handle_, countProgress, nullptr), STATUS_SUCCESS);
    }
    void TearDown() override {
        EXPECT_EQ(quarn_close(handle_), STATUS_SUCCESS);
        EXPECT_EQ(gFake.liveHandles, 0);
    }
    // Returned by reference, so clearing calls or setting slotResults changes the shared fake
    // itself.
    FakeLib& hal() { return gFake.libs[FAKE_VANTOR]; }

    QuarnInstance* handle_ = nullptr;
};

using Op = std::function<QuarnStatus(QuarnInstance*)>;

// One row for an operation that forwards to a single chip slot. A new operation of that kind needs
// only a new row to be covered by the three tests that walk the table.
struct OpCase {
    // The function's name without its quarn_ prefix. SlotFailuresArePassedOnAndLogged builds the
    // expected log line from it, so it must match the function exactly.
    const char* name;
    Op op;
    const char* slot;
    // The status for a handle that quarn_open never gave out. It differs between operations: the
    // rows hold either 4 or 1.
    QuarnStatus notFound;
    // Compared as a whole with what the fake recorded, so an empty list means that the slot must
    // record no scalar at all.
    std::vector<uint64_t> values;  // scalar arguments the slot must receive
};

// These objects have static storage because the table's lambdas capture nothing and run long after
// the table is built. The rows share them, so a test should not count on what an earlier operation
// left in them.
Region gRegion{};
uint32_t gWords[ZONE_PERMISSION_WORDS];
PhyRecord gPhy{};
char gVersion[VERSION_TEXT_LEN];
uint8_t gByte = 0xA5;

// Each row gives the name, the call, the slot, the status for an unknown handle and the expected
// scalars. For example, testPhy is called with 5 and 6 and its slot must record {5, 6}. The
// uploadRegion row expects a third value of 1 because it passes a file, stdout; without one the
// value is 0, as the flash read test shows.
const OpCase kOps[] = {
    {"getRegions", [](QuarnInstance* h) { Region* l; return quarn_getRegions(h, &l); }, "quarn_hal_getRegions", 4, {}},
    {"getRegionVersion", [](QuarnInstance* h) { return quarn_getRegionVersion(h, &gRegion, gVersion); },
     "quarn_hal_getRegionVersion", 1, {}},
    {"getDevices", [](QuarnInstance* h) { DeviceRecord* l; return quarn_getDevices(h, &l); }, "quarn_hal_getDevices", 4, {}},
    {"getPhys", [](QuarnInstance* h) { PhyRecord* l; return quarn_getPhys(h, &l); }, "quarn_hal_getPhys", 4, {}},
    {"getPhy", [](QuarnInstance* h) { return quarn_getPhy(h, 17, &gPhy); }, "quarn_hal_getPhy", 4, {17}},
    {"getPorts", [](QuarnInstance* h) { PortRecord* l; return quarn_getPorts(h, &l); }, "quarn_hal_getPorts", 4, {}},
    {"getRouteTable", [](QuarnInstance* h) { RouteEntry* l; return quarn_getRouteTable(h, 9, &l); },
     "quarn_hal_getRouteTable", 4, {9}},
    {"getZonePermissions", [](QuarnInstance* h) { return quarn_getZonePermissions(h, 255, gWords); },
     "quarn_hal_getZonePermissions", 4, {255}},
    {"resetPhy", [](QuarnInstance* h) { return quarn_resetPhy(h, 3); }, "quarn_hal_resetPhy", 4, {3}},
    {"resetExpander", [](QuarnInstance* h) { return quarn_resetExpander(h, 2); }, "quarn_hal_resetExpander", 4, {2}},
    {"setSmartCli", [](QuarnInstance* h) { return quarn_setSmartCli(h); }, "quarn_hal_setSmartCli", 4, {}},
    {"setXip", [](QuarnInstance* h) { return quarn_setXip(h, &gByte, 1); }, "quarn_hal_setXip", 4, {1}},
    {"testPhy", [](QuarnInstance* h) { return quarn_testPhy(h, 5, 6, nullptr); }, "quarn_hal_testPhy", 4, {5, 6}},
    {"eraseRegion", [](QuarnInstance* h) { return quarn_eraseRegion(h, &gRegion); }, "quarn_hal_eraseRegion", 4, {}},
    {"uploadRegion", [](QuarnInstance* h) { return quarn_uploadRegion(h, &gRegion, 0x100, 4, stdout, nullptr); },
     "quarn_hal_uploadRegion", 4, {0x100, 4, 1}},
    {"downloadRegion", [](QuarnInstance* h) { return quarn_downloadRegion(h, &gRegion, 0x200, 8, nullptr, &gByte); },
     "quarn_hal_downloadRegion", 4, {0x200, 8}},
    {"getRegionChecksum", [](QuarnInstance* h) { return quarn_getRegionChecksum(h, nullptr, &gRegion); },
     "quarn_hal_getRegionChecksum", 1, {}},
    {"mfgChecksumValidation", [](QuarnInstance* h) { return quarn_mfgChecksumValidation(h, nullptr); },
     "quarn_hal_mfgChecksumValidation", 1, {}},
    {"mfgImageValidation", [](QuarnInstance* h) { return quarn_mfgImageValidation(h, nullptr); },
     "quarn_hal_mfgImageValidation", 1, {}},
    {"fwImageValidation", [](QuarnInstance* h) { return quarn_fwImageValidation(h, nullptr); },
     "quarn_hal_fwImageValidation", 1, {}},
    {"getFwVersion", [](QuarnInstance* h) { return quarn_getFwVersion(h, nullptr, gVersion); },
     "quarn_hal_getFwVersion", 1, {}},
    {"fwChecksumValidation", [](QuarnInstance* h) { uint32_t w = 0; return quarn_fwChecksumValidation(h, nullptr, &w); },
     "quarn_hal_fwChecksumValidation", 1, {}},
    {"fwExpanderValidation", [](QuarnInstance* h) { return quarn_fwExpanderValidation(h, nullptr); },
     "quarn_hal_fwExpanderValidation", 1, {}},
    {"xml2bin", [](QuarnInstance* h) { return quarn_xml2bin(h, "mfg.xml", nullptr); }, "quarn_hal_xml2bin", 1, {}},
    {"bin2xml", [](QuarnInstance* h) { return quarn_bin2xml(h, "t.xml", "o.xml", nullptr); }, "quarn_hal_bin2xml", 1, {}},
};

TEST_F(QuarnOps, EachOperationReachesItsSlotWithTheChipHandle) {
    for (const auto& c : kOps) {
        SCOPED_TRACE(c.name);
        // The fake appends to calls, so the record is emptied before each row.
        hal().calls.clear();
        EXPECT_EQ(c.op(handle_), STATUS_SUCCESS);
        // Comparing the whole list proves that the slot was called once and that no other slot
        // was. It is an assertion because the recorded handle and values would belong to an
        // earlier call if this one had not arrived.
        ASSERT_EQ(hal().calls, std::vector<std::string>{c.slot});
        // The slot must get the chip library's own handle and not the QuarnInstance the caller
        // holds.
        EXPECT_EQ(hal().lastHandle, handle_->halHandle);
        // The record is not cleared between rows, so each call has to replace it: eraseRegion
        // follows testPhy and must show an empty list, not 5 and 6.
        EXPECT_EQ(hal().lastValues, c.values);
    }
}

TEST_F(QuarnOps, SlotFailuresArePassedOnAndLogged) {
    for (const auto& c : kOps) {
        SCOPED_TRACE(c.name);
        ScopedTestLog log;
        // The entry stays set for the following rows, which does no harm since each row reaches
        // only its own slot.
        hal().slotResults[c.slot] = STATUS_UNSUPPORTED_ON_EXPANDER;
        EXPECT_EQ(c.op(handle_), STATUS_UNSUPPORTED_ON_EXPANDER);
        // For resetPhy the line must end in "quarn::quarn_resetPhy : quarn_hal_resetPhy ****
        // FAILED ****": first the function called, then the slot that failed.
        EXPECT_TRUE(log.has(std::string(" : ERROR : quarn::quarn_") + c.name + " : " + c.slot + " **** FAILED ****\n"))
            << log.text();
    }
}

TEST_F(QuarnOps, UnknownHandles) {
    // A real object at a valid address, but not one that quarn_open handed out. Being non-null is
    // therefore not enough for an operation to accept a handle.
    QuarnInstance stranger{};
    for (const auto& c : kOps) {
        SCOPED_TRACE(c.name);
        hal().calls.clear();
        EXPECT_EQ(c.op(&stranger), c.notFound);
        EXPECT_TRUE(hal().calls.empty());
    }
    // The operations below are not in the table because they do not follow its pattern of one chip
    // slot of the same name, so their refusal is checked one by one.
    uint8_t buffer[4];
    EXPECT_EQ(quarn_testRegion(&stranger), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_readFlashRegionData(&stranger, &gRegion, 0, 4, buffer), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_readManufacturingPage(&stranger, &gRegion, 512, 4, buffer), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_downloadRamdebug(&stranger, "/dev/ttyS0", 0, nullptr, 0), STATUS_INVALID_HANDLE);
    ExpanderDescriptor* list = nullptr;
    EXPECT_EQ(quarn_getExpanders(&stranger, &list), STATUS_INVALID_HANDLE);
    EXPECT_EQ(gProgressCalls, 0);
}

// Null is not treated everywhere like an unknown handle. quarn_downloadRamdebug answers
// STATUS_INVALID_ARGUMENT here but STATUS_INVALID_HANDLE for the stranger above, and the XML
// conversions also call null a bad argument.
TEST_F(QuarnOps, MissingHandles) {
    ScopedTestLog log;
    EXPECT_EQ(quarn_resetExpander(nullptr, 1), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_setSmartCli(nullptr), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_setXip(nullptr, &gByte, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_downloadRamdebug(nullptr, "/dev/ttyS0", 0, nullptr, 0), STATUS_INVALID_ARGUMENT);
    ::testing::internal::CaptureStdout();
    // Both conversions run under one capture and their output is compared as one string, so the
    // order of these two calls matters. They print to stdout in addition to writing the log.
    EXPECT_EQ(quarn_bin2xml(nullptr, "t.xml", "o.xml", nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_xml2bin(nullptr, "m.xml", nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "quarn_bin2xml: invalid handle\nquarn_xml2bin: invalid handle\n");
    EXPECT_TRUE(log.has("ERROR : quarn::quarn_resetExpander : Handle is NULL **** FAILED ****\n"));
    EXPECT_TRUE(log.has("ERROR : quarn::quarn_xml2bin : Handle is NULL **** FAILED ****\n"));
    EXPECT_TRUE(hal().calls.empty());
}

TEST_F(QuarnOps, EmptySlots) {
    ScopedTestLog log;
    // Slots are emptied in the live instance, so the handle is still found and only the missing
    // function can cause the refusal. The slots used for closing are left alone because TearDown
    // needs them.
    handle_->quarn_hal_getPhys = nullptr;
    handle_->quarn_hal_getRegionVersion = nullptr;
    handle_->quarn_hal_fwExpanderValidation = nullptr;
    handle_->quarn_hal_uploadRegion = nullptr;
    PhyRecord* phys = nullptr;
    EXPECT_EQ(quarn_getPhys(handle_, &phys), STATUS_NOT_APPLICABLE);
    // This operation reports an empty slot as STATUS_INVALID_HANDLE, where the others here give
    // STATUS_NOT_APPLICABLE.
    EXPECT_EQ(quarn_getRegionVersion(handle_, &gRegion, gVersion), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_fwExpanderValidation(handle_, nullptr), STATUS_NOT_APPLICABLE);
    uint8_t buffer[4];
    // The flash read has no slot of its own and goes through quarn_hal_uploadRegion, which was
    // emptied above.
    EXPECT_EQ(quarn_readFlashRegionData(handle_, &gRegion, 0, 4, buffer), STATUS_NOT_APPLICABLE);
    EXPECT_TRUE(log.has("ERROR : quarn::quarn_getPhys : quarn_hal_getPhys is not Mapped **** FAILED ****\n"));
}

// Even a good handle gives a failure, but an unknown one gives STATUS_INVALID_HANDLE, so the
// handle is still checked.
TEST_F(QuarnOps, TestRegionAlwaysFails) { EXPECT_EQ(quarn_testRegion(handle_), STATUS_FAILURE); }

TEST_F(QuarnOps, RegionVersionNeedsItsOutput) {
    ScopedTestLog log;
    EXPECT_EQ(quarn_getRegionVersion(handle_, &gRegion, nullptr), STATUS_FAILURE);
    EXPECT_TRUE(log.has("Invalid Quarn Version **** FAILED ****\n"));
    EXPECT_EQ(quarn_getRegionVersion(handle_, &gRegion, gVersion), STATUS_SUCCESS);
    EXPECT_STREQ(gVersion, "1.2.3.4");
}

TEST_F(QuarnOps, ReadFlashRegionDataShowsProgressAroundTheRead) {
    uint8_t buffer[6] = {};
    EXPECT_EQ(quarn_readFlashRegionData(handle_, &gRegion, 0x40, 6, buffer), STATUS_SUCCESS);
    // The count is cumulative in this test: 2 after this read, 4 after the failed one, and still 4
    // after the quiet one.
    EXPECT_EQ(gProgressCalls, 2);
    EXPECT_EQ(hal().lastValues, (std::vector<uint64_t>{0x40, 6, 0}));  // no file
    // The fake fills byte i with the low byte of offset + i, so offset 0x40 gives 0x40 first and
    // 0x45 at index 5.
    EXPECT_EQ(buffer[0], 0x40);
    EXPECT_EQ(buffer[5], 0x45);

    // A failed read still closes its progress, and is reported.
    ScopedTestLog log;
    hal().slotResults["quarn_hal_uploadRegion"] = STATUS_READ_FAILED;
    EXPECT_EQ(quarn_readFlashRegionData(handle_, &gRegion, 0, 6, buffer), STATUS_READ_FAILED);
    EXPECT_EQ(gProgressCalls, 4);
    EXPECT_TRUE(log.has("ERROR : quarn::quarn_readFlashRegionData : quarn_hal_uploadRegion **** FAILED ****\n"));

    // This switch is in the shared variables and not in the instance. It silences the callback,
    // but the read itself must still succeed.
    gSharedVars.quietProgress = 1;
    // Without this the forced STATUS_READ_FAILED would also fail the reads that follow.
    hal().slotResults.clear();
    EXPECT_EQ(quarn_readFlashRegionData(handle_, &gRegion, 0, 6, buffer), STATUS_SUCCESS);
    EXPECT_EQ(gProgressCalls, 4);

    // Progress is switched on again so that the next read really meets the null callback.
    gSharedVars.quietProgress = 0;
    handle_->progressCallback = nullptr;
    EXPECT_EQ(quarn_readFlashRegionData(handle_, &gRegion, 0, 6, buffer), STATUS_SUCCESS);
    // Nowhere to read into.
    EXPECT_EQ(quarn_readFlashRegionData(handle_, &gRegion, 0, 6, nullptr), STATUS_INVALID_ARGUMENT);
}

TEST_F(QuarnOps, ReadManufacturingPage) {
    uint8_t buffer[8] = {};
    struct Case {
        QuarnInstance* handle;
        Region* region;
        uint32_t offset;
        uint32_t length;
        uint8_t* buffer;
    };
    {
        ScopedTestLog log;
        // Each row spoils exactly one argument and keeps the others good. Offset 0 and length 0
        // are refused here, whereas quarn_readFlashRegionData accepts offset 0.
        for (const Case& c : {Case{nullptr, &gRegion, 512, 4, buffer}, Case{handle_, nullptr, 512, 4, buffer},
                              Case{handle_, &gRegion, 0, 4, buffer}, Case{handle_, &gRegion, 512, 0, buffer},
                              Case{handle_, &gRegion, 512, 4, nullptr}}) {
            EXPECT_EQ(quarn_readManufacturingPage(c.handle, c.region, c.offset, c.length, c.buffer),
                      STATUS_INVALID_ARGUMENT);
        }
        EXPECT_TRUE(log.has("Invalid quarn_readManufacturingPage() function argument **** FAILED ****\n"));
    }
    // The arguments are refused before any slot is reached. The record was not cleared in this
    // test, so opening the instance must not add to it either.
    EXPECT_TRUE(hal().calls.empty());
    EXPECT_EQ(quarn_readManufacturingPage(handle_, &gRegion, 0x10200, 4, buffer), STATUS_SUCCESS);
    // By the same fill rule, offset 0x10200 has the low byte 0x00, and the next byte is 0x01.
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], 0x01);
    EXPECT_EQ(gProgressCalls, 0);
    hal().slotResults["quarn_hal_uploadRegion"] = STATUS_READ_FAILED;
    // The slot's STATUS_READ_FAILED becomes a plain STATUS_FAILURE here, while the flash read
    // passes the slot's status on unchanged.
    EXPECT_EQ(quarn_readManufacturingPage(handle_, &gRegion, 0x10200, 4, buffer), STATUS_FAILURE);
}

TEST_F(QuarnOps, XmlConversionsRecordTheirInstance) {
    gPtrQuarnHandleXml = nullptr;
    EXPECT_EQ(quarn_xml2bin(handle_, "mfg.xml", nullptr), STATUS_SUCCESS);
    EXPECT_EQ(gPtrQuarnHandleXml, handle_);
    // Cleared again so that the second check can only pass through the write made by
    // quarn_bin2xml.
    gPtrQuarnHandleXml = nullptr;
    EXPECT_EQ(quarn_bin2xml(handle_, "t.xml", "o.xml", nullptr), STATUS_SUCCESS);
    EXPECT_EQ(gPtrQuarnHandleXml, handle_);
}

TEST_F(QuarnOps, GetExpandersAsksTheInterface) {
    ExpanderDescriptor* list = nullptr;
    // The families are set after the instance was opened, so the list must come from a fresh query
    // and not from anything kept at opening.
    gFake.libs[FAKE_SAS].families = {FAMILY_SKIV, FAMILY_VANTOR};
    gFake.libs[FAKE_SAS].calls.clear();
    ASSERT_EQ(quarn_getExpanders(handle_, &list), STATUS_SUCCESS);
    EXPECT_EQ(gFake.libs[FAKE_SAS].lastHandle, handle_->ialHandle);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->familyCode, FAMILY_SKIV);
    // The caller owns the returned list and has to release it.
    quarn_freeExpanderList(list);

    ScopedTestLog log;
    gFake.libs[FAKE_SAS].getExpandersStatus = STATUS_READ_FAILED;
    // Set to null so that the release below cannot get the list that was already freed.
    list = nullptr;
    EXPECT_EQ(quarn_getExpanders(handle_, &list), STATUS_READ_FAILED);
    quarn_freeExpanderList(list);
    // The text is matched exactly, including the two spaces before the slot's name.
    EXPECT_TRUE(log.has("ERROR : quarn::quarn_getExpanders :  quarn_ial_getExpanders **** FAILED ****\n"));
}

}  // namespace
