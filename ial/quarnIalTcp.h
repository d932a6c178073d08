// The Ethernet interface library ("IAL-TCP"): reaches one expander through
// its management port, every transfer one SCSI buffer command tunnelled in
// the framed protocol of quarnIalTcpFrame.h. The library core reaches the
// slots only through ial_tcp_query_symbol (quarn/lib.h); they are declared
// here for tests.
#pragma once

#include <cstdio>

#include "quarn/quarnTypes.h"

namespace ial_tcp {

QuarnStatus quarn_ial_version(int8_t* major, int8_t* minor);
QuarnStatus quarn_ial_open(QuarnInstance* owner, InterfaceArg argument, void** ialHandle);
QuarnStatus quarn_ial_close(void* ialHandle);
QuarnStatus quarn_ial_getExpanders(void* ialHandle, ExpanderDescriptor** list);
QuarnStatus quarn_ial_downloadRegion(void* ialHandle, Region* region, uint32_t offset,
                                     uint32_t length, FILE* source, const uint8_t* buffer);
QuarnStatus quarn_ial_uploadRegion(void* ialHandle, Region* region, uint32_t offset,
                                   uint32_t length, FILE* destination, uint8_t* buffer);
QuarnStatus quarn_ial_eraseRegion(void* ialHandle, Region* region);

}  // namespace ial_tcp
