// The stopping-signal cleanup table. Everything the handler reads is
// published through lock-free atomics: a slot is filled completely before
// its pointer or descriptor becomes visible, and withdrawn before what it
// names goes away.
#include "osalCleanup.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

static_assert(std::atomic<char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler may only read lock-free atomics");

constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct TerminalSlot {
    std::atomic<bool> taken{false};
    std::atomic<int> fd{-1};  // published last
    termios settings{};
};

// The table lives as long as the process: the handler may run at any time.
struct Table {
    std::array<std::atomic<char*>, OSAL_CLEANUP_FILES> files{};
    std::array<TerminalSlot, OSAL_CLEANUP_TERMINALS> terminals{};
};

Table& table() {
    static Table t;
    return t;
}

extern "C" void onStoppingSignal(int sig) {
    Table& t = table();
    for (auto& file : t.files)
        if (const char* path = file.load()) ::unlink(path);
    for (auto& terminal : t.terminals)
        if (const int fd = terminal.fd.load(); fd >= 0) ::tcsetattr(fd, TCSANOW, &terminal.settings);
    // The program ends by the signal that stopped it, so that its caller
    // (a shell, a script's loop) sees why.
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    ::sigaction(sig, &deflt, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // only if the signal did not end the program
}

}  // namespace

void osal_cleanupInstallSignalHandlers() {
    table();  // made before any handler can run
    struct sigaction action {};
    action.sa_handler = onStoppingSignal;
    // A second stopping signal waits: the first one's cleanup is run once.
    sigemptyset(&action.sa_mask);
    for (int sig : kStoppingSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kStoppingSignals) {
        struct sigaction old {};
        // A signal the caller chose to ignore (nohup, a background job)
        // stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

int osal_cleanupAddFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return -1;
    char* copy = ::strdup(path);
    if (copy == nullptr) return -1;
    auto& files = table().files;
    for (size_t i = 0; i < files.size(); ++i) {
        char* empty = nullptr;
        if (files[i].compare_exchange_strong(empty, copy)) return static_cast<int>(i);
    }
    std::free(copy);
    return -1;
}

void osal_cleanupRemoveFile(int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= OSAL_CLEANUP_FILES) return;
    std::free(table().files[static_cast<size_t>(slot)].exchange(nullptr));
}

int osal_cleanupAddTerminal(int fd, const termios& settings) {
    if (fd < 0) return -1;
    auto& terminals = table().terminals;
    for (size_t i = 0; i < terminals.size(); ++i) {
        bool free = false;
        if (!terminals[i].taken.compare_exchange_strong(free, true)) continue;
        terminals[i].settings = settings;
        terminals[i].fd.store(fd);
        return static_cast<int>(i);
    }
    return -1;
}

void osal_cleanupRemoveTerminal(int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= OSAL_CLEANUP_TERMINALS) return;
    TerminalSlot& terminal = table().terminals[static_cast<size_t>(slot)];
    terminal.fd.store(-1);
    terminal.taken.store(false);
}
