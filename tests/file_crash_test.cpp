// Kills a process that saves over and over with SIGKILL at every step of
// its saves, one kill per run: rules.ini must always hold exactly the text of
// the last save that finished, and the next save must go through whatever
// the kill left behind.  The kills fall where the file layer's test seam is
// asked, so each run stops at a chosen step, however busy the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "iniedit.h"
#include "ini_util.h"

namespace {

using ini_test::scratch_dir;
using ini_test::slurp;
using ini_test::spit;

std::string rules_with(const char* cost) {
    // Big enough that a save writes it in several pieces.
    std::string t = "; a rules file of many units\r\n";
    for (int u = 0; u < 1500; ++u) {
        t += "[U" + std::to_string(u) + "]\r\nCost=" + std::to_string(u) + "\r\nArmor=light\r\n";
        if (u == 200) t += "[TSLA]\r\nCost=" + std::string(cost) + "\r\nPower=-150\r\n";
        for (int k = 0; k < 5; ++k) t += "Note" + std::to_string(k) + "=unmanaged text to copy\r\n";
    }
    return t;
}

// The seam's calls so far, the step of each, the one at which the process
// kills itself (none when 0), and whether the exchange is refused as by a
// file system that has none.
int seam_calls = 0;
int kill_at_call = 0;
bool no_exchange = false;
std::vector<replace_step> steps;

int count_or_kill(replace_step st) {
    steps.push_back(st);
    if (++seam_calls == kill_at_call) kill(getpid(), SIGKILL);
    return no_exchange && st == replace_step::exchange ? EINVAL : 0;
}

// One save of rules.ini in the current folder with TSLA/Cost switched
// between 111 and 222.
bool switch_cost() {
    ini store("def.ini");
    if (!store.read_file()) return false;
    store.assign("rules.ini");
    if (!store.readkey()) return false;
    store.changekey("TSLA", "Cost", store.getkey("TSLA", "Cost") == "222" ? "111" : "222");
    return store.write_file(app);
}

// How many saves have their text in place when killed at seam call `at`:
// with the exchange the look comes after it; without, before the rename.
int in_place_when_killed_at(int at) {
    int n = 0;
    for (int i = 0; i < at; ++i)
        if (steps[i] == replace_step::look && (i + 1 < at || !no_exchange)) ++n;
    return n;
}

// A leftover of a kill, aged as by the time the user saves again.
void age_leftover() {
    if (ini_test::exists("tiniedit.tmp")) ini_test::age("tiniedit.tmp");
}

TEST(SaveCrash, KilledAtEveryStepOfTwoSavesLeavesTheLastSavedText) {
    for (const bool without_exchange : {false, true}) {
        SCOPED_TRACE(without_exchange ? "no exchange: look, then rename" : "exchange, then look");
        no_exchange = without_exchange;
        scratch_dir dir;
        spit("def.ini", "[TSLA]\nCost=1500\nPower=0\n[U7]\nCost=0\n");
        const std::string low = rules_with("111"), high = rules_with("222");
        spit("rules.ini", low);

        // How often one save asks the seam: two saves here, back to the old text.
        seam_calls = kill_at_call = 0;
        steps.clear();
        ASSERT_TRUE(ini_test::with_fault(count_or_kill, switch_cost));
        ASSERT_EQ(slurp("rules.ini"), high);
        const int per_save = seam_calls;
        ASSERT_TRUE(ini_test::with_fault(count_or_kill, switch_cost));
        ASSERT_EQ(seam_calls, 2 * per_save);
        ASSERT_EQ(slurp("rules.ini"), low);
        // Every step once at least: create, write, sync, close, exchange, look.
        ASSERT_GE(per_save, 6);

        // Each run saves twice and is killed at call `at`: the file then
        // holds the text the run found, switched once for each save whose
        // text was in place.
        int saw_low = 0, saw_high = 0;
        for (int at = 1; at <= 2 * per_save; ++at) {
            SCOPED_TRACE("killed at the seam's call " + std::to_string(at) + " of " + std::to_string(2 * per_save));
            age_leftover();
            const std::string found = slurp("rules.ini");
            const int code = ini_test::in_child([at] {
                const ini_test::fault_seam seam(count_or_kill);
                seam_calls = 0;
                kill_at_call = at;
                return switch_cost() && switch_cost() ? 0 : 1;
            });
            ASSERT_EQ(code, 128 + SIGKILL) << "the run was not killed: a save failed, or made fewer steps";
            const std::string now = slurp("rules.ini");
            if (now == low) ++saw_low;
            else if (now == high) ++saw_high;
            else FAIL() << "rules.ini holds neither text (" << now.size() << " bytes)";
            ASSERT_EQ(now == found, in_place_when_killed_at(at) != 1) << "rules.ini holds the text of the wrong save";
        }
        std::printf("%d kills in two saves of %d steps: %d found Cost=111, %d found Cost=222\n", 2 * per_save,
                    per_save, saw_low, saw_high);
        // After the last kill, saves go through and leave no temporary.
        age_leftover();
        ASSERT_TRUE(switch_cost());
        EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
    }
    no_exchange = false;
}

// Killed at each step of a Save, holding the folder: rules.ini keeps its old
// text (or, killed after the exchange, has the new one), and what the kill
// left at the temporary's name, unlocked and just written, is kept by the
// next Save (of another process) as another program's; a minute later it
// is a crash's, and goes.
TEST(SaveCrash, KilledAtEachStepLeavesTheOldTextAndNoLock) {
    static replace_step at;
    for (const replace_step step : {replace_step::create, replace_step::write, replace_step::sync,
                                    replace_step::close, replace_step::exchange, replace_step::look}) {
        SCOPED_TRACE(static_cast<int>(step));
        scratch_dir dir;
        spit("def.ini", "[TSLA]\nCost=1500\n");
        const std::string old = "[TSLA]\r\nCost=111\r\n", edited = "[TSLA]\r\nCost=900\r\n";
        spit("rules.ini", old);
        at = step;
        const int code = ini_test::in_child([] {
            const ini_test::fault_seam seam([](replace_step st) {
                if (st == at) kill(getpid(), SIGKILL);
                return 0;
            });
            ini s("def.ini");
            ini_test::load_edited(s);
            s.write_file(app);
            return 0;
        });
        EXPECT_EQ(code, 128 + SIGKILL);
        const bool replaced = step == replace_step::look;
        EXPECT_EQ(slurp("rules.ini"), replaced ? edited : old);
        const bool left = step != replace_step::create;
        ASSERT_EQ(ini_test::exists("tiniedit.tmp"), left);
        const std::string leftover = left ? slurp("tiniedit.tmp") : "";
        if (replaced) {
            EXPECT_EQ(leftover, old) << "the exchange leaves the old text behind";
        }
        ini next("def.ini");
        ini_test::load_edited(next);
        if (left) {
            EXPECT_FALSE(next.write_file(app));
            EXPECT_EQ(next.error(), file_error::being_written);
            EXPECT_EQ(slurp("tiniedit.tmp"), leftover);
            age_leftover();
        }
        ASSERT_TRUE(next.write_file(app)) << error_text(next.error());
        EXPECT_EQ(slurp("rules.ini"), edited);
        EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
    }
}

}  // namespace
