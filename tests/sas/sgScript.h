// A scripted stand-in for the SG_IO submission: each command takes the next
// scripted outcome (a good, complete transfer once the script runs out) and
// is recorded with its command block and outgoing data. Read replies come
// from a handler the test sets. Installed for the lifetime of the object.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "osal/osalSas.h"

struct SgCommand {
    std::vector<uint8_t> cdb;
    bool toDevice = false;
    std::vector<uint8_t> dataOut;
    int32_t length = 0;
};

class SgScript {
public:
    // Fills a read's buffer; may set the outcome (resid, failures).
    using ReadHandler = std::function<void(const std::vector<uint8_t>& cdb, uint8_t* data, int32_t length,
                                           OsalSgAttempt& outcome)>;

    SgScript() {
        current() = this;
        osal_setSgSubmit(&SgScript::submit);
    }
    ~SgScript() {
        osal_setSgSubmit(nullptr);
        current() = nullptr;
    }
    SgScript(const SgScript&) = delete;
    SgScript& operator=(const SgScript&) = delete;

    void push(const OsalSgAttempt& outcome) { outcomes_.push_back(outcome); }
    void onRead(ReadHandler handler) { read_ = std::move(handler); }
    void reset() {
        outcomes_.clear();
        commands_.clear();
    }
    int calls() const { return static_cast<int>(commands_.size()); }
    const std::vector<SgCommand>& commands() const { return commands_; }

private:
    static SgScript*& current() {
        static SgScript* s = nullptr;
        return s;
    }
    static void submit(OsalSasHandle, bool toDevice, uint8_t* data, int32_t length, const uint8_t* cdb,
                       uint8_t cdbLength, OsalSgAttempt& result) {
        SgScript* self = current();
        SgCommand c;
        c.cdb.assign(cdb, cdb + cdbLength);
        c.toDevice = toDevice;
        c.length = length;
        if (toDevice && data != nullptr) c.dataOut.assign(data, data + length);
        self->commands_.push_back(c);
        if (!self->outcomes_.empty()) {
            result = self->outcomes_.front();
            self->outcomes_.pop_front();
        } else {
            result = OsalSgAttempt{};
        }
        if (!toDevice && self->read_ && result.ioctlResult == 0 && result.senseLength == 0)
            self->read_(c.cdb, data, length, result);
    }

    std::deque<OsalSgAttempt> outcomes_;
    std::vector<SgCommand> commands_;
    ReadHandler read_;
};
