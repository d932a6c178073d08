/*
 * Builds the three ways a command can end: good with data, CHECK CONDITION with fixed-format sense
 * data, or no answer at all. Each factory starts from a default outcome and sets what differs.
 */
#include "sim/model/commandOutcome.h"

namespace sim {

std::vector<uint8_t> fixedSense(SenseKey key, Asc asc, std::optional<FieldPointer> field) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;  // current error, fixed format
    s[2] = static_cast<uint8_t>(key);
    s[7] = 10;  // additional sense length
    s[12] = asc.asc;
    s[13] = asc.ascq;
    if (field) {
        // Bit 7 marks the pointer as valid. CDB byte 3 without a bit gives 0xC0, 0x00, 0x03; with
        // bit 2 the first becomes 0xCA.
        s[15] = static_cast<uint8_t>(0x80 | (field->inCdb ? 0x40 : 0x00) |
                                     (field->bit ? (0x08 | (*field->bit & 0x07)) : 0x00));
        s[16] = static_cast<uint8_t>(field->byte >> 8);
        s[17] = static_cast<uint8_t>(field->byte);
    }
    return s;
}

CommandOutcome CommandOutcome::good(std::vector<uint8_t> data) {
    CommandOutcome o;
    o.data = std::move(data);
    return o;
}

CommandOutcome CommandOutcome::check(SenseKey key, Asc asc, std::optional<FieldPointer> field) {
    CommandOutcome o;
    o.status = kStatusCheckCondition;
    o.sense = fixedSense(key, asc, field);
    return o;
}

CommandOutcome CommandOutcome::silent() {
    CommandOutcome o;
    o.noResponse = true;
    return o;
}

}  // namespace sim
