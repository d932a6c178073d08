// A stand-in expander for the front end's in-process tests: the seven
// built-in library names answer with one fake interface library and one fake
// chip library, so quarn_open, quarn_getRegions and the flash and page reads
// run through the real library core.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quarn/quarnTypes.h"

struct FakeExpander {
    QuarnStatus openStatus = STATUS_SUCCESS;       // what the chip library's open answers
    bool reportsExpander = true;                   // the interface library hands out a descriptor
    uint32_t familyCode = FAMILY_VANTOR;
    char typeName[TYPE_NAME_LEN] = "Sorvan1";
    std::vector<Region> regions;                   // the list quarn_getRegions hands out
    QuarnStatus getRegionsStatus = STATUS_SUCCESS;
    std::vector<uint8_t> flashRegion;              // what a read of any flash region returns
    std::map<uint16_t, std::vector<uint8_t>> cliPages;  // smart CLI page reads: bytes from the length field on
    int uploads = 0;
    std::vector<uint32_t> uploadLengths;           // the length of every upload asked for
    int failUploadsAfter = -1;                     // uploads past this many fail (-1: none fail)
    bool interfaceAnswersNothing = false;          // the interface library maps no slot at all
    std::string missingInterfaceSlot;              // a slot the interface library does not answer
    QuarnStatus resetStatus = STATUS_SUCCESS;     // what an expander reset answers
    std::vector<uint8_t> resetTypes;               // the reset types asked for
};

extern FakeExpander gFakeExpander;

// A region list in the chip libraries' order: memory, whole flash, flash
// regions 0 to lastIndex, then `designated` firmware-designated regions.
std::vector<Region> fakeRegionList(int lastIndex, int designated);
