// Command-line parsing: getopt_long for the options, a spelling check that
// refuses the forms getopt_long would otherwise accept, exactly one
// interface, then the command tables.
#include "clparser.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "help.h"
#include "messages.h"
#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"
#include "run.h"

// Turns the words of a command line into global settings, one selected interface and one matched
// row of the command tables. parseCommandLine runs getopt_long over all options first and records
// what they say in gClParser, gInstance and gSharedVars, while problems collect in a Parse object.
// Banner, help, log and interface argument follow in that order, and only then does findVerb look
// for the command among the words getopt_long has moved to the end. parseCommand finally matches
// the sub-command, checks its arguments and leaves pointers into argv in the table rows, so argv
// must outlive their use.
ClParser gClParser{};
char gCmdbuff[CMD_BUFF_LEN] = {};

// In the sub-command rows the two numbers after the name are the most and the fewest arguments
// parseCommand takes: "mem" needs at least 2, "smartcli" refuses any. The null and zero fields
// behind them are filled in during the parse.
CmdEntry subSetCmdList[3] = {
    {"mem", 225, 2, nullptr, 0, nullptr, 0, 0},
    {"reg", 225, 2, nullptr, 0, nullptr, 0, 0},
    {"smartcli", 0, 0, nullptr, 0, nullptr, 0, 0},
};
CmdEntry subDownCmdList[5] = {
    {"fw", 2, 1, nullptr, 0, nullptr, 0, 0},    {"mfg", 2, 1, nullptr, 0, nullptr, 0, 0},
    {"ram", 1, 1, nullptr, 0, nullptr, 0, 0},   {"flash", 1, 1, nullptr, 0, nullptr, 0, 0},
    {"rmboot", 1, 1, nullptr, 0, nullptr, 0, 0},
};
CmdEntry subEraseCmdList[6] = {
    {"flash", 0, 0, nullptr, 0, nullptr, 0, 0}, {"fw", 1, 0, nullptr, 0, nullptr, 0, 0},
    {"mfg", 1, 0, nullptr, 0, nullptr, 0, 0},   {"rmboot", 0, 0, nullptr, 0, nullptr, 0, 0},
    {"cfg", 1, 0, nullptr, 0, nullptr, 0, 0},   {"log", 1, 0, nullptr, 0, nullptr, 0, 0},
};
// Row order matters: parseCommand stores the position of the matched row in `selected` and
// compares it with GET_LOG, so a row inserted before "log" shifts that position and the constant
// has to follow.
CmdEntry subGetCmdList[13] = {
    {"avail", 0, 0, nullptr, 0, nullptr, 0, 0}, {"exp", 0, 0, nullptr, 0, nullptr, 0, 0},
    {"ver", 1, 0, nullptr, 0, nullptr, 0, 0},   {"mem", 2, 1, nullptr, 0, nullptr, 0, 0},
    {"reg", 2, 1, nullptr, 0, nullptr, 0, 0},   {"region", 0, 0, nullptr, 0, nullptr, 0, 0},
    {"attach", 0, 0, nullptr, 0, nullptr, 0, 0}, {"phy", 1, 0, nullptr, 0, nullptr, 0, 0},
    {"port", 1, 0, nullptr, 0, nullptr, 0, 0},  {"zgrp", 1, 0, nullptr, 0, nullptr, 0, 0},
    {"zperm", 1, 0, nullptr, 0, nullptr, 0, 0}, {"log", 1, 0, nullptr, 0, nullptr, 0, 0},
    {"trace", 0, 0, nullptr, 0, nullptr, 0, 0},
};
CmdEntry subResetCmdList[2] = {
    {"phy", 1, 0, nullptr, 0, nullptr, 0, 0},
    {"exp", 0, 0, nullptr, 0, nullptr, 0, 0},
};
CmdEntry subUpCmdList[8] = {
    {"cfg", 2, 1, nullptr, 0, nullptr, 0, 0},   {"flash", 1, 1, nullptr, 0, nullptr, 0, 0},
    {"log", 2, 1, nullptr, 0, nullptr, 0, 0},   {"mem", 3, 3, nullptr, 0, nullptr, 0, 0},
    {"reg", 3, 3, nullptr, 0, nullptr, 0, 0},   {"rmboot", 1, 1, nullptr, 0, nullptr, 0, 0},
    {"fw", 2, 1, nullptr, 0, nullptr, 0, 0},    {"mfg", 2, 1, nullptr, 0, nullptr, 0, 0},
};
// The rows are addressed by CMD_SET, CMD_ERASE and CMD_GET as well as by name, so their order is
// tied to those constants. The number after each sub-table is its row count and bounds the search
// in parseCommand; it must change with the size of the array.
CmdEntry cmdList[CMD_COUNT] = {
    {"set", 1, 1, nullptr, 0, subSetCmdList, 3, 0},
    {"down", 1, 1, nullptr, 0, subDownCmdList, 5, 0},
    {"erase", 1, 1, nullptr, 0, subEraseCmdList, 6, 0},
    {"get", 1, 1, nullptr, 0, subGetCmdList, 13, 0},
    {"reset", 1, 1, nullptr, 0, subResetCmdList, 2, 0},
    {"up", 1, 1, nullptr, 0, subUpCmdList, 8, 0},
};

namespace {

// The leading colon makes getopt_long return ':' instead of '?' when an argument is missing, which
// is what routes that case to missingArgument. The letter p is absent, so the parallel interface
// is reached through --p or --parallel but not through -p.
constexpr const char* kShortOptions = ":hqynfwrx:s:c:i:e:l:u:d:";

// The --X form works because getopt_long accepts unique abbreviations and each name here starts
// with a different letter, its own short one. A second name starting with, say, 's' would make --s
// ambiguous and so refused.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"log", required_argument, nullptr, 'l'},
    {"quiet", no_argument, nullptr, 'q'},
    {"xml", required_argument, nullptr, 'x'},
    {"yes", no_argument, nullptr, 'y'},
    {"force", no_argument, nullptr, 'f'},
    {"noverify", no_argument, nullptr, 'n'},
    {"resetchip", no_argument, nullptr, 'r'},
    {"wdreset", no_argument, nullptr, 'w'},
    {"parallel", required_argument, nullptr, 'p'},
    {"serial", required_argument, nullptr, 's'},
    {"cli", required_argument, nullptr, 'c'},
    {"inband", required_argument, nullptr, 'i'},
    {"ether", required_argument, nullptr, 'e'},
    {"usb", required_argument, nullptr, 'u'},
    {"decode", required_argument, nullptr, 'd'},
    {nullptr, 0, nullptr, 0},
};

// checkSpelling builds a std::string from the result, which must not be null, so a letter added to
// kShortOptions needs a row in kLongOptions too.
const char* longNameOf(int letter) {
    for (const option* o = kLongOptions; o->name != nullptr; ++o)
        if (o->val == letter) return o->name;
    return nullptr;
}

// Many is final: once two interfaces were seen, parseCommandLine fails whatever they were, even
// when both name the same one.
enum class InterfaceCount { None, One, Many };

// getopt_long also accepts "-cli" (as -c "li") and abbreviations such as
// "--inb". An option counts only when a word of the command line spells it
// in one of the accepted forms: -X (alone or with other letters, as in -qy),
// --X or --long.
enum class Spelling { Confirmed, Refused };
// Words are tried in order and the first that decides wins. For 'q', the word -qy confirms; for
// 'c', the word -cli refuses, although getopt_long took it as -c with "li". Double-dash words must
// match in full, so --cli=x is not an accepted spelling.
Spelling checkSpelling(int letter, const std::vector<std::string_view>& words) {
    const std::string longName = longNameOf(letter);
    const std::string singleLong = "-" + longName;
    const std::string doubleShort = std::string("--") + static_cast<char>(letter);
    const std::string doubleLong = "--" + longName;
    for (std::string_view w : words) {
        const bool singleDash = !w.empty() && w[0] == '-' && (w.size() < 2 || w[1] != '-');
        if (singleDash) {
            // This test has to come before the search for the letter, since "-cli" also contains
            // 'c' and would otherwise be confirmed.
            if (letter != 'p' && w == singleLong) return Spelling::Refused;
            if (w.find(static_cast<char>(letter)) != std::string_view::npos) return Spelling::Confirmed;
        } else if (w == doubleShort || w == doubleLong) {
            return Spelling::Confirmed;
        }
    }
    return Spelling::Refused;
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// An empty text has no character to object to and counts as decimal. A sign or a 0x prefix does
// not.
bool isDecimalText(const char* text) {
    for (const char* p = text; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// Expects characters already checked with isHexDigit and at most eight of them, as further digits
// would push the first ones out of the 32 bits. "1A" gives 1, then (1 << 4) | 10 = 26.
uint32_t hexValue(std::string_view digits) {
    uint32_t v = 0;
    for (char c : digits) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                   : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

// The in-band argument: "0x0000000000000000" (any case) is no SAS address;
// otherwise sixteen hex digits, with or without a 0x / 0X prefix.
bool parseSasAddress(const char* text, SasAddress& out) {
    // Cleared first, so a refused text leaves zeros rather than the address of an earlier parse.
    out = {0, 0};
    if (strcasecmp(text, NO_SAS_ADDRESS) == 0) return true;
    std::string_view digits(text);
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    if (digits.size() != 16) return false;
    for (char c : digits)
        if (!isHexDigit(c)) return false;
    // The sixteen digits are split into two 32-bit halves: 0x0123456789ABCDEF gives high
    // 0x01234567 and low 0x89ABCDEF.
    out.high = hexValue(digits.substr(0, 8));
    out.low = hexValue(digits.substr(8, 8));
    return true;
}

// An Ethernet argument that names a host becomes the dotted text of its
// first IPv4 address; a text that does not resolve is used as typed.
void resolveHost() {
    // Restricting the hints to one family and socket type keeps IPv6 results and repeats per
    // socket type out of the list.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(gClParser.interfaceArg, nullptr, &hints, &found) != 0) return;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
            quarn_copyText(gClParser.interfaceArg, text);
        break;
    }
    freeaddrinfo(found);
}

// The command-line echo for the log: every word and a blank, cut to fit.
void buildEcho(const std::vector<const char*>& original) {
    std::string echo;
    for (const char* w : original) {
        echo += w;
        echo += ' ';
        // Stops collecting once the buffer is certain to be full, so a very long command line does
        // not build a string that is then mostly cut away.
        if (echo.size() >= CMD_BUFF_LEN) break;
    }
    quarn_copyText(gCmdbuff, echo.c_str());
}

// The state of one parse. getopt_long reorders argv in place while it scans, so `original` and
// `words` are copies of the pointers in typed order, whereas word(), text() and wordIs() look at
// argv as it stands at the time of the call.
struct Parse {
    int argc;
    char** argv;
    std::vector<const char*> original;     // the words as typed, program name first
    std::vector<std::string_view> words;   // the words after the program name
    QuarnStatus result = STATUS_SUCCESS;
    InterfaceCount interfaces = InterfaceCount::None;
    const char* helpTopic = nullptr;

    // A refusal outranks everything: it overwrites a status set by fail(), and fail() does not
    // replace it. A log problem therefore cannot hide a syntax error, in whichever order the
    // options come.
    void refuse() { result = STATUS_FAILURE; }
    void fail(QuarnStatus r) {
        if (result != STATUS_FAILURE) result = r;
    }
    // Returns null outside 0 to argc - 1, which lets findVerb probe positions such as k - 1 and k
    // + 1 without checking them first.
    const char* word(int i) const { return (i >= 0 && i < argc) ? argv[i] : nullptr; }
    // A word for a message; "" when there is none.
    const char* text(int i) const {
        const char* w = word(i);
        return w != nullptr ? w : "";
    }
    bool wordIs(int i, const char* text) const {
        const char* w = word(i);
        return w != nullptr && std::strcmp(w, text) == 0;
    }
};

// Strictly less, because the terminating null needs a place as well: with a size of 8, seven
// characters fit.
bool fits(const char* text, size_t size) { return std::strlen(text) < size; }

void selectInterface(Parse& p, uint8_t type, const char* argument) {
    // The first interface keeps its settings and a second one only changes the count, so the
    // argument and the type in gClParser stay a matching pair.
    if (p.interfaces != InterfaceCount::None) {
        p.interfaces = InterfaceCount::Many;
        return;
    }
    p.interfaces = InterfaceCount::One;
    // A longer argument would be cut to a different device, file or host.
    const size_t limit = type == INTERFACE_ETHERNET ? HOST_TEXT_LEN : CL_TEXT_LEN;
    if (!fits(argument, limit)) {
        p.refuse();
        return;
    }
    gClParser.interfaceType = type;
    gInstance.interfaceType = type;
    quarn_copyText(gClParser.interfaceArg, argument);
    // An in-band argument that looks like an option or a command word means -i was given without
    // an address and swallowed the next word, as in "-i get avail". The no-address text marks this
    // for findVerb, which recovers the word.
    if (type == INTERFACE_INBAND && validateArgument(argument) != 0)
        quarn_copyText(gClParser.interfaceArg, NO_SAS_ADDRESS);
}

void applyOption(Parse& p, int letter) {
    switch (letter) {
    case 'h':
        gClParser.flags |= OPT_HELP;
        // During the scan optind is the index of the next word to be read, so in "-h down" the
        // topic is "down". The pointer goes to the word itself and stays good when argv is
        // reordered later.
        p.helpTopic = p.word(optind);
        break;
    case 'l':
        // One overlong word gives up the log but not the command: the scan continues, and
        // parseCommandLine later reports the failure and goes on without a log unless help was
        // asked for.
        for (const char* w : p.original) {
            if (std::strlen(w) > CL_WORD_MAX) {
                p.fail(STATUS_LOG_CREATION_FAILED);
                return;
            }
        }
        buildEcho(p.original);
        gClParser.flags |= OPT_LOG;
        quarn_copyText(gClParser.logFileName, optarg);
        quarn_copyText(gInstance.logSettings.fileName, optarg);
        gInstance.logSettings.truncate = 1;
        gInstance.logSettings.unitMask = 0xFFFFFFFF;
        gInstance.logSettings.levelMask = 0xFF;
        break;
    case 'q': gClParser.flags |= OPT_QUIET; break;
    case 'x':
        gClParser.flags |= OPT_XML;
        if (!fits(optarg, CL_TEXT_LEN)) {
            p.refuse();
            break;
        }
        // As with -i, a command word or an option in this place was swallowed by -x. BLANK_XML
        // records that, and findVerb then looks for the command one position earlier.
        quarn_copyText(gClParser.xmlFileName, validateArgument(optarg) ? BLANK_XML : optarg);
        break;
    case 'y': gClParser.flags |= OPT_YES; break;
    case 'f':
        gClParser.flags |= OPT_FORCE;
        gSharedVars.forceFlag = 1;
        break;
    case 'n': gClParser.flags |= OPT_NOVERIFY; break;
    case 'r':
        // The two reset options exclude each other. Both cases test for the other flag, so the
        // combination is refused in either order.
        if (gClParser.flags & OPT_WDRESET)
            p.refuse();
        else
            gClParser.flags |= OPT_RESETCHIP;
        break;
    case 'w':
        if (gClParser.flags & OPT_RESETCHIP)
            p.refuse();
        else
            gClParser.flags |= OPT_WDRESET;
        break;
    case 'i': selectInterface(p, INTERFACE_INBAND, optarg); break;
    case 's': selectInterface(p, INTERFACE_SERIAL, optarg); break;
    case 'c':
    case 'u': selectInterface(p, INTERFACE_CLI, optarg); break;
    case 'p': selectInterface(p, INTERFACE_PARALLEL, optarg); break;
    case 'e': selectInterface(p, INTERFACE_ETHERNET, optarg); break;
    case 'd': selectInterface(p, INTERFACE_DECODE, optarg); break;
    default: p.refuse(); break;
    }
}

// Called when an option stands last with nothing behind it. A missing interface argument after a
// valid interface counts as a second interface and is refused; with no interface so far, letters
// other than 'i' leave the count at None, and the parse ends later with "No interface specified".
void missingArgument(Parse& p, int letter) {
    switch (letter) {
    case 'c':
    case 'u':
    case 's':
    case 'p':
    case 'e':
    case 'i':
        if (p.interfaces == InterfaceCount::One) {
            p.interfaces = InterfaceCount::Many;
            p.refuse();
        } else if (letter == 'i' && p.interfaces == InterfaceCount::None) {
            // "-i" without an address: only `get avail` may go on.
            p.interfaces = InterfaceCount::One;
            gClParser.interfaceType = INTERFACE_INBAND;
            gInstance.interfaceType = INTERFACE_INBAND;
            quarn_copyText(gClParser.interfaceArg, NO_SAS_ADDRESS);
        }
        break;
    case 'l': p.refuse(); break;
    default: break;
    }
}

// Banner and, with -h, the help. Returns false when the help topic was not
// valid (the command line is then refused).
bool bannerAndHelp(const Parse& p) {
    if (!(gClParser.flags & OPT_QUIET)) printBanner();
    if (gClParser.flags & OPT_HELP) return help(p.helpTopic) <= STATUS_HELP_TOPIC_SHOWN;
    return true;
}

// Needs an initialised logger and the echo that applyOption put into gCmdbuff for the log option.
void openLogRecords() {
    messageLog(MORLET_MODULE, LOG_INFO, 0, nullptr, DEST_LOG, "%s",
               "******************** # Trivane LOG # *******************\n");
    messageLog(MORLET_MODULE, LOG_INFO, 0, nullptr, DEST_LOG, "%s", gCmdbuff);
    messageLog(MORLET_MODULE, LOG_INFO, 0, nullptr, DEST_LOG, "%s", "");
    messageLog(MORLET_MODULE, LOG_INFO, 1, "main", DEST_LOG, "Entry.\n");
}

// The interface argument, once exactly one interface was given.
QuarnStatus checkInterfaceArgument() {
    if (validateArgument(gClParser.interfaceArg) != 0) {
        printText("Invalid Argument %s\n", gClParser.interfaceArg);
        printText("Check -h for help\n");
        return STATUS_FAILURE;
    }
    switch (gClParser.interfaceType) {
    case INTERFACE_ETHERNET:
        // Saved before resolveHost replaces the argument with a dotted address, so hostText keeps
        // the name as it was typed.
        quarn_copyText(gSharedVars.hostText, gClParser.interfaceArg);
        resolveHost();
        gInstance.interfaceArg.text = gClParser.interfaceArg;
        break;
    case INTERFACE_INBAND:
        if (!parseSasAddress(gClParser.interfaceArg, gInstance.interfaceArg.sas)) {
            printText("Invalid SAS Address.\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
        break;
    default:
        gInstance.interfaceArg.text = gClParser.interfaceArg;
        break;
    }
    return STATUS_SUCCESS;
}

bool noSasAddress() {
    return gClParser.interfaceType == INTERFACE_INBAND &&
           strcasecmp(gClParser.interfaceArg, NO_SAS_ADDRESS) == 0;
}

bool isInbandWord(const char* w) {
    return std::strcmp(w, "-i") == 0 || std::strcmp(w, "--i") == 0 || std::strcmp(w, "--inband") == 0;
}

// Finds the verb word. getopt_long has moved the non-option words behind the
// options; k is the first of them. An option that takes an argument (-x, -i)
// may have swallowed the verb, which then stands at k - 1. Sets `verbPos`
// and `before`, the word the sub-command follows.
QuarnStatus findVerb(const Parse& p, int& verbPos, int& before) {
    const int k = optind;
    verbPos = k;
    const bool blankXml = (gClParser.flags & OPT_XML) && std::strcmp(gClParser.xmlFileName, BLANK_XML) == 0;
    if (blankXml) {
        // For "-x down mfg", -x took "down" and k points at "mfg", so the verb is at k - 1. The
        // same file-less form is refused for "up", and for "down" followed by anything but "mfg".
        if (p.wordIs(k - 1, "down") && p.wordIs(k, "mfg")) {
            verbPos = k - 1;
        } else if (p.wordIs(k - 1, "up")) {
            if (p.wordIs(k, "mfg")) printText("TEMPLATE.XML file is not provided.\n");
            return STATUS_INVALID_COMMAND_LINE;
        } else if (p.wordIs(k - 1, "down")) {
            return STATUS_INVALID_COMMAND_LINE;
        }
    } else if (gClParser.flags & OPT_XML) {
        // With an XML file name present, "up" is accepted for "mfg" alone.
        if (p.wordIs(k, "up") && !p.wordIs(k + 1, "mfg")) return STATUS_INVALID_COMMAND_LINE;
    }
    const bool noSas = noSasAddress();
    // `before` must be the position just ahead of the sub-command, because parseCommand adds 1 to
    // it. Each option that swallowed the verb leaves the sub-command itself at k, hence one step
    // back.
    before = k - (noSas ? 1 : 0) - (blankXml ? 1 : 0);
    if (!noSas) return STATUS_SUCCESS;

    // No SAS address: only `get avail` may go on.
    if (p.word(k) == nullptr) return STATUS_INVALID_COMMAND_LINE;
    if (p.wordIs(k - 1, "get") && p.wordIs(k, "avail")) {
        verbPos = k - 1;  // "-i get avail": -i swallowed "get"
    } else if (p.wordIs(k, "get") && p.wordIs(k + 1, "avail")) {
        verbPos = k;  // "-i" stood last or took no address
        // Here nothing was swallowed: "get avail -i" is reordered to "-i get avail" with k at
        // "get". The step back taken above has to be undone, or "get" would be read as the
        // sub-command.
        before = k;
    } else {
        // Another option can stand between the swallowed verb and its sub-command. "-i get avail
        // -q" becomes "-i get -q avail", with k = 4 at "avail" and "-q" at k - 1, so the verb is
        // searched for right behind the in-band option.
        int inband = -1;
        for (int i = 1; i < p.argc; ++i) {
            if (isInbandWord(p.argv[i])) {
                inband = i;
                break;
            }
        }
        if (inband < 0) {
            printText("Invalid Argument %s\n", p.text(p.argc - 2));
            printText("Check -h for help\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
        if (p.word(inband + 1) == nullptr) {
            printText("Invalid Argument %s\n", p.text(inband - 1));
            printText("Check -h for help\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
        if (!(p.wordIs(inband + 1, "get") && p.wordIs(k, "avail"))) {
            printText("SAS address is not provided.\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
        // The verb is at 2 in that example while `before` stays at k - 1 = 3, so the two positions
        // differ and parseCommand still finds "avail" at 4.
        verbPos = inband + 1;
    }
    gSharedVars.availFlag = 1;
    return STATUS_SUCCESS;
}

}  // namespace

int validateArgument(const char* text) {
    if (text == nullptr) return 1;
    // A word that begins with '-' is an option the parser took for this
    // option's argument; a '-' inside a word is part of a path or host name.
    if (text[0] == '-') return 1;
    static const char* const kCommandWords[] = {"down", "erase", "get", "reset", "set", "test", "up"};
    for (const char* w : kCommandWords)
        if (std::strcmp(text, w) == 0) return 1;
    return 0;
}

// Resets the parser state, so it can be called again. Messages for most failures are printed here
// or in the helpers, and a STATUS_SUCCESS with cmdIndex still -1 means help was handled and there
// is no command to run.
QuarnStatus parseCommandLine(int argc, char** argv) {
    gClParser = ClParser{};
    gClParser.cmdIndex = -1;
    gCmdbuff[0] = '\0';

    Parse p{argc, argv, {}, {}};
    // Both copies have to be taken before the first getopt_long call, which may reorder argv.
    for (int i = 0; i < argc; ++i) p.original.push_back(argv[i]);
    for (int i = 1; i < argc; ++i) p.words.emplace_back(argv[i]);

    optind = 0;  // a full restart of getopt_long's scan
    // Silences getopt_long's own messages; errors are reported below, after the banner.
    opterr = 0;
    // The scan runs to its end even after a refusal, so that a later -q or -h still decides
    // whether banner and help appear with the error.
    for (;;) {
        const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (c == -1) break;
        if (c == '?') {
            p.refuse();
        } else if (c == ':') {
            missingArgument(p, optopt);
        } else if (checkSpelling(c, p.words) == Spelling::Refused) {
            p.refuse();
        } else {
            applyOption(p, c);
        }
    }

    if (p.result == STATUS_FAILURE) {
        if (!(gClParser.flags & OPT_QUIET)) printBanner();
        // An invalid help topic returns without the syntax message; after a valid one the syntax
        // error is still reported.
        if ((gClParser.flags & OPT_HELP) && help(p.helpTopic) > STATUS_HELP_TOPIC_SHOWN)
            return STATUS_FAILURE;
        printText("Syntax error.\n");
        return STATUS_FAILURE;
    }
    if (p.result == STATUS_LOG_CREATION_FAILED) {
        if (!(gClParser.flags & OPT_QUIET)) printBanner();
        printText("ERROR: Log file creation failed.\n");
        printText("Invalid Option check -h for help.\n");
        // Help is not printed on this path: the run ends after the two messages above.
        if (gClParser.flags & OPT_HELP) return STATUS_SUCCESS;
        gClParser.flags &= static_cast<uint16_t>(~OPT_LOG);
    } else {
        if (!bannerAndHelp(p)) return STATUS_FAILURE;
        if (gClParser.flags & OPT_LOG) {
            // Catches a log option that swallowed a command word, as in "-l get", before a file of
            // that name is created.
            if (validateArgument(gClParser.logFileName) != 0) {
                printText("Invalid Log File Name: %s\n", gClParser.logFileName);
                gClParser.flags &= static_cast<uint16_t>(~OPT_LOG);
                return STATUS_FAILURE;
            }
            // The logger must be running before openLogRecords writes the first records.
            if (quarn_initLogger(&gInstance.logSettings) != STATUS_SUCCESS) return STATUS_LOG_CREATION_FAILED;
            openLogRecords();
            if (gClParser.flags & OPT_HELP) return STATUS_SUCCESS;
        }
    }

    // Even without a log, the interface argument is checked: an in-band run
    // must never go on with an address other than the one typed.
    if (p.interfaces == InterfaceCount::Many) return STATUS_FAILURE;
    if (p.interfaces == InterfaceCount::One) {
        const QuarnStatus s = checkInterfaceArgument();
        if (s != STATUS_SUCCESS) return s;
    }

    // Help given without a log gets this far, so a bad interface argument is reported even then;
    // with a log the return above comes first.
    if (gClParser.flags & OPT_HELP) return STATUS_SUCCESS;
    if (p.interfaces == InterfaceCount::None) {
        printText("No interface specified\n");
        printText("Try -h for all valid options\n");
        return STATUS_FAILURE;
    }

    int verbPos = optind;
    int before = optind;
    const QuarnStatus found = findVerb(p, verbPos, before);
    if (found != STATUS_SUCCESS) return found;

    const char* verb = p.word(verbPos);
    if (verb == nullptr) {
        printText("Command missing!\n");
        return STATUS_COMMAND_MISSING;
    }
    for (size_t row = 0; row < CMD_COUNT; ++row) {
        if (std::strcmp(cmdList[row].name, verb) == 0) {
            gClParser.cmdIndex = static_cast<int32_t>(row);
            // Passes `before` rather than verbPos, because the sub-command follows `before` even
            // when options separate it from the verb.
            return parseCommand(&cmdList[row], argc, argv, before);
        }
    }
    gClParser.cmdIndex = -1;
    printText("Invalid command '%s'!\n", verb);
    return STATUS_INVALID_COMMAND_LINE;
}

// `verbPos` is the position ahead of the sub-command and need not hold the verb. The sub-command
// is read at verbPos + 1 and its arguments from verbPos + 2; the results stay in the global table
// rows.
QuarnStatus parseCommand(CmdEntry* entry, int argc, char** argv, int verbPos) {
    if (entry == nullptr || argv == nullptr) return STATUS_FAILURE;
    const int subPos = verbPos + 1;
    const int firstArg = verbPos + 2;
    if (subPos >= argc) {
        printText("No option provided for '%s' command!\n", entry->name);
        return STATUS_FAILURE;
    }
    CmdEntry* sub = nullptr;
    for (uint32_t i = 0; i < entry->subCount; ++i) {
        if (std::strcmp(entry->subCmds[i].name, argv[subPos]) == 0) {
            sub = &entry->subCmds[i];
            // Must be set before isGetLog is worked out below, which reads it.
            entry->selected = i;
            break;
        }
    }
    if (sub == nullptr) {
        printText("Invalid command '%s'!\n", argv[subPos]);
        return STATUS_FAILURE;
    }
    entry->args = &argv[subPos];
    // Cleared so that arguments of an earlier parse do not remain; it stays null when an optional
    // argument is left out.
    sub->args = nullptr;
    const uint32_t given = firstArg < argc ? static_cast<uint32_t>(argc - firstArg) : 0;
    sub->argCount = given;

    if (sub->maxArgs == 0 && sub->minArgs == 0 && given > 0) {
        printText("Invalid Argument %s\n", argv[firstArg]);
        return STATUS_FAILURE;
    }

    const bool isErase = entry == &cmdList[CMD_ERASE];
    const bool isGetLog = entry == &cmdList[CMD_GET] && entry->selected == GET_LOG;
    QuarnStatus result = STATUS_SUCCESS;
    // With required arguments the loop only checks that enough words exist and stops at the last
    // required one: "up mem" passes n = 1 and 2 and stores the arguments at n = 3. Optional words
    // beyond those are counted but not examined here.
    for (uint32_t n = 1; n <= sub->maxArgs; ++n) {
        if (n <= sub->minArgs) {
            if (static_cast<int>(verbPos + 1 + n) >= argc) {
                printText("Syntax error.\n");
                return STATUS_FAILURE;
            }
            if (n == sub->minArgs) {
                sub->args = &argv[firstArg];
                break;
            }
            continue;
        }
        // An optional argument of a sub-command without required ones.
        if (given > 0) {
            // The form expected depends on the command: erase takes any word, "get log" takes one
            // starting with 'd' unless the decode interface is used, and the rest take decimal
            // digits.
            sub->args = &argv[firstArg];
            const char* w = argv[firstArg];
            bool ok;
            if (gClParser.interfaceType == INTERFACE_DECODE)
                ok = isErase || isDecimalText(w);
            else if (isGetLog)
                ok = w[0] == 'd';
            else
                ok = isErase || isDecimalText(w);
            if (!ok) {
                printText("Invalid Argument '%s'\n", w);
                result = STATUS_FAILURE;
            }
        }
        break;
    }

    // "get phy 1 2" has two arguments where one is allowed and fails here. The set command is
    // exempt, so its upper limit is not enforced by this function.
    if (entry != &cmdList[CMD_SET] && given > sub->maxArgs) {
        printText("Syntax error.\n");
        return STATUS_FAILURE;
    }
    return result;
}
