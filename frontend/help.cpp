// Banner and help text. Each help block is a list of output lines; a topic
// of the table names one block.
#include "help.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "messages.h"

namespace {

using Lines = std::initializer_list<const char*>;

// Prints the program banner and the usage text. A topic name is looked up in a table that maps it
// to a block, and one switch turns the block into output, either by printing short lines in place
// or by calling the function that holds a longer command text. Without a topic the same switch is
// run over fixed lists of blocks, with the notes placed between options, interfaces and commands.
// Nothing is kept between calls, so the order of the output rests entirely on the order of those
// lists.
constexpr const char* kVersion = "19.1.0.0";
constexpr const char* kStars =
    "********************************************************************************";

// Each entry is passed as an argument to a fixed format, so a percent sign in a help line is
// printed as it stands. The newline is added here; an entry needs its own only to break a line in
// the middle. The list is used only during the call, which is as long as the braced lists of the
// callers live.
void printLines(Lines lines) {
    for (const char* line : lines) printText("%s\n", line);
}

// One value per piece of usage text. A new value needs a case in printBlock, a row in
// helpOptionsList to be reachable by name, and a place in one of the lists in help() to appear in
// the complete usage; no step follows from another.
enum class Block {
    Help, Log, Quiet, Xml, Yes, Force, NoVerify, ResetChip, WdReset, Decode,
    Inband, Ether, Cli, Usb, Serial,
    Down, Erase, Get, Reset, Set, Up,
};

// Topic number = position; short and long names of one option share a block.
struct Topic {
    // Compared whole and without leading dashes, so r is found but -r is not.
    const char* name;
    Block block;
};
// The array size must equal the number of rows. Extra rows do not compile, but missing ones would
// be filled with null names, and the strcmp in help() would then read a null pointer while
// searching for an unknown topic. Names should stay unique because the search stops at the first
// match. Short names are matched exactly, so s selects the serial interface and never the set
// command.
constexpr std::array<Topic, 36> helpOptionsList = {{
    {"h", Block::Help},          {"help", Block::Help},
    {"l", Block::Log},           {"log", Block::Log},
    {"q", Block::Quiet},         {"quiet", Block::Quiet},
    {"x", Block::Xml},           {"xml", Block::Xml},
    {"y", Block::Yes},           {"yes", Block::Yes},
    {"f", Block::Force},         {"force", Block::Force},
    {"n", Block::NoVerify},      {"noverify", Block::NoVerify},
    {"r", Block::ResetChip},     {"resetchip", Block::ResetChip},
    {"w", Block::WdReset},       {"wdreset", Block::WdReset},
    {"d", Block::Decode},        {"decode", Block::Decode},
    {"i", Block::Inband},        {"inband", Block::Inband},
    {"e", Block::Ether},         {"ether", Block::Ether},
    {"c", Block::Cli},           {"cli", Block::Cli},
    {"u", Block::Usb},           {"usb", Block::Usb},
    {"s", Block::Serial},        {"serial", Block::Serial},
    {"down", Block::Down},       {"erase", Block::Erase},
    {"get", Block::Get},         {"reset", Block::Reset},
    {"set", Block::Set},         {"up", Block::Up},
}};

// Printed only in the complete usage, after the last option block; a request for a single option
// leaves it out. The empty first entry separates it from the text above. The trailing blanks are
// part of the strings and reach the output.
void printOptionsNote() {
    printLines({
        "",
        "    NOTE:",
        "\tCommand line options are case sensitive. e.g. -r will work but -R will throw error message.        ",
        "\t- <ShortOption>, -- <ShortOption> and -- <LongOption> are treated same by quarn command line parser.",
        "\tAll the above 3 options will work in similar manner.                                               ",
        "\t- <LongOption> shall not work and error message will be reported to user.                          ",
        "\te.g. -r, --r and --resetchip will work as mentioned above but -resetchip will throw error message.  ",
    });
}

// Repeats the rules of the options note with interface examples, because the two notes stand after
// different sections of the complete usage. A change to the parsing rules has to be made in both
// texts.
void printInterfaceNote() {
    printLines({
        "",
        "    NOTE:",
        "\tCommand line options are case sensitive. e.g. -i will work but -I will throw error message.        ",
        "\t- <ShortOption>, -- <ShortOption> and -- <LongOption> are treated same by quarn command line parser.",
        "\tAll the above 3 options will work in similar manner.                                               ",
        "\t- <LongOption> shall not work and error message will be reported to user.                          ",
        "\te.g. -i, --i and --inband will work as mentioned above but -inband will throw error message.       ",
    });
}

// Command texts share one layout: heading, synopsis, then one tab for each command form and a tab
// with four blanks for its explanation. A new subcommand has to be added to the synopsis and as a
// form of its own. This text also quotes a status number for an image that does not read back;
// readBackAndCompare returns STATUS_WRITE_FAILED for differing bytes and the read's own status for
// a failed read, so text and code have to change together.
void printDown() {
    printLines({
        "COMMAND:    ",
        "    down <flash | fw | mfg | ram> <file name>",
        "\tdown flash <file name>",
        "\t    Writes the file into the flash from its beginning, regardless of",
        "\t    the region boundaries.",
        "\t    NOTE: This command is supported only on the debug serial interface.",
        "\tdown fw <file name> [region]",
        "\t    Writes a firmware image into a flash region. The region is a decimal",
        "\t    number (0 to n); without it the region designated for firmware",
        "\t    updates is written.",
        "\t    NOTE: Region is optional only for Smart CLI, USB, Ethernet and Inband interface.",
        "\tdown mfg <file name> [region]",
        "\t    Writes a manufacturing image into a flash region; without region the",
        "\t    region designated for manufacturing updates is written. With an XML",
        "\t    file the same file is named twice:",
        "\t    Trivane -x <mfg.xml> <interface> down mfg <mfg.xml> 3",
        "\t    NOTE: mfg download using XML file is not suported in uEFI.",
        "\t    NOTE: Region is not optional only for Serial interface.",
        "\t    NOTE: fw, mfg, flash and rmboot images are checked before writing (a failed",
        "\t    check stops the command unless -f is given) and read back and compared",
        "\t    afterwards. An image that does not read back ends the command with",
        "\t    status 24 (the bytes differ) or the status of the failed read; -n skips",
        "\t    both checks and says so.",
        "\tdown ram <file name>",
        "\t    Writes a ramdebug image into the expander's RAM from its beginning.",
        "\t    NOTE: This command is supported only on the debug serial interface.",
        "\t    NOTE: This command will not perform any Pre-download validation.",
        "",
        "\te.g. Trivane -s com1 down fw plevofw.fw 0",
        "",
    });
}

// The default region differs by form: backup firmware for fw, the active region for mfg and log,
// and none for cfg, whose region must be given. Keep each form's own wording when editing, since a
// shared sentence would be wrong for some of them.
void printErase() {
    printLines({
        "COMMAND:    ",
        "    erase <cfg | flash | fw | mfg | log>",
        "\terase cfg [region]",
        "\t    Erases a configuration region; the region must be given.",
        "\terase flash ",
        "\t    Erases the whole flash.",
        "\terase fw [region]",
        "\t    Erases a firmware region; without region the backup firmware region.",
        "\t    NOTE: Region is optional only for Ethernet and Inband interface.",
        "\terase mfg [region]",
        "\t    Erases a manufacturing region; without region the active",
        "\t    manufacturing region.",
        "\t    NOTE: Region is optional only for Ethernet and Inband interface.",
        "\terase log [region]",
        "\t    Erases a log region; without region the active log region.",
        "\t    NOTE: Region is optional only for Ethernet and Inband interface.",
        "",
        "\te.g. Trivane -s com1 erase fw 0",
        "",
    });
}

// The synopsis entry holds a newline and a tab of its own, so this single list entry fills two
// output lines. The zgrp and zperm forms describe getZoneGroup and getZonePermissions: leaving out
// the number passes no value, which those functions take as a request for all phys or all groups.
// A change of that default belongs in both places.
void printGet() {
    printLines({
        "COMMAND:    ",
        "    get <attach | avail | exp | log | mem | phy | port | reg | region | trace \n\t| ver | zgrp | zperm>",
        "\tget attach",
        "\t    Shows a table of the devices attached directly to the expander.",
        "\tget avail",
        "\t    Lists the expanders reachable through the interface.",
        "\t    NOTE: This feature shows the IP address of the immediate expander",
        "\t          only on the active firmware assisted interfaces.",
        "\tget exp",
        "\t    Shows the expander's properties: version, product, platform and",
        "\t    other attributes.",
        "\t    NOTE: This feature shows the IP address of the immediate expander",
        "\t          only on the active firmware assisted interfaces.",
        "\tget log ",
        "\t    Shows the expander's log. With -d <file> a saved log file is decoded.",
        "\t    On a firmware interface, without argument the log is read and",
        "\t    decoded here; with the argument d the firmware's own decoded text is",
        "\t    shown. Any other argument is an error.",
        "\tget mem <address> [dwords] ",
        "\t    Shows memory as 32-bit little-endian words; one word by default.",
        "\tget phy [id] ",
        "\t    Shows one phy in detail, or a table of all phys.",
        "\tget port [id] ",
        "\t    Shows one port in detail, or a table of all ports.",
        "\tget reg <address> [dwords]",
        "\t    Shows register space, as get mem.",
        "\tget region",
        "\t    Shows the flash regions of the flash header with base address and size.",
        "\tget trace",
        "\t    Reads and decodes the trace.",
        "\tget ver [region] ",
        "\t    Shows the version of the image in a region; without region the",
        "\t    active firmware region.",
        "\t    NOTE: Region is optional only for Smart CLI, USB, Ethernet and Inband interface.",
        "\tget zgrp [id] ",
        "\t    Shows the zone group of one phy or of all phys.",
        "\tget zperm [group] ",
        "\t    Shows the permissions of one zone group or of all.",
        "",
        "\te.g. Trivane -s com1 get ver 0",
        "",
    });
}

// The phy id is described as optional in general but mandatory for Inband, so the exception has to
// stay next to the form it limits.
void printReset() {
    printLines({
        "COMMAND:    ",
        "    reset <exp | phy>",
        "\treset exp",
        "\t    Resets the expander.",
        "\treset phy [id].",
        "\t    Resets one phy, or all phys.",
        "\t    NOTE: For Inband interface phy id is mandatory.",
        "",
        "\te.g. Trivane -s com1 reset exp",
        "",
    });
}

// The closing example passes two dwords: 0xFFFFFF10 is meant for address 0x4400 and 0xFFFFABCD for
// the word after it. mem and reg share one form here because their arguments are the same.
void printSet() {
    printLines({
        "COMMAND:    ",
        "    set <smartcli | mem | reg>",
        "\tset smartcli",
        "\t    Switches the debug serial console to the smart serial console.",
        "\t    NOTE: This command is supported only on the debug serial interface.",
        "\t    NOTE: The expander must be reset before executing this command.",
        "\t    NOTE: Any kind of reset operation is not allowed with this command.",
        "\tset <mem | reg> <address> <dword> [dword]",
        "\t    Writes one or more 32-bit words from the address on.",
        "",
        "\te.g. Trivane -s com1 set mem 0x4400 0xFFFFFF10 0xFFFFABCD",
        "",
    });
}

// The mem and reg forms take an address and a count of dwords, not of bytes, and save text,
// whereas log is saved in binary form. The reg entry refers back to up mem for its format, so it
// has to stay after that entry.
void printUp() {
    printLines({
        "COMMAND:    ",
        "    up <cfg | flash | fw | log | mem | mfg | reg> <file name>",
        "\tup cfg <file> [region] ",
        "\t    Saves a configuration region into the file; the region must be given.",
        "\tup flash <file>",
        "\t    Saves the whole flash from its beginning to its end.",
        "\t    NOTE: This command is supported only on the debug serial interface.",
        "\tup fw <file> [region] ",
        "\t    Saves a firmware region into the file; the file is created if absent.",
        "\t    e.g. Trivane -s com1 up fw up_fw_loader.fw 0",
        "\t    NOTE: Region is optional only for Smart CLI, USB, Ethernet and Inband interface.",
        "\tup log <file> [region]",
        "\t    Saves a log region into the file in binary form.",
        "\tup mem <file> <address> <dwords>",
        "\t    Saves memory words into the file as hexadecimal 32-bit little-endian text.",
        "\t    NOTE: Pre-upload validation does not occur for this command.",
        "\tup mfg <file> [region]",
        "\t    Saves a manufacturing region into the file. With an XML template:",
        "\t    Trivane -x <template.xml> <interface> up mfg <mfg.xml> 3",
        "\t    NOTE: up mfg with -x option is not supported in uEFI.",
        "\t    NOTE: Region is not optional only for Serial interface.",
        "\tup reg <file> <address> <dwords>",
        "\t    Saves register words into the file, as up mem.",
        "\t    NOTE: Pre-upload validation does not occur for this command.",
        "",
    });
}

// Prints one block without any text around it; the caller supplies the syntax line, notes and
// blank lines. The switch has no default, so a compiler that warns about unhandled enumerators can
// point out a forgotten block, which would otherwise print nothing.
void printBlock(Block block) {
    switch (block) {
    case Block::Help:
        // The OPTIONS heading is part of this block and not of the complete usage. Help must
        // therefore come first in the option list of help(), and a request for another single
        // option shows no heading.
        printText("%s\n",
                  "OPTIONS:\n    -h, --help\n\tDisplays complete usage.\n"
                  "    -h <interface | command | option>, --help <interface | command | option>\n"
                  "\tDisplays usage of the very first INTERFACE , COMMAND or OPTION\n"
                  "\tencountered after -h, --h or --help option in the command line.\n"
                  "\tThe interface,  command or option should not be prefixed with '-'.");
        break;
    case Block::Log: printLines({"    -l <file>, --log <file>", "\tCreates a log ( <file> ) of internal operations."}); break;
    case Block::Quiet: printLines({"    -q, --quiet", "\tRuns in quiet mode minimizing output."}); break;
    case Block::Xml: printLines({"    -x <file>, --xml <file>", "\tSupports xml file option."}); break;
    case Block::Yes: printLines({"    -y, --yes", "\tSuppresses all user confirmation prompts."}); break;
    case Block::Force: printLines({"    -f, --force", "\tSuppresses all user warning & confirmation prompts."}); break;
    case Block::NoVerify: printLines({"    -n, --noverify", "\tSuppresses all validations (Pre & Post)."}); break;
    case Block::ResetChip: printLines({"    -r, --resetchip", "\tHard reset the Expander."}); break;
    case Block::WdReset: printLines({"    -w, --wdreset", "\tWatchdog reset of the Expander."}); break;
    case Block::Decode:
        // Adjacent literals join into one string, so line breaks inside the block are written out
        // and only the last comes from the format.
        printText("%s\n",
                  "    -d <filename>, --decode <filename>\n\tPerforms the basic decoding of each valid log entry\n"
                  "\tfrom the log data of the file and displays the decoded\n\tlog on the screen.\n"
                  "\tNOTE: This option is supported only with the get log command.");
        break;
    case Block::Inband:
        // Carries the INTERFACE heading, so Inband has to lead the interface list in help(). The
        // command blocks differ: each prints a COMMAND heading of its own.
        printText("%s\n",
                  "INTERFACE:\n    -i <sas addr>, --inband <sas addr>\tNOTE: sas addr is only optional for 'get avail' command.");
        break;
    case Block::Ether: printLines({"    -e <ip address>, --ether <ip address>"}); break;
    case Block::Cli: printLines({"    -c <port>,     --cli <port>"}); break;
    case Block::Usb: printLines({"    -u <port>,     --usb <port>"}); break;
    case Block::Serial:
        printLines({"    -s <port>,     --serial <port>  NOTE: A region must be specified for the commands that involve region id."});
        break;
    case Block::Down: printDown(); break;
    case Block::Erase: printErase(); break;
    case Block::Get: printGet(); break;
    case Block::Reset: printReset(); break;
    case Block::Set: printSet(); break;
    case Block::Up: printUp(); break;
    }
}

}  // namespace

// Not called by help(), so the usage text appears without a banner unless the caller prints one
// first.
void printBanner() {
    printText("\n");
    printText("%s\n", kStars);
    printText("    Trivane\n");
    printText("\n");
    printText("    Expander Diagnostics Utility\n");
    printText("\n");
    printText("    Version: %s\n\n", kVersion);
    printText("    Distributed under the terms of its licence; see the accompanying documentation.\n");
    printText("%s\n", kStars);
    printText("\n");
}

// The topic is settled before anything is printed, so an unknown one yields only the two messages
// and no syntax line. For example, topic get finds its row, prints the syntax line and the get
// block, and ends with STATUS_HELP_TOPIC_SHOWN, which lets a caller tell it from the complete
// usage.
QuarnStatus help(const char* topic) {
    const Topic* chosen = nullptr;
    // A null topic skips the search and leaves chosen null, which later means the complete usage.
    // An empty string is searched for like any other name, matches no row and is rejected.
    if (topic != nullptr) {
        for (const Topic& t : helpOptionsList) {
            // strcmp makes the match exact and case sensitive: Get and ge are both unknown topics.
            if (std::strcmp(t.name, topic) == 0) {
                chosen = &t;
                break;
            }
        }
        // Inside this branch a null chosen can only mean that the search failed, not that no topic
        // was given.
        if (chosen == nullptr) {
            messageLog(MORLET_MODULE, LOG_ERROR, 0, "main", DEST_SCREEN_ALWAYS,
                       "%s is not a valid option for help!!\n", topic);
            messageLog(MORLET_MODULE, LOG_WARN, 0, "main", DEST_SCREEN_ALWAYS, "Try -h for all valid options\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
    }
    printText("SYNTAX:\n    Trivane OPTIONS INTERFACE COMMAND\n");
    // Returning here keeps the notes and the other blocks out of single-topic help.
    if (chosen != nullptr) {
        printBlock(chosen->block);
        return STATUS_HELP_TOPIC_SHOWN;
    }
    // Each block is listed once although most options have two names in the table; looping over
    // the table would print those blocks twice.
    for (Block b : {Block::Help, Block::Log, Block::Quiet, Block::Xml, Block::Yes, Block::Force,
                    Block::NoVerify, Block::ResetChip, Block::WdReset, Block::Decode})
        printBlock(b);
    printOptionsNote();
    printText("\n");
    // Interfaces follow the options, in the order of the syntax line, with a printed blank line
    // between the sections.
    for (Block b : {Block::Inband, Block::Ether, Block::Cli, Block::Usb, Block::Serial}) printBlock(b);
    printInterfaceNote();
    printText("\n");
    // No separator is printed between commands; the empty entry that ends each command text
    // provides it.
    for (Block b : {Block::Down, Block::Erase, Block::Get, Block::Reset, Block::Set, Block::Up}) printBlock(b);
    return STATUS_SUCCESS;
}
