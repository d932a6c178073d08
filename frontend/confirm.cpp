// Operator confirmations on standard input.
#include <cstdio>
#include <cstring>
#include <string>

#include "clparser.h"
#include "messages.h"
#include "run.h"

namespace {

constexpr size_t kAnswerMax = 255;

// One line of standard input without its line end; false at end of input or
// on a read error. A line longer than kAnswerMax is read to its end and
// marked as too long, so that its tail is never taken for the next answer.
bool readAnswer(std::string& answer, bool& tooLong) {
    answer.clear();
    tooLong = false;
    for (;;) {
        const int c = std::fgetc(stdin);
        // A last line without its line end still counts as an answer.
        if (c == EOF) return !answer.empty() || tooLong;
        if (c == '\n') return true;
        if (answer.size() < kAnswerMax)
            answer += static_cast<char>(c);
        else
            tooLong = true;
    }
}

}  // namespace

QuarnStatus getConfirmation(const char* prompt, const char* abortMessage, uint8_t ask) {
    FunctionLog log("getConfirmation");
    if (prompt == nullptr || abortMessage == nullptr) {
        // Nothing to ask: going on unasked could write the expander.
        logError("getConfirmation", "Invalid function parameters");
        return STATUS_USER_DECLINED;
    }
    if (ask == 0 || (gClParser.flags & OPT_YES)) return STATUS_SUCCESS;
    for (;;) {
        printText("%s", prompt);
        std::string answer;
        bool tooLong = false;
        const bool got = readAnswer(answer, tooLong);
        printText("\n");
        if (!got) {
            // No operator can answer any more: that is a no.
            reportError("getConfirmation", "%s", abortMessage);
            return STATUS_USER_DECLINED;
        }
        if (answer.size() && answer.back() == '\r') answer.pop_back();
        if (tooLong) continue;
        if (answer == "y" || answer == "Y") return STATUS_SUCCESS;
        if (answer == "n" || answer == "N") {
            reportError("getConfirmation", "%s", abortMessage);
            return STATUS_USER_DECLINED;
        }
    }
}
