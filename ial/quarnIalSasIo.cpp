// The in-band library's log helpers and its three device primitives: one
// READ BUFFER, one WRITE BUFFER, one VPD INQUIRY.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quarnIalSasCdb.h"
#include "quarnIalSasInternal.h"

namespace ial_sas {

void sasLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format,
            ...) {
    // The arguments travel on as a va_list, so quarn_ownerLogV does the formatting. va_end has to
    // run before the return, which is why the call sits between the two.
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, SAS_MODULE, LOG_CAT_IAL_SAS, function, level, format, args);
    va_end(args);
}

void sasConsole(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    // Flushed at once, so the message shows up even when stdout is a pipe or file and would
    // otherwise be held in its buffer.
    std::fflush(stdout);
}

QuarnStatus quarn_ial_readData(const SasTarget& target, uint32_t bufferId, uint8_t* dest,
                               uint32_t length, uint32_t offset, uint32_t descriptorFlag,
                               bool allowShort, uint32_t* received) {
    // Cleared before the first check, so that the early returns below report 0 bytes instead of
    // leaving the caller's old value.
    if (received != nullptr) *received = 0;
    // The upper limit exists because the OSAL call takes the length as int32_t; a larger value
    // would turn negative in the cast.
    if (dest == nullptr || length == 0 || length > 0x7FFFFFFF) {
        sasConsole(" ****  Invalid Arguments for SAS Read data ****");
        return STATUS_INVALID_ARGUMENT;
    }
    std::memset(dest, 0, length);
    const auto cdb = prepareCdb(SCSI_OP_READ_BUFFER, target.expanderType, bufferId, offset, length,
                                descriptorFlag);
    // An empty result means the command layout of this family and buffer cannot hold the offset or
    // length. Nothing has been sent yet, but `dest` is already zeroed.
    if (!cdb) {
        sasLog(target.owner, "quarn_ial_readData", LOG_ERROR,
               "Offset 0x%08x or length %u does not fit buffer 0x%x command **** FAILED ****",
               offset, length, bufferId);
        return STATUS_INVALID_ARGUMENT;
    }
    int32_t moved = 0;
    if (osal_sasDeviceRead(target.handle, dest, static_cast<int32_t>(length), &moved, cdb->data(),
                           static_cast<uint8_t>(cdb->size())) != 0)
        return STATUS_READ_FAILED;
    // Stored before the length is judged, so a short read that fails still tells the caller how
    // much came in.
    if (received != nullptr) *received = static_cast<uint32_t>(moved);
    if (static_cast<uint32_t>(moved) == length) return STATUS_SUCCESS;
    // With 4 of 32 bytes received, a caller passing `allowShort` gets STATUS_SUCCESS and
    // `received` 4; without it the same reply is logged and ends as STATUS_READ_FAILED.
    if (allowShort) return moved > 0 ? STATUS_SUCCESS : STATUS_FAILURE;
    sasLog(target.owner, "quarn_ial_readData", LOG_ERROR,
           "Short read: %d of %u bytes from buffer 0x%x at 0x%08x **** FAILED ****", moved, length,
           bufferId, offset);
    return STATUS_READ_FAILED;
}

QuarnStatus quarn_ial_writeData(const SasTarget& target, uint32_t bufferId, const uint8_t* source,
                                uint32_t length, uint32_t offset, uint32_t descriptorFlag) {
    if (source == nullptr || length == 0 || length > 0x7FFFFFFF) {
        sasConsole(" **** INVALID ARGUMENTS for SAS Write data ****");
        return STATUS_INVALID_ARGUMENT;
    }
    const auto cdb = prepareCdb(SCSI_OP_WRITE_BUFFER, target.expanderType, bufferId, offset,
                                length, descriptorFlag);
    if (!cdb) {
        sasLog(target.owner, "quarn_ial_writeData", LOG_ERROR,
               "Offset 0x%08x or length %u does not fit buffer 0x%x command **** FAILED ****",
               offset, length, bufferId);
        return STATUS_INVALID_ARGUMENT;
    }
    int32_t moved = 0;
    if (osal_sasDeviceWrite(target.handle, source, static_cast<int32_t>(length), &moved,
                            cdb->data(), static_cast<uint8_t>(cdb->size())) != 0) {
        sasConsole(" **** Osal SAS Device Write data  FAILED****");
        return STATUS_WRITE_FAILED;
    }
    return STATUS_SUCCESS;
}

QuarnStatus sasInquiryVpd(const SasTarget& target, uint8_t page, std::span<uint8_t> dest,
                          uint32_t* received) {
    if (received != nullptr) *received = 0;
    // The allocation length is passed as a uint8_t, so 256 bytes would be cast to 0.
    if (dest.empty() || dest.size() > 255) return STATUS_INVALID_ARGUMENT;
    std::memset(dest.data(), 0, dest.size());
    const InquiryCdb cdb = prepareVpdInquiry(page, static_cast<uint8_t>(dest.size()));
    int32_t moved = 0;
    if (osal_sasDeviceRead(target.handle, dest.data(), static_cast<int32_t>(dest.size()), &moved,
                           cdb.data(), static_cast<uint8_t>(cdb.size())) != 0)
        return STATUS_READ_FAILED;
    // A reply shorter than `dest` is still a success here, so callers must look at `received`
    // before they use bytes near the end; the rest stays zero.
    if (received != nullptr) *received = static_cast<uint32_t>(moved);
    return STATUS_SUCCESS;
}

}  // namespace ial_sas
