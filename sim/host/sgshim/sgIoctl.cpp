// Requests on an emulated sg descriptor, answered the way the Linux SCSI
// generic driver (version 3 interface) answers them: the sg_io_hdr is checked
// in the driver's order and with its error numbers, the command goes to the
// emulator, and status, sense, residual count and duration come back in the
// header.
#include <fcntl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "shim.h"

// Driver values the C library's copy of the header predates.
#ifndef SG_FLAG_MMAP_IO
#define SG_FLAG_MMAP_IO 4
#endif
#ifndef SG_DXFER_UNKNOWN
#define SG_DXFER_UNKNOWN -5
#endif

namespace shim {
namespace {

namespace wire = sim::wire;

constexpr int kSgVersion = 30536;             // 3.5.36, the version 3 driver
constexpr int kDefaultReservedSize = 32768;   // SG_DEF_RESERVED_SIZE
constexpr int kMaxReservedSize = 4 << 20;
constexpr unsigned kSenseBufferSize = 96;     // the driver's sense buffer
constexpr unsigned kMaxIovecs = 1024;         // UIO_MAXIOV
constexpr unsigned kDriverLimit = 256u << 20; // the driver refuses this and more
constexpr uint8_t kDriverSense = 0x08;
constexpr unsigned kUserHz = 100;

// Commands the driver lets anyone run on a descriptor opened read-only.
bool readSafe(uint8_t op) {
    switch (op) {
    case 0x00: case 0x03: case 0x08: case 0x12: case 0x1A: case 0x1C: case 0x23: case 0x25: case 0x28:
    case 0x2F: case 0x34: case 0x37: case 0x3C: case 0x3E: case 0x43: case 0x44: case 0x46: case 0x4A:
    case 0x4D: case 0x51: case 0x52: case 0x5A: case 0x5C: case 0x84: case 0x88: case 0x8F: case 0x9E:
    case 0xA0: case 0xA3: case 0xA8: case 0xAC: case 0xAD: case 0xB4: case 0xB6: case 0xB7: case 0xB9:
    case 0xBD: case 0xBE:
        return true;
    default:
        return false;
    }
}

// Per-descriptor settings that only the ioctls see (reserved buffer size,
// legacy time-out), keyed by the memfd's inode so dups share them.
struct FdSettings {
    int reservedSize = kDefaultReservedSize;
    int timeoutTicks = 60 * kUserHz;
    int commandQueue = 0;
    int keepOrphan = 0;
    int forcePackId = 0;
    int lowDma = 0;
};
std::mutex sSettingsMutex;
std::unordered_map<uint64_t, FdSettings>& settingsMap() {
    static auto* m = new std::unordered_map<uint64_t, FdSettings>;
    return *m;
}

FdSettings& settingsFor(int fd) {
    struct stat st {};
    SHIM_REAL(fstat)(fd, &st);
    return settingsMap()[static_cast<uint64_t>(st.st_ino)];
}

struct Span {
    uint8_t* p;
    size_t n;
};

// The caller's data buffer, either plain or a scatter list, cut to dxfer_len.
int dataSpans(const sg_io_hdr_t& h, size_t& total, std::vector<Span>& spans) {
    total = 0;
    if (h.iovec_count == 0) {
        if (h.dxfer_len > 0 && h.dxferp == nullptr) return EFAULT;
        if (h.dxfer_len > 0) spans.push_back({static_cast<uint8_t*>(h.dxferp), h.dxfer_len});
        total = h.dxfer_len;
        return 0;
    }
    if (h.iovec_count > kMaxIovecs) return EINVAL;
    if (h.dxferp == nullptr) return EFAULT;
    const auto* iov = static_cast<const sg_iovec_t*>(h.dxferp);
    size_t left = h.dxfer_len;
    for (unsigned i = 0; i < h.iovec_count && left > 0; ++i) {
        const size_t n = std::min(left, iov[i].iov_len);
        if (n > 0 && iov[i].iov_base == nullptr) return EFAULT;
        if (n > 0) spans.push_back({static_cast<uint8_t*>(iov[i].iov_base), n});
        left -= n;
        total += n;
    }
    return 0;
}

int sgIo(const SgHandle& handle, sg_io_hdr_t* h) {
    if (h == nullptr) return EFAULT;
    if (h->interface_id != 'S') return ENOSYS;
    if (h->flags & SG_FLAG_MMAP_IO) {
        // Memory-mapped transfers need the driver's reserved buffer mapped
        // into the caller; the emulator offers only indirect transfers.
        return (h->flags & SG_FLAG_DIRECT_IO) ? EINVAL : ENOMEM;
    }
    if (h->cmdp == nullptr || h->cmd_len < 6 || h->cmd_len > wire::kMaxCdb) return EMSGSIZE;
    if (handle.accessMode != O_RDWR && geteuid() != 0 && !readSafe(h->cmdp[0])) return EPERM;
    switch (h->dxfer_direction) {
    case SG_DXFER_NONE: case SG_DXFER_TO_DEV: case SG_DXFER_FROM_DEV: case SG_DXFER_TO_FROM_DEV: case SG_DXFER_UNKNOWN:
        break;
    default:
        return EINVAL;
    }
    if (h->dxfer_len >= kDriverLimit) return EINVAL;

    wire::ExecuteRequest req{};
    req.cdbLength = h->cmd_len;
    std::memcpy(req.cdb, h->cmdp, h->cmd_len);
    req.timeoutMs = h->timeout;
    std::vector<Span> spans;
    size_t total = 0;
    std::vector<uint8_t> dataOut;
    const bool noTransfer = h->dxfer_direction == SG_DXFER_NONE || h->dxfer_len == 0;
    if (!noTransfer) {
        if (const int e = dataSpans(*h, total, spans); e != 0) return e;
        if (total > wire::kMaxTransfer) return ENOMEM;
    }
    if (noTransfer || total == 0) {
        req.direction = static_cast<uint8_t>(wire::Direction::None);
    } else if (h->dxfer_direction == SG_DXFER_TO_DEV) {
        req.direction = static_cast<uint8_t>(wire::Direction::ToDevice);
        dataOut.reserve(total);
        for (const Span& s : spans) dataOut.insert(dataOut.end(), s.p, s.p + s.n);
    } else {
        req.direction = static_cast<uint8_t>(wire::Direction::FromDevice);
        req.dataInLength = static_cast<uint32_t>(total);
    }

    const uint64_t start = monotonicMs();
    CommandResult res;
    if (const int e = executeCommand(handle.sg, req, dataOut, res); e != 0) {
        debug("SG_IO sg%u op 0x%02x -> errno %d", handle.sg, req.cdb[0], e);
        return e;
    }
    if (res.reply.delayMs > 0) passTime(res.reply.delayMs);

    size_t off = 0;
    for (const Span& s : spans) {
        if (off >= res.dataIn.size()) break;
        const size_t n = std::min(s.n, res.dataIn.size() - off);
        std::memcpy(s.p, res.dataIn.data() + off, n);
        off += n;
    }
    const wire::ExecuteReply& r = res.reply;
    h->status = r.status;
    h->masked_status = static_cast<unsigned char>((r.status >> 1) & 0x7F);
    h->msg_status = 0;
    h->host_status = r.hostStatus;
    h->driver_status = r.driverStatus;
    h->sb_len_wr = 0;
    // Like the driver: sense counts when it carries a sense response code
    // (fixed or descriptor format); DRIVER_SENSE says it was delivered, even
    // when mx_sb_len left room for none of it.
    if (!res.sense.empty() && (res.sense[0] & 0x70) == 0x70) {
        // Fixed and descriptor formats both give the additional length in byte 7.
        size_t len = res.sense.size() > 7 ? std::min<size_t>(8u + res.sense[7], res.sense.size()) : res.sense.size();
        len = std::min<size_t>({len, kSenseBufferSize, h->mx_sb_len});
        if (len > 0) {
            if (h->sbp == nullptr) return EFAULT;
            std::memcpy(h->sbp, res.sense.data(), len);
            h->sb_len_wr = static_cast<unsigned char>(len);
        }
        h->driver_status |= kDriverSense;
    }
    h->resid = r.resid;
    h->duration = static_cast<unsigned>(std::min<uint64_t>(monotonicMs() - start, UINT32_MAX));
    h->info = (h->masked_status != 0 || h->host_status != 0 || h->driver_status != 0) ? SG_INFO_CHECK : SG_INFO_OK;
    debug("SG_IO sg%u op 0x%02x status 0x%02x host %u driver %u sense %u resid %d", handle.sg, req.cdb[0],
          h->status, h->host_status, h->driver_status, h->sb_len_wr, h->resid);
    return 0;
}

}  // namespace

int sgIoctl(const SgHandle& h, int fd, unsigned long request, void* arg) {
    auto fail = [](int e) {
        errno = e;
        return -1;
    };
    auto putInt = [&](int v) {
        if (arg == nullptr) return fail(EFAULT);
        *static_cast<int*>(arg) = v;
        return 0;
    };
    auto getInt = [&](int& v) {
        if (arg == nullptr) return false;
        v = *static_cast<const int*>(arg);
        return true;
    };
    if (request == SG_IO) {
        // The server answers ENODEV itself for a device that went away.
        const int e = sgIo(h, static_cast<sg_io_hdr_t*>(arg));
        return e == 0 ? 0 : fail(e);
    }
    // A device that went away answers nothing but ENODEV.
    const auto dev = findDevice(h.sg);
    if (!dev) return fail(ENODEV);

    std::lock_guard lock(sSettingsMutex);
    FdSettings& s = settingsFor(fd);
    int v = 0;
    switch (request) {
    case SG_GET_SCSI_ID: {
        if (arg == nullptr) return fail(EFAULT);
        auto* id = static_cast<struct sg_scsi_id*>(arg);
        std::memset(id, 0, sizeof *id);
        id->host_no = 0;
        id->channel = 0;
        id->scsi_id = static_cast<int>(h.sg);
        id->lun = 0;
        id->scsi_type = dev->peripheralType;
        id->h_cmd_per_lun = 1;
        id->d_queue_depth = 1;
        return 0;
    }
    case SG_GET_VERSION_NUM: return putInt(kSgVersion);
    case SG_GET_RESERVED_SIZE: return putInt(s.reservedSize);
    case SG_SET_RESERVED_SIZE:
        if (!getInt(v)) return fail(EFAULT);
        if (v < 0) return fail(EINVAL);
        s.reservedSize = std::min(v, kMaxReservedSize);
        return 0;
    case SG_SET_TIMEOUT:
        if (!getInt(v)) return fail(EFAULT);
        if (v < 0) return fail(EIO);
        s.timeoutTicks = v;
        return 0;
    case SG_GET_TIMEOUT: return s.timeoutTicks;
    case SG_EMULATED_HOST: return putInt(0);
    case SG_GET_SG_TABLESIZE: return putInt(128);
    case SG_GET_COMMAND_Q: return putInt(s.commandQueue);
    case SG_SET_COMMAND_Q:
        if (!getInt(v)) return fail(EFAULT);
        s.commandQueue = v != 0;
        return 0;
    case SG_GET_KEEP_ORPHAN: return putInt(s.keepOrphan);
    case SG_SET_KEEP_ORPHAN:
        if (!getInt(v)) return fail(EFAULT);
        s.keepOrphan = v;
        return 0;
    case SG_SET_FORCE_PACK_ID:
        if (!getInt(v)) return fail(EFAULT);
        s.forcePackId = v != 0;
        return 0;
    case SG_GET_PACK_ID: return putInt(-1);
    case SG_GET_NUM_WAITING: return putInt(0);
    case SG_GET_LOW_DMA: return putInt(s.lowDma);
    case SG_SET_FORCE_LOW_DMA:
        if (!getInt(v)) return fail(EFAULT);
        s.lowDma = v != 0;
        return 0;
    case SG_SET_DEBUG: return 0;
    case SG_GET_REQUEST_TABLE:
        if (arg == nullptr) return fail(EFAULT);
        std::memset(arg, 0, sizeof(sg_req_info_t) * SG_MAX_QUEUE);
        return 0;
    case SG_SCSI_RESET:
        if (!getInt(v)) return fail(EFAULT);
        return 0;
    default:
        debug("ioctl 0x%lx on sg%u not served", request, h.sg);
        return fail(ENOTTY);
    }
}

}  // namespace shim
