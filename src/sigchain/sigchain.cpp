#include "sigchain.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace {

constexpr int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int n_ending = sizeof ending / sizeof ending[0];
// Guards at once: the terminal and a replace under way.
constexpr int max_depth = 4;

struct chain_link {
    sigchain_handler handler;
    struct sigaction covered;  // what was installed before this handler
};

// Each signal's chain, latest last.  Changed only with the ending signals
// blocked, so a handler always sees a whole chain.
struct chain {
    chain_link links[max_depth];
    volatile std::sig_atomic_t depth;
};
chain chains[n_ending];

// The one mask: while any chained handler runs, every ending signal waits,
// so one ending is handled at a time and no handler sees another's chain
// half changed.
sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : ending) sigaddset(&set, s);
    return set;
}

class ending_blocked {
public:
    ending_blocked() {
        const sigset_t set = ending_set();
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~ending_blocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    ending_blocked(const ending_blocked&) = delete;
    ending_blocked& operator=(const ending_blocked&) = delete;

private:
    sigset_t old_;
};

bool is_ignore(const struct sigaction& sa) {
    return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
}

int index_of(int sig) {
    for (int i = 0; i < n_ending; ++i)
        if (ending[i] == sig) return i;
    return -1;
}

}  // namespace

bool sigchain_push(sigchain_handler h) {
    const ending_blocked blocked;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = h;
    sa.sa_mask = ending_set();
    bool ok = true;
    for (int i = 0; i < n_ending; ++i) {
        chain& c = chains[i];
        if (c.depth == max_depth) {
            ok = false;
            continue;
        }
        chain_link& l = c.links[c.depth];
        if (::sigaction(ending[i], &sa, &l.covered) != 0) continue;
        if (c.depth == 0 && is_ignore(l.covered)) {
            // The user chose to ignore it: the program does not end by it.
            ::sigaction(ending[i], &l.covered, nullptr);
            continue;
        }
        l.handler = h;
        c.depth = c.depth + 1;
    }
    assert(ok && "more guards than the signal chain holds");
    return ok;
}

void sigchain_pop(sigchain_handler h) {
    const ending_blocked blocked;
    for (int i = 0; i < n_ending; ++i) {
        chain& c = chains[i];
        int k = c.depth - 1;
        while (k >= 0 && c.links[k].handler != h) --k;
        if (k < 0) continue;  // not in this chain (ignored, or forwarded already)
        if (k == c.depth - 1)
            ::sigaction(ending[i], &c.links[k].covered, nullptr);
        else
            c.links[k + 1].covered = c.links[k].covered;  // the one above now hands on past it
        for (int j = k; j + 1 < c.depth; ++j) c.links[j] = c.links[j + 1];
        c.depth = c.depth - 1;
    }
}

void sigchain_forward(int sig) {
    const int saved_errno = errno;
    const int i = index_of(sig);
    if (i >= 0 && chains[i].depth > 0) {
        chain& c = chains[i];
        ::sigaction(sig, &c.links[c.depth - 1].covered, nullptr);
        c.depth = c.depth - 1;
    }
    ::raise(sig);
    errno = saved_errno;
}

void sigchain_die_by(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    {
        const ending_blocked blocked;
        const int i = index_of(sig);
        // The last handler of the chain hands the signal on to the default
        // action instead of the one it covered; with no chain (or an ignored
        // signal) the default action is installed at once.
        if (i >= 0 && chains[i].depth > 0)
            chains[i].links[0].covered = dfl;
        else
            ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    // Not reached but for a signal whose default action does not end the
    // program (a caller's bug): end all the same, as a shell reports it.
    ::_exit(128 + sig);
}

namespace {
sigset_t mask_before_hold;
bool holding = false;
}  // namespace

void sigchain_hold() {
    assert(!holding);
    const sigset_t set = ending_set();
    ::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
    holding = true;
}

void sigchain_release() {
    assert(holding);
    holding = false;
    ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}
