// What the program must undo when SIGINT, SIGTERM or SIGHUP stops it in the
// middle of a command: temporary files to remove and terminals whose
// settings to put back. The owners register what they made and withdraw it
// when they remove or keep it themselves; the signal handler only calls
// unlink and tcsetattr on what is registered, then ends the program by the
// same signal (the shell sees 128 + its number).
//
// Registration copies what the handler needs ahead of time, so the handler
// allocates nothing and takes no lock. The program registers one or two
// files and one port at a time; the table holds a few more than that, and a
// registration that finds it full says so (the caller then goes on without
// the protection).
#pragma once

#include <termios.h>

#include <cstddef>

// Installs the handler for SIGINT, SIGTERM and SIGHUP (signals that were
// ignored when the program started stay ignored). Once, from main.
void osal_cleanupInstallSignalHandlers();

// Registers `path` for removal on a stopping signal; returns the slot or -1
// when the table is full (or `path` is empty).
int osal_cleanupAddFile(const char* path);
// Withdraws a file slot (after the owner removed or kept the file). -1 is
// ignored.
void osal_cleanupRemoveFile(int slot);

// Registers the open terminal `fd` to be set back to `settings` on a
// stopping signal; returns the slot or -1 when the table is full.
int osal_cleanupAddTerminal(int fd, const termios& settings);
// Withdraws a terminal slot; done before the descriptor is closed, so the
// handler never touches a number the system has given to another file.
void osal_cleanupRemoveTerminal(int slot);

// Slots of each kind.
inline constexpr size_t OSAL_CLEANUP_FILES = 8;
inline constexpr size_t OSAL_CLEANUP_TERMINALS = 4;
