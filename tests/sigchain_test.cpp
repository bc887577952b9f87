// The chain of handlers for the signals that end the program: every guard's
// handler runs, the latest first, whatever order they were pushed and
// popped in; the signal ends with the action it had before; an ignored
// signal stays ignored; one ending is handled at a time.
#include "sigchain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Which handlers ran, in order, as letters.
char ran[16];
volatile std::sig_atomic_t n_ran = 0;
// Whether the other ending signals were blocked while handler a ran.
volatile std::sig_atomic_t others_blocked = -1;

// Where a forked child reports the handlers that ran, -1 in this process.
int report_fd = -1;

void note(char c) {
    if (report_fd >= 0) (void)!write(report_fd, &c, 1);
    const int n = n_ran;
    if (n >= static_cast<int>(sizeof ran - 1)) return;
    ran[n] = c;
    ran[n + 1] = '\0';
    n_ran = n + 1;
}

extern "C" void handler_a(int sig) {
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    others_blocked = sigismember(&now, SIGINT) && sigismember(&now, SIGHUP) &&
                     sigismember(&now, SIGQUIT) && sigismember(&now, SIGTERM);
    note('a');
    sigchain_forward(sig);
}
extern "C" void handler_b(int sig) {
    note('b');
    sigchain_forward(sig);
}
// What handled SIGTERM before the chain: records instead of ending.
extern "C" void before_chain(int) { note('0'); }

class SigchainTest : public ::testing::Test {
protected:
    void SetUp() override {
        n_ran = 0;
        ran[0] = '\0';
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = before_chain;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, &old_);
    }
    void TearDown() override { sigaction(SIGTERM, &old_, nullptr); }

    std::string after_raise() {
        n_ran = 0;
        ran[0] = '\0';
        raise(SIGTERM);
        return ran;
    }

    struct sigaction old_;
};

TEST_F(SigchainTest, EveryHandlerRunsLatestFirstThenTheActionBefore) {
    sigchain_push(handler_a);
    sigchain_push(handler_b);
    EXPECT_EQ(after_raise(), "ba0");
    EXPECT_EQ(others_blocked, 1) << "one ending at a time";
    // Both handed SIGTERM on; popping them now leaves the action before.
    sigchain_pop(handler_b);
    sigchain_pop(handler_a);
    EXPECT_EQ(after_raise(), "0");
}

// A signal that arrives while the chain is held waits, and takes its course
// (every handler, then the action before) when it is released.
TEST_F(SigchainTest, AHeldSignalTakesItsCourseOnRelease) {
    sigchain_push(handler_a);
    sigchain_hold();
    EXPECT_EQ(after_raise(), "");
    sigchain_release();
    EXPECT_EQ(std::string(ran), "a0");
    sigchain_pop(handler_a);
}

TEST_F(SigchainTest, AGuardPoppedFromUnderAnotherLeavesTheChainWhole) {
    for (const bool a_first : {true, false}) {
        SCOPED_TRACE(a_first ? "a pushed first" : "b pushed first");
        sigchain_push(a_first ? handler_a : handler_b);
        sigchain_push(a_first ? handler_b : handler_a);
        // a leaves while b still guards: b then hands on past it.
        sigchain_pop(handler_a);
        EXPECT_EQ(after_raise(), "b0");
        sigchain_pop(handler_b);
        EXPECT_EQ(after_raise(), "0");
        // And in the other order of popping.
        sigchain_push(handler_a);
        sigchain_push(handler_b);
        sigchain_pop(handler_b);
        EXPECT_EQ(after_raise(), "a0");
        sigchain_pop(handler_a);
        EXPECT_EQ(after_raise(), "0");
    }
}

TEST_F(SigchainTest, ASignalIgnoredBeforeStaysIgnored) {
    struct sigaction ign, old, now;
    std::memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGHUP, &ign, &old);
    sigchain_push(handler_a);
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    raise(SIGHUP);
    EXPECT_EQ(std::string(ran), "");
    sigchain_pop(handler_a);
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGHUP, &old, nullptr);
}

// How a forked child ended, and the handlers that ran in it.
struct child_end {
    std::string ran;
    int status = 0;
};

// Runs `body` in a forked child that ends by a signal or by _exit(0).
template <typename Body>
child_end in_child(Body body) {
    child_end e;
    int fds[2];
    if (pipe(fds) != 0) return e;
    const pid_t pid = fork();
    if (pid < 0) return e;
    if (pid == 0) {
        close(fds[0]);
        report_fd = fds[1];
        const rlimit no_core = {0, 0};  // SIGQUIT's default action dumps core
        setrlimit(RLIMIT_CORE, &no_core);
        body();
        // Not reached when the signal ends the process.
        _exit(0);
    }
    close(fds[1]);
    char got[8] = {};
    ssize_t n = 0;
    for (ssize_t r; (r = read(fds[0], got + n, sizeof got - 1 - n)) > 0;) n += r;
    close(fds[0]);
    e.ran = got;
    waitpid(pid, &e.status, 0);
    return e;
}

void expect_ended_by(const child_end& e, int sig) {
    EXPECT_TRUE(WIFSIGNALED(e.status)) << "signal " << sig << " status " << e.status;
    if (WIFSIGNALED(e.status)) {
        EXPECT_EQ(WTERMSIG(e.status), sig);
    }
}

// With the default action before the chain, the signal ends the process by
// that signal, as its parent expects, after every handler has run.
TEST(Sigchain, TheProgramEndsByTheSignalAfterEveryHandler) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        const child_end e = in_child([sig] {
            signal(sig, SIG_DFL);
            sigchain_push(handler_a);
            sigchain_push(handler_b);
            raise(sig);
        });
        EXPECT_EQ(e.ran, "ba");
        expect_ended_by(e, sig);
    }
}

// The program ending itself by a signal: the guards still clean up, and it
// ends by that signal whatever the signal's action before the chain was
// (one that does not end the program, or ignored) and when it is blocked.
TEST(Sigchain, DyingByASignalRunsTheChainAndEndsByIt) {
    const struct {
        const char* name;
        void (*before)(int);
        const char* ran;  // an ignored signal has no chain
    } cases[] = {{"default before", SIG_DFL, "ba"},
                 {"a handler before", before_chain, "ba"},
                 {"ignored before", SIG_IGN, ""}};
    for (const auto& c : cases) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(sig));
            const child_end e = in_child([&c, sig] {
                signal(sig, c.before);
                sigchain_push(handler_a);
                sigchain_push(handler_b);
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, sig);
                sigprocmask(SIG_BLOCK, &only, nullptr);
                sigchain_die_by(sig);
            });
            EXPECT_EQ(e.ran, c.ran);
            expect_ended_by(e, sig);
        }
    }
}

}  // namespace
