// The instance the XML engine logs through when it is given no owner: the
// XML conversions record it, and closing it leaves nothing that points to
// it, so a later XML operation cannot reach a released instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakeLibs.h"
#include "mfgxml/gen3Xml.h"
#include "quarn/quarn.h"

namespace {

// Functions the XML engine logged through the recorded instance.
std::vector<std::string> gRecorded;

void recordLog(const char* /*module*/, const char* function, uint32_t /*category*/, uint32_t /*level*/,
               uint32_t /*stamp*/, const char* /*format*/, ...) {
    gRecorded.emplace_back(function != nullptr ? function : "");
}

class XmlHandle : public ::testing::Test {
protected:
    void SetUp() override {
        fakeReset();
        quarn_resetSharedVars(gSharedVars);
        gRecorded.clear();
        gPtrQuarnHandleXml = nullptr;
    }
    void TearDown() override {
        for (QuarnInstance* h : open_) EXPECT_EQ(quarn_close(h), STATUS_SUCCESS);
        EXPECT_EQ(gFake.liveHandles, 0);
        EXPECT_EQ(gPtrQuarnHandleXml, nullptr) << "every instance is closed";
        gRecorded.clear();
    }
    QuarnInstance* openOne() {
        InterfaceArg arg{};
        arg.sas = {0x11223344, 0x50060000};
        QuarnInstance* h = nullptr;
        EXPECT_EQ(quarn_open(INTERFACE_INBAND, arg, &h, nullptr, nullptr), STATUS_SUCCESS);
        if (h != nullptr) {
            h->messageLog = recordLog;
            open_.push_back(h);
        }
        return h;
    }
    void close(QuarnInstance* h) {
        std::erase(open_, h);
        ASSERT_EQ(quarn_close(h), STATUS_SUCCESS);
    }
    // An XML engine operation without an owner; it logs as it looks for the
    // (absent) document.
    static void ownerlessConversion() {
        FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        EXPECT_NE(gen3_xml2bin(nullptr, "absent-document.xml", out), STATUS_SUCCESS);
        std::fclose(out);
    }

    std::vector<QuarnInstance*> open_;
};

TEST_F(XmlHandle, ClosingTheRecordedInstanceLeavesNothingToReach) {
    QuarnInstance* h = openOne();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(quarn_xml2bin(h, "mfg.xml", nullptr), STATUS_SUCCESS);
    ASSERT_EQ(gPtrQuarnHandleXml, h);
    // While the instance lives, the engine's records reach it.
    ownerlessConversion();
    EXPECT_FALSE(gRecorded.empty());

    close(h);
    EXPECT_EQ(gPtrQuarnHandleXml, nullptr);
    gRecorded.clear();
    ownerlessConversion();
    EXPECT_TRUE(gRecorded.empty()) << "a record reached the closed instance: " << gRecorded.front();
}

TEST_F(XmlHandle, ClosingAnotherInstanceKeepsTheRecordedOne) {
    QuarnInstance* first = openOne();
    QuarnInstance* second = openOne();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(quarn_bin2xml(first, "t.xml", "o.xml", nullptr), STATUS_SUCCESS);
    close(second);
    EXPECT_EQ(gPtrQuarnHandleXml, first);
    ownerlessConversion();
    EXPECT_FALSE(gRecorded.empty());

    // The later conversion records its own instance; closing it clears it.
    QuarnInstance* third = openOne();
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(quarn_xml2bin(third, "mfg.xml", nullptr), STATUS_SUCCESS);
    EXPECT_EQ(gPtrQuarnHandleXml, third);
    close(third);
    EXPECT_EQ(gPtrQuarnHandleXml, nullptr);
}

}  // namespace
