// replace_file on its own, without the store: its steps (begin, write, the
// look, the replace, abandon) in order, and each of them failing through
// the fault seam.  After every failure the target holds its old bytes, or
// is still missing, and the temporary is gone.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>

#include "fileerror.h"
#include "ini_util.h"
#include "wholefile.h"

namespace fs = std::filesystem;
using ini_test::exists;
using ini_test::scratch_dir;
using ini_test::slurp;
using ini_test::spit;

namespace {

// The answer the seam gives at the exchange for a file system that has
// none, so that the replace looks and then renames.
#ifdef _WIN32
constexpr int no_exchange = ERROR_NOT_SUPPORTED;
constexpr int refused = ERROR_WRITE_FAULT;
#else
constexpr int no_exchange = EINVAL;
constexpr int refused = EIO;
#endif

const std::string old_text = "[TSLA]\r\nCost=1000\r\n";
const std::string new_text = "[TSLA]\r\nCost=900\r\n";

// The seam's answer at one step, for the test that sets it.
replace_step failing_step;
int failing_code;
int fail_one_step(replace_step s) { return s == failing_step ? failing_code : 0; }

// One replace of "rules.ini" by new_text, in pieces, expecting `expected`
// there (nothing expected when null): what it said, "done" or the error
// and the file it was about.
std::string replace_rules(const std::string* expected) {
    replace_file r;
    if (r.begin("rules.ini", "tiniedit.tmp")) {
        if (expected) r.expect_target(*expected);
        r.write(new_text.substr(0, 8));
        r.write(new_text.substr(8));
        if (r.commit()) return r.failed_file().empty() && r.error() == 0 ? "done" : "done, yet a failure named";
    }
    return std::to_string(r.error()) + " " + r.failed_file();
}

}  // namespace

// Every step in order: over a target that is there, looked at by
// exchange or (a file system without one) before a rename, or written
// whole with no look (a rename); and a target that is not there, expected
// to stay missing or not.  The target ends holding the new text, and
// nothing else is left.
TEST(ReplaceFile, StepsInOrderReplaceTheTarget) {
    const struct {
        const char* what;
        bool there, looking;
        int exchange_answer;
    } cases[] = {
        {"looked at by exchange", true, true, 0},
        {"looked at, no exchange", true, true, no_exchange},
        {"written whole", true, false, 0},
        {"created, none expected", false, true, 0},
        {"created", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        if (c.there) spit("rules.ini", old_text);
        const std::string expected = c.there ? old_text : "";
        failing_step = replace_step::exchange;
        failing_code = c.exchange_answer;
        const ini_test::fault_seam seam(fail_one_step);
        EXPECT_EQ(replace_rules(c.looking ? &expected : nullptr), "done");
        EXPECT_EQ(slurp("rules.ini"), new_text);
        EXPECT_FALSE(exists("tiniedit.tmp"));
    }
}

// begin() holds the target: it says whether there was one and reads it for
// a caller that kept none of its bytes.
TEST(ReplaceFile, BeginHoldsAndReadsTheTarget) {
    scratch_dir dir;
    replace_file r;
    ASSERT_TRUE(r.begin("rules.ini", "tiniedit.tmp"));
    EXPECT_FALSE(r.existed());
    r.abandon();
    spit("rules.ini", old_text);
    ASSERT_TRUE(r.begin("rules.ini", "tiniedit.tmp"));
    EXPECT_TRUE(r.existed());
    EXPECT_TRUE(exists("tiniedit.tmp"));  // made at once: the folder is this replace's
    std::string bytes;
    ASSERT_TRUE(r.read_target(bytes));
    EXPECT_EQ(bytes, old_text);
    ASSERT_TRUE(r.read_target(bytes));  // from the start again
    EXPECT_EQ(bytes, old_text);
}

// Each step refused in turn, as a full disk or a failing device refuses
// it: the first failure is kept, named by the file it was about, what
// follows is dropped, and nothing changes.
TEST(ReplaceFile, EachStepFailingLeavesTheTargetAsItWas) {
    const struct {
        replace_step step;
        const char* named;
    } cases[] = {
        {replace_step::create, "tiniedit.tmp"}, {replace_step::write, "tiniedit.tmp"},
        {replace_step::sync, "tiniedit.tmp"},   {replace_step::close, "tiniedit.tmp"},
        {replace_step::exchange, "rules.ini"},  {replace_step::look, "rules.ini"},
    };
    for (const auto& c : cases)
        for (const bool there : {true, false}) {
            SCOPED_TRACE(static_cast<int>(c.step));
            SCOPED_TRACE(there ? "target there" : "no target");
            scratch_dir dir;
            if (there) spit("rules.ini", old_text);
            const std::string expected = there ? old_text : "";
            failing_step = c.step;
            failing_code = refused;
            const ini_test::fault_seam seam(fail_one_step);
            EXPECT_EQ(replace_rules(&expected), std::to_string(refused) + " " + c.named);
            if (there) {
                EXPECT_EQ(slurp("rules.ini"), old_text);
            } else {
                EXPECT_FALSE(exists("rules.ini"));
            }
            EXPECT_FALSE(exists("tiniedit.tmp"));
        }
}

// The look: a target that does not hold the bytes expected, by exchange
// and by rename, or one that appeared while the temporary was written
// where none was, is refused as changed on disk and stays as it is.
TEST(ReplaceFile, TheLookRefusesATargetNotAsExpected) {
    static bool plant;
    const struct {
        const char* what;
        bool appeared;
        int exchange_answer;
    } cases[] = {
        {"other bytes", false, 0},
        {"other bytes, no exchange", false, no_exchange},
        {"appeared", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        if (!c.appeared) spit("rules.ini", old_text);
        plant = c.appeared;
        failing_code = c.exchange_answer;
        const ini_test::fault_seam seam([](replace_step s) {
            if (s == replace_step::write && plant) spit("rules.ini", "theirs\r\n");
            return s == replace_step::exchange ? failing_code : 0;
        });
        const std::string expected = c.appeared ? "" : "[TSLA]\r\nCost=1001\r\n";
        EXPECT_EQ(replace_rules(&expected), std::to_string(file_error::changed_on_disk) + " rules.ini");
        EXPECT_EQ(slurp("rules.ini"), c.appeared ? "theirs\r\n" : old_text);
        EXPECT_FALSE(exists("tiniedit.tmp"));
    }
}

// abandon(), or the end of the object, removes the temporary however far
// the replace got, and the folder is free for the next one.
TEST(ReplaceFile, AbandonLeavesNothingBehind) {
    scratch_dir dir;
    spit("rules.ini", old_text);
    {
        replace_file r;
        ASSERT_TRUE(r.begin("rules.ini", "tiniedit.tmp"));
        r.write(new_text);
        r.abandon();
        EXPECT_FALSE(exists("tiniedit.tmp"));
        r.abandon();  // twice is once
        ASSERT_TRUE(r.begin("rules.ini", "tiniedit.tmp"));
        r.write(new_text);
    }  // gone with the object
    EXPECT_FALSE(exists("tiniedit.tmp"));
    EXPECT_EQ(slurp("rules.ini"), old_text);
    EXPECT_EQ(replace_rules(&old_text), "done");
}

// A begin() refused by the target leaves nothing behind: a folder in its
// place, a file without a write bit.
TEST(ReplaceFile, BeginRefusedByTheTarget) {
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder" : "no write bit");
        scratch_dir dir;
        if (folder) {
            fs::create_directory("rules.ini");
        } else {
            spit("rules.ini", old_text);
            fs::permissions("rules.ini", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
        replace_file r;
        EXPECT_FALSE(r.begin("rules.ini", "tiniedit.tmp"));
        if (folder) {
            EXPECT_NE(r.error(), 0);
        } else {
            EXPECT_EQ(r.error(), file_error::read_only);
        }
        EXPECT_EQ(r.failed_file(), "rules.ini");
        EXPECT_FALSE(exists("tiniedit.tmp"));
        fs::permissions("rules.ini", fs::perms::owner_write, fs::perm_options::add);
    }
}
