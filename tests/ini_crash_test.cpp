// Kills a process that saves in a loop with SIGKILL at random moments, many
// times: rules.ini must always hold exactly the old or the new text, and the
// next save must go through whatever the kill left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "iniedit.h"
#include "ini_util.h"

namespace {

using ini_test::scratch_dir;
using ini_test::slurp;
using ini_test::spit;

std::string rules_with(const char* cost) {
    std::string t = "; a rules file big enough that a save takes a while\r\n";
    for (int u = 0; u < 400; ++u) {
        t += "[U" + std::to_string(u) + "]\r\nCost=" + std::to_string(u) + "\r\nArmor=light\r\n";
        if (u == 200) t += "[TSLA]\r\nCost=" + std::string(cost) + "\r\nPower=-150\r\n";
        for (int k = 0; k < 5; ++k) t += "Note" + std::to_string(k) + "=unmanaged text to copy\r\n";
    }
    return t;
}

TEST(SaveCrash, KilledAtRandomMomentsLeavesOldOrNewText) {
    scratch_dir dir;
    spit("def.ini", "[TSLA]\nCost=1500\nPower=0\n[U7]\nCost=0\n");
    const std::string low = rules_with("111"), high = rules_with("222");
    spit("rules.ini", low);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(0, 40000);

    const std::string where = dir.path().string();
    char* const args[] = {const_cast<char*>(CRASH_DRIVER), const_cast<char*>(where.c_str()), nullptr};
    int saw_low = 0, saw_high = 0;
    constexpr int kills = 200;
    for (int i = 0; i < kills; ++i) {
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, CRASH_DRIVER, nullptr, nullptr, args, environ), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        kill(pid, SIGKILL);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st)) << "the driver stopped by itself, status " << st;
        const std::string now = slurp("rules.ini");
        if (now == low) ++saw_low;
        else if (now == high) ++saw_high;
        else FAIL() << "after kill " << i << " rules.ini holds neither text (" << now.size() << " bytes)";
    }
    std::printf("%d kills: %d found Cost=111, %d found Cost=222\n", kills, saw_low, saw_high);
    // The kills must have fallen on both sides of many saves.
    EXPECT_GT(saw_low, 10);
    EXPECT_GT(saw_high, 10);
}

// Killed at each step of a Save, holding the folder: rules.ini keeps its old
// text, and the next Save (of another process) takes what is left for a
// crash's and goes through.
TEST(SaveCrash, KilledAtEachStepLeavesTheOldTextAndNoLock) {
    static replace_step at;
    for (const replace_step step : {replace_step::create, replace_step::write, replace_step::sync,
                                    replace_step::close, replace_step::rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        scratch_dir dir;
        spit("def.ini", "[TSLA]\nCost=1500\n");
        const std::string old = "[TSLA]\r\nCost=111\r\n";
        spit("rules.ini", old);
        at = step;
        const int code = ini_test::in_child([] {
            replace_fault = [](replace_step st) {
                if (st == at) kill(getpid(), SIGKILL);
                return 0;
            };
            ini s("def.ini");
            ini_test::load_edited(s);
            s.write_file(app);
            return 0;
        });
        EXPECT_EQ(code, 128 + SIGKILL);
        EXPECT_EQ(slurp("rules.ini"), old);
        ini next("def.ini");
        ini_test::load_edited(next);
        ASSERT_TRUE(next.write_file(app)) << error_text(next.error());
        EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=900\r\n");
        EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
    }
}

}  // namespace
