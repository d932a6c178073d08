// Plain words for an interface that could not be opened, where the status
// alone would mislead the operator.
#pragma once

#include <cstdint>

#include "quarn/quarnTypes.h"

// True when the interface library that serves `interfaceType` is registered
// but answers none of its slots: that interface is not in this build (as
// opposed to a library that lacks one slot, a mapping failure proper).
bool interfaceInBuild(uint32_t interfaceType);

// Says that the interface is not available in this build, the way a command
// that is not in this build says so, and returns what such a command
// returns (STATUS_NOT_APPLICABLE). The status is taken as shown.
QuarnStatus reportInterfaceNotInBuild(uint32_t interfaceType);

// After a failed in-band open, what the host's SCSI generic nodes say about
// it: with none listed, says that no SCSI generic device was found (the
// status stays); with nodes this user may not open read-write, says so and
// returns STATUS_PERMISSION_DENIED, since the expander may sit behind one of
// them. Otherwise returns `opened`.
QuarnStatus explainInbandOpenFailure(QuarnStatus opened);
