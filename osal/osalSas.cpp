// SCSI generic device access (see osalSas.h). Every command goes through
// runCommand: one request layout, one place that decides success, retry
// or failure from the driver's full report.
#include "osalSas.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Directory handle that closes itself.
struct DirCloser {
    // Run by unique_ptr only for a non-null handle, so a failed opendir never reaches closedir.
    void operator()(DIR* d) const { closedir(d); }
};

// Default transport behind sSubmit: fills one SG_IO request and copies the driver's report into
// `result`. When the ioctl itself fails, only ioctlResult and ioctlErrno are set; the other fields
// keep what the caller put there, which is why runCommand hands in a zeroed object.
void ioctlSubmit(OsalSasHandle handle, bool toDevice, uint8_t* data, int32_t length,
                 const uint8_t* cdb, uint8_t cdbLength, OsalSgAttempt& result) {
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = toDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    io.cmd_len = cdbLength;
    io.mx_sb_len = static_cast<unsigned char>(OSAL_SENSE_LEN);
    io.dxfer_len = static_cast<unsigned int>(length);
    io.dxferp = data;
    io.cmdp = const_cast<unsigned char*>(cdb);
    // The sense bytes land directly in the caller's object; only their length has to be copied
    // afterwards.
    io.sbp = result.sense;
    io.timeout = OSAL_SG_TIMEOUT_MS;
    io.iovec_count = 0;
    io.flags = 0;
    io.pack_id = 0;

    result.ioctlResult = ioctl(static_cast<int>(handle), SG_IO, &io);
    result.ioctlErrno = result.ioctlResult < 0 ? errno : 0;
    if (result.ioctlResult < 0) return;
    result.status = io.status;
    result.hostStatus = io.host_status;
    result.driverStatus = io.driver_status;
    // Clamped so that later readers of `sense` stay inside the buffer whatever length the driver
    // reports.
    result.senseLength = std::min<uint32_t>(io.sb_len_wr, OSAL_SENSE_LEN);
    result.resid = io.resid;
}

OsalSgSubmitFn sSubmit = ioctlSubmit;

// One command, at most two attempts. Returns 0 with the bytes moved, or -1.
int runCommand(OsalSasHandle handle, bool toDevice, uint8_t* data, int32_t length,
               int32_t* transferred, const uint8_t* cdb, uint8_t cdbLength) {
    // Cleared ahead of the argument checks, so the caller reads 0 bytes after any failure.
    if (transferred != nullptr) *transferred = 0;
    // A command without data may pass a null buffer, but only with length 0.
    if (handle < 0 || cdb == nullptr || cdbLength == 0 || cdbLength > 16 || length < 0 ||
        (length > 0 && data == nullptr))
        return -1;
    for (int attempt = 1; attempt <= OSAL_MAX_ATTEMPTS; ++attempt) {
        OsalSgAttempt result{};  // sense buffer zeroed before every attempt
        sSubmit(handle, toDevice, data, length, cdb, cdbLength, result);
        switch (osal_classifyAttempt(result, attempt)) {
        case OsalSgVerdict::RetryUnitAttention:
            // Goes on with the for loop, not the switch. The classifier asks for a retry on
            // attempt 1 only, so a second unit attention comes back as Failure.
            continue;
        case OsalSgVerdict::Failure:
            return -1;
        case OsalSgVerdict::Success: {
            // With length 64 and resid 16, moved is 48: a read succeeds and reports 48, a write
            // fails.
            const int32_t moved = osal_transferredBytes(length, result.resid);
            if (moved < 0) return -1;
            // The device must take every byte of a write; a read may be short.
            if (toDevice && moved != length) return -1;
            if (transferred != nullptr) *transferred = moved;
            return 0;
        }
        }
    }
    return -1;
}

}  // namespace

// Turns a node name into its number, or -1. "sg12" gives 1, then 1 * 10 + 2 = 12; "sg", "sg1a" and
// "sg05" are refused, "sg0" is accepted. The four-digit limit keeps the value at 9999 or less, so
// the arithmetic cannot overflow before the range check.
int osal_sgNumber(const char* name) {
    if (name == nullptr || std::strncmp(name, "sg", 2) != 0) return -1;
    const char* digits = name + 2;
    const size_t n = std::strlen(digits);
    if (n == 0 || n > 4) return -1;
    if (n > 1 && digits[0] == '0') return -1;  // "sg05" would name another node
    int value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return -1;
        value = value * 10 + (digits[i] - '0');
    }
    return value <= OSAL_SG_MAX_NUMBER ? value : -1;
}

int osal_scandirSelect(const struct dirent* entry) {
    return entry != nullptr && osal_sgNumber(entry->d_name) >= 0 ? 1 : 0;
}

int osal_listScsiDevices(std::vector<int>& numbers, const char* dir) {
    numbers.clear();
    struct stat st {};
    // A directory that cannot be examined counts as "no devices": the result is 0 with an empty
    // list, not an error.
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    std::unique_ptr<DIR, DirCloser> d(opendir(dir));
    // EIO stands in for an unset errno, because -0 would read as success.
    if (!d) return -(errno != 0 ? errno : EIO);
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared before the
        // call tells them apart.
        errno = 0;
        const struct dirent* entry = readdir(d.get());
        if (entry == nullptr) {
            if (errno != 0) {
                const int err = errno;
                // A partial list is never handed out together with an error.
                numbers.clear();
                return -err;
            }
            break;
        }
        if (osal_scandirSelect(entry)) numbers.push_back(osal_sgNumber(entry->d_name));
    }
    // Numeric order: the same device list, and the same first device, on
    // every run whatever order the directory hands out.
    std::sort(numbers.begin(), numbers.end());
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return 0;
}

int osal_numScsiDevices() {
    std::vector<int> numbers;
    const int rc = osal_listScsiDevices(numbers);
    return rc < 0 ? rc : static_cast<int>(numbers.size());
}

// Returns a descriptor the caller must release with osal_sasDeviceClose, a negative errno, or
// OSAL_SAS_NOT_ENCLOSURE. The node is chosen by `n` alone; the address plays no part.
OsalSasHandle osal_sasDeviceOpen(uint64_t /*sasAddress*/, int n) {
    if (n < 0 || n > OSAL_SG_MAX_NUMBER) return -EINVAL;
    const std::string path = std::string(OSAL_SG_DEVICE_PREFIX) + std::to_string(n);
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -(errno != 0 ? errno : EIO);
    sg_scsi_id id{};
    // A node that does not answer the query is treated like one of another type: closed and
    // reported as not an enclosure.
    if (ioctl(fd, SG_GET_SCSI_ID, &id) == 0 && id.scsi_type == OSAL_PERIPHERAL_ENCLOSURE) return fd;
    close(fd);
    return OSAL_SAS_NOT_ENCLOSURE;
}

OsalSgAccess osal_sgAccess() {
    OsalSgAccess access;
    std::vector<int> numbers;
    // If listing fails, the result keeps its initial values.
    if (osal_listScsiDevices(numbers) < 0) return access;
    access.listed = static_cast<int>(numbers.size());
    // The kernel is asked whether this user may open each node read-write;
    // no node is opened, so the devices see nothing of this.
    for (const int n : numbers) {
        const std::string path = std::string(OSAL_SG_DEVICE_PREFIX) + std::to_string(n);
        // AT_EACCESS checks the effective user, as open does. Other errors, such as a node that
        // has just vanished, are not counted as denied.
        if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
            ++access.denied;
    }
    return access;
}

int osal_sasDeviceClose(OsalSasHandle handle) {
    // Negative values include the error results of osal_sasDeviceOpen, so passing one here closes
    // nothing.
    if (handle < 0) return -1;
    return close(static_cast<int>(handle)) == 0 ? 0 : -1;
}

// Reads the sense key and additional codes from either format. `valid` is set only once the key
// byte is known to be present; shorter or unknown data returns with it unset.
OsalSense osal_decodeSense(std::span<const uint8_t> sense) {
    OsalSense s;
    if (sense.empty()) return s;
    // The top bit is dropped, so 0xF0 is handled as 0x70.
    s.responseCode = sense[0] & 0x7F;
    switch (s.responseCode) {
    case 0x70:
    case 0x71:
        // Fixed format: key in byte 2, ASC/ASCQ in bytes 12 and 13 when the
        // additional length (byte 7) and the bytes received reach them.
        if (sense.size() < 3) return s;
        s.valid = true;
        s.deferred = s.responseCode == 0x71;
        s.key = sense[2] & 0x0F;
        // Byte 7 counts the bytes after itself, so 8 + its value is the full length: 10 gives 18
        // and the codes are read, 4 gives 12 and they are left alone.
        if (sense.size() >= 14 && sense.size() > 7 && 8u + sense[7] >= 14u) {
            s.asc = sense[12];
            s.ascq = sense[13];
        }
        return s;
    case 0x72:
    case 0x73:
        // Descriptor format: key, ASC and ASCQ in bytes 1 to 3.
        if (sense.size() < 2) return s;
        s.valid = true;
        s.descriptorFormat = true;
        s.deferred = s.responseCode == 0x73;
        s.key = sense[1] & 0x0F;
        if (sense.size() >= 4) {
            s.asc = sense[2];
            s.ascq = sense[3];
        }
        return s;
    default:
        return s;
    }
}

// The order matters: sense data decides before the status bytes, so any sense received means
// failure even with a good status, except a first-attempt unit attention with a clean host status.
OsalSgVerdict osal_classifyAttempt(const OsalSgAttempt& r, int attempt) {
    if (r.ioctlResult < 0) return OsalSgVerdict::Failure;
    const uint32_t senseLen = std::min<uint32_t>(r.senseLength, OSAL_SENSE_LEN);
    if (senseLen > 0) {
        const OsalSense s = osal_decodeSense(std::span<const uint8_t>(r.sense, senseLen));
        if (s.valid && s.key == SENSE_KEY_UNIT_ATTENTION && attempt == 1 &&
            r.hostStatus == SG_HOST_OK)
            return OsalSgVerdict::RetryUnitAttention;
        return OsalSgVerdict::Failure;
    }
    if (r.status != SCSI_STATUS_GOOD) return OsalSgVerdict::Failure;  // also CHECK CONDITION without sense
    if (r.hostStatus != SG_HOST_OK) return OsalSgVerdict::Failure;
    // The sense flag alone is no failure here, since the branch above has already handled any
    // sense bytes received.
    if ((r.driverStatus & ~SG_DRIVER_SENSE) != SG_DRIVER_OK) return OsalSgVerdict::Failure;
    return OsalSgVerdict::Success;
}

int32_t osal_transferredBytes(int32_t length, int32_t resid) {
    // A residue outside 0..length would give an impossible count, so it is reported as -1, which
    // runCommand treats as failure.
    if (length < 0 || resid < 0 || resid > length) return -1;
    return length - resid;
}

// Replaces the transport for all later commands; null restores the real ioctl.
void osal_setSgSubmit(OsalSgSubmitFn submit) { sSubmit = submit != nullptr ? submit : ioctlSubmit; }

int osal_sasDeviceRead(OsalSasHandle handle, uint8_t* data, int32_t length, int32_t* transferred,
                       const uint8_t* cdb, uint8_t cdbLength) {
    return runCommand(handle, false, data, length, transferred, cdb, cdbLength);
}

int osal_sasDeviceWrite(OsalSasHandle handle, const uint8_t* data, int32_t length,
                        int32_t* transferred, const uint8_t* cdb, uint8_t cdbLength) {
    // The driver only reads from the buffer of a data-out transfer.
    return runCommand(handle, true, const_cast<uint8_t*>(data), length, transferred, cdb,
                      cdbLength);
}

// Walks the page's descriptors and returns the address from the first match, or 0 when there is
// none.
uint64_t getSASAddress(std::span<const uint8_t> page) {
    if (page.size() < 4) return 0;
    const size_t pageLength = (static_cast<size_t>(page[2]) << 8) | page[3];
    // Bytes 2 and 3 hold the length after the 4-byte header: 0x00 0x48 is 72, so the page ends at
    // 76, or earlier if fewer bytes were received.
    const size_t end = std::min(page.size(), pageLength + 4);
    size_t offset = 4;
    while (offset + 4 <= end) {
        const uint8_t* d = page.data() + offset;
        const size_t length = d[3];
        if (offset + 4 + length > end) break;  // descriptor runs past what was received
        // The length test guarantees that bytes 4 to 11, read below, belong to this descriptor.
        if (d[1] == 0x93 && (d[0] & 0x60) != 0 && length >= 8) {
            uint64_t address = 0;
            // Most significant byte first, independent of the host's byte order.
            for (int i = 4; i < 12; ++i) address = (address << 8) | d[i];
            return address;
        }
        // Always advances by at least the 4-byte descriptor header, so a zero length cannot stall
        // the loop.
        offset += length + 4;
    }
    return 0;
}
