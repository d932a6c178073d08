// The run: the record every executor shares (library handle, the lists the
// run collects, log settings), opening the interface, region lookups,
// operator confirmations, status display and the release of it all.
#pragma once

#include <cstdint>

#include "quarn/quarn.h"

struct RunRecord {
    QuarnInstance* handle;
    uint32_t interfaceType;  // given to quarn_open
    InterfaceArg interfaceArg;
    Region* regionList;
    ExpanderDescriptor* expanderList;
    DeviceRecord* deviceList;
    PhyRecord* phyList;
    PortRecord* portList;
    RouteEntry* routeList;
    LogSettings logSettings;
    uint8_t showProgress;  // 1 while a long transfer shows progress dots
};

extern RunRecord gInstance;
// Set once a failed status has been shown, so that it is not shown twice.
extern uint8_t gDisplayStatusFlag;

// Page IDs the front end reads.
inline constexpr uint16_t PAGE_IDENTITY = 0xFF01;
inline constexpr uint16_t PAGE_IDENTITY_OSTREL = 0xFF02;
inline constexpr uint16_t PAGE_ENCLOSURE_ID = 0xFE01;
inline constexpr uint16_t PAGE_ENCLOSURE_ID_ALT = 0xFE02;

// The run's start values: no handle, no lists, the default log settings
// ("morlet.log"), the shared block reset, nothing shown yet.
void resetRun();

// Opens the interface, reads the region list, counts the flash-table
// regions and names the expander. Returns 0, 26 or 32 when the run can go
// on, 56 or 57 for the debug-serial special cases, else a failure.
QuarnStatus init();

// The region class for a region word and optional number typed on the
// command line; 13 for an unknown word or a bad number.
uint32_t getRegion(uint32_t verbIndex, const char* word, const char* numberText);

// The first region of the run's list of that class (and, for class 2, that
// index), or nullptr after the messages a failed lookup shows.
Region* findRegion(uint32_t regionClass, uint32_t regionIndex);

// Forgets the failed region lookups counted so far (a new run starts).
void resetRegionLookups();

// Reads one manufacturing page and applies it to the first expander
// descriptor: the identity page names it, the enclosure pages set its
// enclosure logical identifier. Returns 0 or a failure.
QuarnStatus readMfgInfo(uint32_t regionClass, uint32_t regionIndex, uint16_t pageId);

// Asks the operator; returns 0 to go on or 4135 when the answer is no. A
// closed or ended standard input is a no.
QuarnStatus getConfirmation(const char* prompt, const char* abortMessage, uint8_t ask);

// Prints an empty line and the message of a status code (if it has one).
void displayQuarnStatus(QuarnStatus code);

// The progress callback given to quarn_open: one dot per step.
void quarn_messageHandler(int event, int value);

// Reads a hexadecimal argument (at most 8 digits, optional 0x / 0X).
// Returns 0 and the value, or 1.
uint32_t hexStrToU32(const char* text, uint32_t* value);

// Releases the run's lists.
void cleanBrisel();

// quarn_resetExpander with entry and exit records; a failure is shown.
QuarnStatus resetExpander(uint8_t type);

// The reset that -r (chip) or -w (watchdog) asks for after a command, with
// its messages. Returns the reset's status.
QuarnStatus resetAfterCommand();
