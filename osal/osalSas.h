// SCSI generic device access for the in-band interface: finding the host's
// sg devices, opening the enclosure-services ones, and passing one SCSI
// command with its data to a device and back. It knows nothing of expanders
// or buffer IDs; the in-band library builds every command block and reads
// every reply. Nothing here logs or prints.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <span>
#include <vector>

inline constexpr const char* OSAL_SG_CLASS_DIR = "/sys/class/scsi_generic";
inline constexpr const char* OSAL_SG_DEVICE_PREFIX = "/dev/sg";
inline constexpr int OSAL_SG_MAX_NUMBER = 4095;
inline constexpr uint8_t OSAL_PERIPHERAL_ENCLOSURE = 0x0D;

inline constexpr uint32_t OSAL_SG_TIMEOUT_MS = 500000;
inline constexpr size_t OSAL_SENSE_LEN = 32;
inline constexpr int OSAL_MAX_ATTEMPTS = 2;

// A device handle is the descriptor of the open device node (0 is a valid
// descriptor). OSAL_SAS_NO_DEVICE means none; every negative value means
// that no expander is there.
using OsalSasHandle = int64_t;
inline constexpr OsalSasHandle OSAL_SAS_NO_DEVICE = -1;
// Returned by osal_sasDeviceOpen for a device of another peripheral type
// (the descriptor has been closed again). Far outside the errno range.
inline constexpr OsalSasHandle OSAL_SAS_NOT_ENCLOSURE = -1000000;

// --- device discovery ---------------------------------------------------

// The number N of a "sgN" entry name, or -1 when the name is not exactly
// "sg" followed by a decimal number 0..4095 without leading zeros.
int osal_sgNumber(const char* name);

// Scan filter: 1 to count the entry, 0 to skip it.
int osal_scandirSelect(const struct dirent* entry);

// The sg numbers listed in `dir`, ascending. 0 on success (also when the
// directory does not exist: no devices), the negated errno when it exists
// but cannot be read.
int osal_listScsiDevices(std::vector<int>& numbers, const char* dir = OSAL_SG_CLASS_DIR);

// Number of sg devices; 0 when the class directory does not exist; the
// negated errno when the scan fails.
int osal_numScsiDevices();

// Opens /dev/sgN read-write, non-blocking, close-on-exec. Returns the
// descriptor when the device is an enclosure-services device;
// OSAL_SAS_NOT_ENCLOSURE (descriptor closed) for any other device type or
// when the identity request fails; the negated errno when the open fails.
// The SAS address is not used: devices are told apart by the caller.
OsalSasHandle osal_sasDeviceOpen(uint64_t sasAddress, int n);

// How the host's sg nodes open for this user, for telling an operator why
// an in-band open found nothing: how many nodes are listed, and how many
// refuse this user a read-write open (EACCES or EPERM), as the kernel's
// permission check answers for the effective user. No node is opened.
struct OsalSgAccess {
    int listed = 0;
    int denied = 0;
};
OsalSgAccess osal_sgAccess();

// Closes a handle: 0 after closing, -1 for a negative handle (nothing is
// closed) or a failing close.
int osal_sasDeviceClose(OsalSasHandle handle);

// --- command passing ----------------------------------------------------

// Decoded sense data (fixed format 0x70/0x71 and descriptor format 0x72/0x73).
struct OsalSense {
    bool valid = false;        // a known response code with at least a sense key
    bool descriptorFormat = false;
    bool deferred = false;
    uint8_t responseCode = 0;
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

inline constexpr uint8_t SENSE_KEY_NO_SENSE = 0x0;
inline constexpr uint8_t SENSE_KEY_RECOVERED_ERROR = 0x1;
inline constexpr uint8_t SENSE_KEY_NOT_READY = 0x2;
inline constexpr uint8_t SENSE_KEY_MEDIUM_ERROR = 0x3;
inline constexpr uint8_t SENSE_KEY_HARDWARE_ERROR = 0x4;
inline constexpr uint8_t SENSE_KEY_ILLEGAL_REQUEST = 0x5;
inline constexpr uint8_t SENSE_KEY_UNIT_ATTENTION = 0x6;
inline constexpr uint8_t SENSE_KEY_ABORTED_COMMAND = 0xB;

OsalSense osal_decodeSense(std::span<const uint8_t> sense);

inline constexpr uint8_t SCSI_STATUS_GOOD = 0x00;
inline constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 0x02;
inline constexpr uint16_t SG_HOST_OK = 0x00;
inline constexpr uint16_t SG_HOST_TIME_OUT = 0x03;
inline constexpr uint16_t SG_DRIVER_OK = 0x00;
inline constexpr uint16_t SG_DRIVER_SENSE = 0x08;

// What one SG_IO attempt reported.
struct OsalSgAttempt {
    int ioctlResult = 0;   // 0, or -1 when the request could not be submitted
    int ioctlErrno = 0;
    uint8_t status = 0;    // SCSI status byte (masked_status << 1 is not used)
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    uint32_t senseLength = 0;  // sense bytes the driver wrote
    uint8_t sense[OSAL_SENSE_LEN] = {};
    int32_t resid = 0;
};

enum class OsalSgVerdict {
    Success,
    RetryUnitAttention,  // the first attempt saw UNIT ATTENTION: submit once more
    Failure,
};

// Classifies one attempt (`attempt` counts from 1). Success needs a
// submitted request, GOOD status, host status OK, a driver status that is
// OK (or only flags sense) and no sense data; a UNIT ATTENTION on the first
// attempt asks for one retry; everything else fails.
OsalSgVerdict osal_classifyAttempt(const OsalSgAttempt& result, int attempt);

// Bytes moved by a successful attempt of `length` requested bytes; -1 when
// the residual count is impossible (negative or larger than the request).
int32_t osal_transferredBytes(int32_t length, int32_t resid);

// The transport beneath the command functions: submits one SG_IO request.
// Tests install their own; nullptr restores the ioctl.
using OsalSgSubmitFn = void (*)(OsalSasHandle handle, bool toDevice, uint8_t* data, int32_t length,
                                const uint8_t* cdb, uint8_t cdbLength, OsalSgAttempt& result);
void osal_setSgSubmit(OsalSgSubmitFn submit);

// One command reading `length` bytes from the device. 0 on success with
// `transferred` set (a short read is a success that reports fewer bytes),
// -1 on failure. At most two attempts (one more after a UNIT ATTENTION).
int osal_sasDeviceRead(OsalSasHandle handle, uint8_t* data, int32_t length, int32_t* transferred,
                       const uint8_t* cdb, uint8_t cdbLength);

// One command sending `length` bytes to the device. 0 on success when the
// device took every byte, -1 otherwise (a short write is a failure).
int osal_sasDeviceWrite(OsalSasHandle handle, const uint8_t* data, int32_t length,
                        int32_t* transferred, const uint8_t* cdb, uint8_t cdbLength);

// The SAS address of the target port in a Device Identification VPD page
// (0x83) of which `page.size()` bytes were received, or 0 when it holds none.
uint64_t getSASAddress(std::span<const uint8_t> page);

// Owns a device handle and closes it when it goes.
class OsalSasDevice {
public:
    OsalSasDevice() = default;
    explicit OsalSasDevice(OsalSasHandle handle) : handle_(handle) {}
    ~OsalSasDevice() { reset(); }
    OsalSasDevice(const OsalSasDevice&) = delete;
    OsalSasDevice& operator=(const OsalSasDevice&) = delete;
    OsalSasDevice(OsalSasDevice&& other) noexcept : handle_(other.release()) {}
    OsalSasDevice& operator=(OsalSasDevice&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    OsalSasHandle get() const { return handle_; }
    bool valid() const { return handle_ >= 0; }
    OsalSasHandle release() {
        OsalSasHandle h = handle_;
        handle_ = OSAL_SAS_NO_DEVICE;
        return h;
    }
    // Closes the device; the result of the close (0, or -1 without a device).
    int reset() {
        if (handle_ < 0) return -1;
        return osal_sasDeviceClose(release());
    }

private:
    OsalSasHandle handle_ = OSAL_SAS_NO_DEVICE;
};
