// The checks `down` makes on an image before it writes it (pre-validation)
// and the operator's go-ahead. A failed check stops the command unless -f
// is given: -y answers the routine question, it does not wave a damaged or
// foreign image through.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

#include "quarn/quarnStatus.h"

inline constexpr const char* DOWNLOAD_QUESTION = "Are you sure to download file to expander?(y/n):";
inline constexpr const char* DOWNLOAD_ABORT = "Download operation aborted by user\n";

// Asks the download question unless -f or -y was given.
QuarnStatus downloadGoAhead();

// Firmware: signature, product match with the expander, checksum, the
// region's and the image's versions. Returns 0 to go on, else the status
// that ends the command.
QuarnStatus validateFwFile(FILE* file, uint32_t regionClass, uint32_t regionIndex);

// Manufacturing image: kind byte and page checksums, then the versions.
// Returns 0 to go on, else the status that ends the command.
QuarnStatus validateMfgImage(FILE* file, const std::vector<uint8_t>& image, uint32_t regionClass,
                             uint32_t regionIndex);

// A manufacturing region saved whole (`up mfg FILE N`): a page image whose
// pages end at the erased-flash mark, followed by erased bytes (0xFF) to the
// end of the file. Gives the length of the page image in front, or nothing
// when the file is not of that form (an image that ends with the file is
// not: it has nothing to cut).
std::optional<size_t> savedRegionImageLength(const std::vector<uint8_t>& file);

// Boot record: the chip library's check. Returns 0 to go on, else the
// status that ends the command.
QuarnStatus validateBootRecordFile(FILE* file);
