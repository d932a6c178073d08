// The library's one-time set-up is final: when a built-in library cannot be
// registered, every quarn_open of the process refuses with 7. This runs in its
// own executable because a run's set-up cannot be undone; the test returns
// the library to its unset state before and after, so it can be repeated.
#include <gtest/gtest.h>

#include "fakeLibs.h"
#include "quarn/lib.h"
#include "quarn/quarn.h"
#include "quarn/quarnInternal.h"
#include "testLog.h"

namespace {

QuarnSymbol impostor(const char*) { return nullptr; }

struct LibraryUnset {
    LibraryUnset() { EXPECT_TRUE(quarn_resetLibrary()); }
    ~LibraryUnset() { EXPECT_TRUE(quarn_resetLibrary()); }
};

TEST(QuarnSetupFailure, FailedRegistrationRefusesEveryOpen) {
    const LibraryUnset unset;
    fakeReset();
    // Taking the in-band library's name first makes its registration fail.
    ASSERT_EQ(libRegisterSll("IAL-SAS", impostor), LIB_OK);
    ScopedTestLog log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QuarnInstance* handle = reinterpret_cast<QuarnInstance*>(0x1);
        ExpanderDescriptor* expanders = nullptr;
        InterfaceArg arg{};
        arg.text = "/dev/ttyS0";
        EXPECT_EQ(quarn_open(INTERFACE_SERIAL, arg, &handle, nullptr, &expanders), STATUS_NOT_INITIALIZED);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(expanders, nullptr);
    }
    // The other six were still registered, and nothing was opened.
    LibEntry* entry = nullptr;
    EXPECT_EQ(findLibEntry(0, "HAL-Vantor", nullptr, &entry), LIB_OK);
    EXPECT_EQ(gFake.libs[FAKE_COM].openCalls, 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR : quarn::quarn_open : Registering IAL-SAS library **** FAILED ****\n"), std::string::npos);
    EXPECT_EQ(text.find("Registering IAL-COM"), std::string::npos);
    // Registered once, refused three times.
    size_t refusals = 0;
    for (size_t at = text.find("Quarn library initialization **** FAILED ****"); at != std::string::npos;
         at = text.find("Quarn library initialization **** FAILED ****", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 3u);
}

}  // namespace
