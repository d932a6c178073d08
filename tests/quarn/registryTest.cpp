// The library registry and the mapping of slots into an instance.
#include <gtest/gtest.h>

#include <string>

#include "fakeLibs.h"
#include "quarn/lib.h"
#include "quarn/quarnInternal.h"
#include "testLog.h"

namespace {

// Resolves no symbol. That is enough for the tests that register a library without querying it, as
// registration only needs a non-null function.
QuarnSymbol answerNothing(const char*) { return nullptr; }

// Registration happens once per process: the built-in seven first. Each
// test starts from an empty registry, so the names a test registers do not
// reach the next one, in any order and on any repetition.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        fakeReset();
        // The reset has to come before registerLibs: names left from an earlier registration would
        // be duplicates, and registerLibs would return 1 instead of 0.
        ASSERT_TRUE(quarn_resetLibrary());
        ASSERT_EQ(registerLibs(), 0);
    }
    void TearDown() override { EXPECT_TRUE(quarn_resetLibrary()); }
};

TEST_F(Registry, RegistrationArgumentsAndDuplicates) {
    EXPECT_EQ(libRegisterSll(nullptr, answerNothing), LIB_BAD_ARGUMENT);
    EXPECT_EQ(libRegisterSll("", answerNothing), LIB_BAD_ARGUMENT);
    EXPECT_EQ(libRegisterSll("X", nullptr), LIB_BAD_ARGUMENT);
    EXPECT_EQ(libRegisterDll("X", ""), LIB_BAD_ARGUMENT);
    EXPECT_EQ(libRegisterDll("", "libx.so"), LIB_BAD_ARGUMENT);
    // The name alone decides what a duplicate is. The function passed here is not the one the
    // built-in library registered with, and it is still refused.
    EXPECT_EQ(libRegisterSll("IAL-SAS", answerNothing), LIB_ALREADY_REGISTERED);

    // The registry keeps the order of registration.
    const char* expected[] = {"IAL-COM", "IAL-CLI", "IAL-TCP", "IAL-SAS", "HAL-Tolm", "HAL-Ostrel", "HAL-Vantor"};
    ASSERT_GE(ll_getCount(gLibs), 7);
    for (int i = 0; i < 7; ++i) {
        // List positions start at 1, so index 0 of the expected names is read from position 1.
        ASSERT_EQ(ll_moveTo(gLibs, i + 1), LL_OK);
        void* data = nullptr;
        // Starts at -1 so that the 0 checked below must have been written by ll_get.
        int32_t tag = -1;
        ASSERT_EQ(ll_get(gLibs, &data, &tag), LL_OK);
        EXPECT_STREQ(static_cast<LibEntry*>(data)->name, expected[i]);
        EXPECT_EQ(tag, 0);
    }
}

TEST_F(Registry, SecondRegistrationLogsEachFailure) {
    ScopedTestLog log;
    ASSERT_TRUE(log.ok());
    // The result is 1 however many registrations fail. The loop below shows that all seven were
    // tried and that the first failure did not stop the rest.
    EXPECT_EQ(registerLibs(), 1);
    // The chip libraries appear in the messages under other names than they are registered with:
    // "HAL-Tolm" is logged as "HAL-TOLM", and the last one, registered as "HAL-Vantor", as
    // "HAL-GEN3".
    for (const char* name : {"IAL-COM", "IAL-CLI", "IAL-TCP", "IAL-SAS", "HAL-TOLM", "HAL-OSTREL", "HAL-GEN3"}) {
        EXPECT_TRUE(log.has(std::string("ERROR : quarn::quarn_open : Registering ") + name +
                            " library **** FAILED ****\n"))
            << name;
    }
}

TEST_F(Registry, NamesAreCutAt31Characters) {
    const std::string longName = "A-LIBRARY-NAME-OF-FORTY-CHARACTERS-LONG!";
    ASSERT_EQ(longName.size(), 40u);
    ASSERT_EQ(libRegisterSll(longName.c_str(), answerNothing), LIB_OK);
    LibEntry* entry = nullptr;
    // The lookup gets all 40 characters and must still find the entry, whose stored name has only
    // 31.
    ASSERT_EQ(findLibEntry(0, longName.c_str(), nullptr, &entry), LIB_OK);
    EXPECT_EQ(std::string(entry->name), longName.substr(0, 31));
    // A different name with the same first 31 characters is the same library.
    EXPECT_EQ(libRegisterSll((longName.substr(0, 31) + "other").c_str(), answerNothing), LIB_ALREADY_REGISTERED);
}

TEST_F(Registry, FindOpenQueryClose) {
    LibEntry* entry = nullptr;
    // The first argument selects the key: 0 searches by name and 1 by entry address. The selected
    // key must not be null, and neither may the output pointer.
    EXPECT_EQ(findLibEntry(0, nullptr, nullptr, &entry), LIB_BAD_ARGUMENT);
    EXPECT_EQ(findLibEntry(1, nullptr, nullptr, &entry), LIB_BAD_ARGUMENT);
    EXPECT_EQ(findLibEntry(0, "IAL-SAS", nullptr, nullptr), LIB_BAD_ARGUMENT);
    EXPECT_EQ(findLibEntry(0, "ial-sas", nullptr, &entry), LIB_NOT_REGISTERED);  // exact comparison
    LibEntry stranger{};
    // The search by address only accepts an entry that is in the registry, whatever the object
    // holds.
    EXPECT_EQ(findLibEntry(1, nullptr, &stranger, &entry), LIB_NOT_REGISTERED);
    EXPECT_EQ(libOpen("IAL-NONE", &entry), LIB_NOT_REGISTERED);

    ASSERT_EQ(findLibEntry(0, "HAL-Ostrel", nullptr, &entry), LIB_OK);
    LibEntry* found = nullptr;
    EXPECT_EQ(findLibEntry(1, nullptr, entry, &found), LIB_OK);
    EXPECT_EQ(found, entry);

    // Registered but never opened.
    QuarnSymbol symbol = nullptr;
    EXPECT_EQ(entry->openCount, 0u);
    EXPECT_EQ(libQuerySym(entry, "quarn_hal_open", &symbol), LIB_NOT_OPEN);
    EXPECT_EQ(libClose(entry), LIB_NOT_OPEN);
    // An entry outside the registry is reported as not registered, although its open count is 0 as
    // well. That check therefore comes before the one for being open.
    EXPECT_EQ(libQuerySym(&stranger, "quarn_hal_open", &symbol), LIB_NOT_REGISTERED);

    LibEntry* opened = nullptr;
    ASSERT_EQ(libOpen("HAL-Ostrel", &opened), LIB_OK);
    // Opening again returns the same entry and only raises its count, here from 1 to 2, so each
    // open needs its own close.
    ASSERT_EQ(libOpen("HAL-Ostrel", &opened), LIB_OK);
    EXPECT_EQ(opened, entry);
    EXPECT_EQ(entry->openCount, 2u);
    EXPECT_EQ(libQuerySym(entry, "quarn_hal_open", &symbol), LIB_OK);
    // For a built-in library the symbol comes from the query function it was registered with.
    EXPECT_EQ(symbol, hal_ostrel_query_symbol("quarn_hal_open"));
    // Symbol names are compared with case, so one capital letter is enough to miss.
    EXPECT_EQ(libQuerySym(entry, "quarn_hal_Open", &symbol), LIB_NO_SYMBOL);
    // Makes the fake hide this symbol, to show that a name the library normally has is reported in
    // the same way when it is absent.
    gFake.libs[FAKE_OSTREL].missing.insert("quarn_hal_close");
    EXPECT_EQ(libQuerySym(entry, "quarn_hal_close", &symbol), LIB_NO_SYMBOL);
    EXPECT_EQ(libClose(entry), LIB_OK);
    EXPECT_EQ(libClose(entry), LIB_OK);
    // The two closes took the count from 2 to 0. A third is refused and leaves it at 0, so the
    // unsigned count does not wrap.
    EXPECT_EQ(libClose(entry), LIB_NOT_OPEN);
    EXPECT_EQ(entry->openCount, 0u);
}

TEST_F(Registry, DynamicLibraries) {
    // Registering does not load anything, so a path that does not exist is accepted and the
    // failure only shows in libOpen.
    ASSERT_EQ(libRegisterDll("DYN-MISSING", "/nonexistent/libnothing.so"), LIB_OK);
    LibEntry* entry = nullptr;
    // A failed load gives the same status as an unknown name. The entry stays registered all the
    // same, unopened and without a load handle, as the lookup below shows.
    EXPECT_EQ(libOpen("DYN-MISSING", &entry), LIB_NOT_REGISTERED);
    ASSERT_EQ(findLibEntry(0, "DYN-MISSING", nullptr, &entry), LIB_OK);
    EXPECT_EQ(entry->openCount, 0u);
    EXPECT_EQ(entry->loadHandle, nullptr);

    // The C maths library stands in for a loadable library: every system has it.
    ASSERT_EQ(libRegisterDll("DYN-M", "libm.so.6"), LIB_OK);
    EXPECT_EQ(libRegisterDll("DYN-M", "libm.so.6"), LIB_ALREADY_REGISTERED);
    ASSERT_EQ(libOpen("DYN-M", &entry), LIB_OK);
    ASSERT_NE(entry->loadHandle, nullptr);
    EXPECT_STREQ(entry->path, "libm.so.6");
    QuarnSymbol symbol = nullptr;
    EXPECT_EQ(libQuerySym(entry, "cos", &symbol), LIB_OK);
    EXPECT_NE(symbol, nullptr);
    // The library is loaded but does not export this name, which differs from LIB_NOT_OPEN after
    // the last close.
    EXPECT_EQ(libQuerySym(entry, "quarn_ial_open", &symbol), LIB_NO_SYMBOL);
    EXPECT_EQ(libClose(entry), LIB_OK);
    EXPECT_EQ(entry->loadHandle, nullptr);  // unloaded with its last close
    EXPECT_EQ(libQuerySym(entry, "cos", &symbol), LIB_NOT_OPEN);
}

// An instance with its interface library opened, as quarn_open has it before mapping.
struct Mapped {
    // Opens both libraries but maps nothing, since the tests call the mapping themselves. It uses
    // EXPECT because GoogleTest's fatal assertions cannot be used in a constructor.
    explicit Mapped(const char* ial, const char* hal, uint32_t type) {
        in.interfaceType = type;
        EXPECT_EQ(libOpen(ial, &in.ial), LIB_OK);
        EXPECT_EQ(libOpen(hal, &in.hal), LIB_OK);
    }
    // Gives back the two opens, so the counts balance even when an assertion leaves the test
    // early.
    ~Mapped() {
        libClose(in.ial);
        libClose(in.hal);
    }
    // Zeroed, so a slot that the mapping never filled reads as null. The checks for absent slots
    // depend on this.
    QuarnInstance in{};
};

TEST_F(Registry, IalMappingFollowsTheInterfaceType) {
    {
        // This block and the next open the same two libraries and differ only in the interface
        // type, so the type alone decides whether the ramdebug slot is mapped.
        Mapped m("IAL-COM", "HAL-Vantor", INTERFACE_SERIAL);
        ASSERT_EQ(mapIalVectors(&m.in), STATUS_SUCCESS);
        EXPECT_NE(m.in.quarn_ial_open, nullptr);
        EXPECT_NE(m.in.quarn_ial_eraseRegion, nullptr);
        EXPECT_EQ(m.in.quarn_ial_downloadRamdebug, nullptr);
    }
    {
        Mapped m("IAL-COM", "HAL-Vantor", INTERFACE_MONITOR);
        ASSERT_EQ(mapIalVectors(&m.in), STATUS_SUCCESS);
        EXPECT_NE(m.in.quarn_ial_downloadRamdebug, nullptr);
    }
    {
        // A missing slot stops the mapping there; what came before stays.
        gFake.libs[FAKE_SAS].missing.insert("quarn_ial_getExpanders");
        ScopedTestLog log;
        Mapped m("IAL-SAS", "HAL-Vantor", INTERFACE_INBAND);
        EXPECT_EQ(mapIalVectors(&m.in), STATUS_IAL_MAP_FAILED);
        // The checks follow the mapping order: the version slot comes before the missing one and
        // is filled, while downloadRegion comes after it and stays null.
        EXPECT_NE(m.in.quarn_ial_version, nullptr);
        EXPECT_EQ(m.in.quarn_ial_getExpanders, nullptr);
        EXPECT_EQ(m.in.quarn_ial_downloadRegion, nullptr);
        EXPECT_TRUE(log.has("ERROR : quarn::mapIalVectors : Querying quarn_ial_getExpanders symbol **** FAILED ****\n"));
    }
}

// The three flags say which optional slots must be mapped for this family and interface. They are
// checked in both directions, so a slot that should stay empty fails the test if it is filled.
struct HalMapCase {
    const char* name;
    uint32_t family;
    uint32_t type;
    bool xipAndSmartCli;
    bool ramdebug;
    bool bootRecord;
};

TEST_F(Registry, HalMappingFollowsFamilyAndInterface) {
    const HalMapCase cases[] = {
        {"Tolm", FAMILY_TOLM, INTERFACE_INBAND, false, false, true},
        {"Tolm over the monitor", FAMILY_TOLM, INTERFACE_MONITOR, false, false, true},
        {"Ostrel over the monitor", FAMILY_OSTREL, INTERFACE_MONITOR, true, false, false},
        {"Vantor in-band", FAMILY_VANTOR, INTERFACE_INBAND, true, false, false},
        {"Vantor over serial", FAMILY_VANTOR, INTERFACE_SERIAL, true, false, false},
        {"Vantor over the monitor", FAMILY_VANTOR, INTERFACE_MONITOR, true, true, false},
        {"Skiv over the monitor", FAMILY_SKIV, INTERFACE_MONITOR, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same two libraries, even for Tolm and Ostrel, so a difference in the
        // slots can only come from the family argument and the interface type. The ramdebug slot
        // needs both: Vantor has it over the monitor but not over serial, and Ostrel does not have
        // it even over the monitor.
        Mapped m("IAL-COM", "HAL-Vantor", c.type);
        ASSERT_EQ(mapHalVectors(&m.in, c.family), STATUS_SUCCESS);
        EXPECT_EQ(m.in.quarn_hal_setXip != nullptr, c.xipAndSmartCli);
        EXPECT_EQ(m.in.quarn_hal_setSmartCli != nullptr, c.xipAndSmartCli);
        EXPECT_EQ(m.in.quarn_hal_downloadRamdebug != nullptr, c.ramdebug);
        EXPECT_EQ(m.in.quarn_hal_bootRecordValidation != nullptr, c.bootRecord);
        EXPECT_NE(m.in.quarn_hal_open, nullptr);
        EXPECT_NE(m.in.quarn_hal_eraseRegion, nullptr);
        EXPECT_NE(m.in.quarn_hal_testPhy, nullptr);
    }
}

TEST_F(Registry, HalMappingFailsOnlyOnSlotsItAsksFor) {
    // A chip library without the boot-record check is fine for Gen3, not for Tolm.
    gFake.libs[FAKE_VANTOR].missing = {"quarn_hal_bootRecordValidation", "quarn_hal_downloadRamdebug"};
    {
        Mapped m("IAL-SAS", "HAL-Vantor", INTERFACE_INBAND);
        // Both missing slots go unnoticed: the boot-record check is asked for with Tolm only, and
        // ramdebug is not asked for in-band.
        EXPECT_EQ(mapHalVectors(&m.in, FAMILY_VANTOR), STATUS_SUCCESS);
    }
    {
        ScopedTestLog log;
        Mapped m("IAL-SAS", "HAL-Vantor", INTERFACE_INBAND);
        EXPECT_EQ(mapHalVectors(&m.in, FAMILY_TOLM), STATUS_HAL_MAP_FAILED);
        // testPhy is mapped before the missing slot and fwExpanderValidation after it, so the
        // first is filled and the second stays null.
        EXPECT_NE(m.in.quarn_hal_testPhy, nullptr);
        EXPECT_EQ(m.in.quarn_hal_fwExpanderValidation, nullptr);
        EXPECT_TRUE(log.has("ERROR : quarn::mapHalVectors : Querying quarn_hal_bootRecordValidation symbol **** FAILED ****\n"));
    }
    {
        Mapped m("IAL-COM", "HAL-Vantor", INTERFACE_MONITOR);
        // The same family that mapped in-band now fails, because the monitor interface makes it
        // ask for the missing ramdebug slot.
        EXPECT_EQ(mapHalVectors(&m.in, FAMILY_VANTOR), STATUS_HAL_MAP_FAILED);
    }
    // A library without setXip serves Tolm only.
    gFake.libs[FAKE_VANTOR].missing = {"quarn_hal_setXip"};
    {
        Mapped m("IAL-SAS", "HAL-Vantor", INTERFACE_INBAND);
        EXPECT_EQ(mapHalVectors(&m.in, FAMILY_TOLM), STATUS_SUCCESS);
        // This maps the same instance a second time, so slots filled for Tolm may still be set.
        // The returned status is what shows the failure, not the state of the slots.
        EXPECT_EQ(mapHalVectors(&m.in, FAMILY_OSTREL), STATUS_HAL_MAP_FAILED);
    }
}

}  // namespace
