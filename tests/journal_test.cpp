// The journal of unsaved values: its reader on a table of journals good and
// bad, its text read back as written, and the policy on a state folder of
// the test's own (two holders, a failing write, the leftovers of an ended
// editor).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ini_util.h"
#include "journal.h"
#include "scratch.h"
#include "whole_file.h"

namespace {

// The reader tests pass text through read_journal and then differing_values, against a store
// filled from a string. The file tests drive journal objects through start, keep, left_behind,
// take_in and drop, and look at the state folder after the steps that matter. Each file test gets
// its own fixture, so files() lists only what that test's journals left there. Ending a journal
// object without drop stands for an editor that died with values unsaved. Failing writes come from
// the file layer's fault seam, which asks disk_full_at at each step.
constexpr const char* folder = "/games/red alert";

// The store a journal is compared with: rules.ini's values, as read.
ini store_of(const char* text = "[TSLA]\nCost=1500\nPower=100\n[E1]\nCost=100\n") {
    // Filled from the string rather than a rules.ini on disk. With the default text, a journal's
    // Cost=1500 for TSLA is no difference and Cost=700 is one.
    ini s("def.ini");
    s.read_text(text);
    return s;
}

// A journal's text with the header a writer gives, `count` values said.
std::string journal_with(const std::string& units, int count, const std::string& place = folder) {
    // `count` is not worked out from `units`, so a case can announce 2 values, give one and be
    // read as cut short. The size 3 and digest 00 do not fit the store's text, yet the good cases
    // pass: neither counts as a fault here.
    return "; comment\n[dvedit journal]\nFormat=1\nFolder=" + place +
           "\nRulesSize=3\nRulesDigest=00\nWritten=2026-01-02T03:04:05.678Z\nEditor=dvedit\nValues=" +
           std::to_string(count) + "\n" + units;
}

// One journal text and its expected outcome. `fault` is the first one met in either stage, and
// `differing` is in the journal's order, empty both for a fault and for values equal to the
// store's.
struct reader_case {
    const char* what;
    std::string text;
    journal_fault fault;
    std::vector<std::string> differing;  // "TOPIC.Key=value"
};

TEST(JournalReader, TakesWholeJournalsOnlyAndTellsWhatDiffers) {
    // In the first case Power=100 equals the store's value, so three values read give two that
    // differ. "Cost=70" without a line end is a cut even though the count of 1 is met, since the
    // value may have been 700.
    const reader_case cases[] = {
        {"good", journal_with("\n[TSLA]\nCost=700\nPower=100\n[E1]\nCost=90\n", 3), journal_fault::none,
         {"TSLA.Cost=700", "E1.Cost=90"}},
        {"line ends of a Windows editor", journal_with("[TSLA]\r\nCost=700\r\n", 1), journal_fault::none,
         {"TSLA.Cost=700"}},
        {"a value with blanks and a semicolon", journal_with("[TSLA]\nPower=-150 ; drains\n", 1), journal_fault::none,
         {"TSLA.Power=-150 ; drains"}},
        {"values equal to the file", journal_with("[TSLA]\nCost=1500\n", 1), journal_fault::none, {}},
        {"cut in its last line", journal_with("[TSLA]\nCost=70", 1), journal_fault::cut_short, {}},
        {"cut before its last value", journal_with("[TSLA]\nCost=700\n", 2), journal_fault::cut_short, {}},
        {"cut in its header", "[dvedit journal]\nFormat=1\nFolder=/games/red alert\n", journal_fault::cut_short, {}},
        {"empty", "", journal_fault::cut_short, {}},
        {"another folder's", journal_with("[TSLA]\nCost=700\n", 1, "/games/other"), journal_fault::other_folder, {}},
        {"a later format", "[dvedit journal]\nFormat=2\n", journal_fault::newer_format, {}},
        {"not INI", "hello there\n", journal_fault::not_journal, {}},
        {"another INI file", "[TSLA]\nCost=700\n", journal_fault::not_journal, {}},
        {"a section line without its end", journal_with("[TSLA\nCost=700\n", 1), journal_fault::not_journal, {}},
        {"a unit the store lacks", journal_with("[XXXX]\nCost=700\n", 1), journal_fault::unknown, {}},
        {"a field the store lacks", journal_with("[TSLA]\nColour=red\n", 1), journal_fault::unknown, {}},
        {"a unit twice", journal_with("[TSLA]\nCost=700\n[TSLA]\nPower=5\n", 2), journal_fault::twice, {}},
        {"a field twice", journal_with("[TSLA]\nCost=700\nCost=800\n", 2), journal_fault::twice, {}},
    };
    const ini store = store_of();
    for (const reader_case& c : cases) {
        SCOPED_TRACE(c.what);
        const journal_read j = read_journal(c.text, folder);
        std::vector<journal_value> diff;
        // The store is consulted only for a journal that read without fault. A unit or field the
        // store lacks can come to light only in this second stage, as read_journal is not given
        // the store.
        const journal_fault fault = j.fault != journal_fault::none ? j.fault : differing_values(j, store, diff);
        EXPECT_EQ(fault, c.fault) << journal_fault_text(fault);
        std::vector<std::string> got;
        for (const journal_value& v : diff) got.push_back(v.topic + "." + v.key + "=" + v.value);
        // Also proves that a fault found by differing_values leaves nothing in `diff`, for
        // instance when the unit is unknown.
        EXPECT_EQ(got, c.differing);
        // A journal with a fault is never taken in part.
        if (j.fault != journal_fault::none) {
            // `differing` cannot show this, because the second stage is skipped after a reader's
            // fault.
            EXPECT_TRUE(j.values.empty());
        }
    }
}

TEST(JournalText, ReadsBackAsWrittenAndOnlyHoldsNamesThatDo) {
    journal_header head;
    // Backslashes and a blank here, and the semicolon and commas in the values below, must come
    // back unaltered.
    head.folder = "C:\\Games\\Red Alert";
    head.rules_size = 1234;
    head.rules_digest = digest_text("rules");
    head.written = utc_now_text();
    head.editor = "dvedit 1.0, process 7";
    const std::vector<journal_value> values = {{"TSLA", "Cost", "700"}, {"TSLA", "Power", "-150 ; drains"},
                                               {"E1", "Owner", "soviet,allies"}};
    // The reader gets the same folder as the header; another one would end in other_folder before
    // the values could be compared.
    const journal_read j = read_journal(journal_text(head, values), head.folder);
    ASSERT_EQ(j.fault, journal_fault::none) << journal_fault_text(j.fault);
    EXPECT_EQ(j.header.rules_size, 1234u);
    EXPECT_EQ(j.header.rules_digest, head.rules_digest);
    EXPECT_EQ(j.header.written, head.written);
    EXPECT_EQ(j.header.editor, head.editor);
    // Fatal on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(j.values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(j.values[i].value, values[i].value);

    // A key line reads to its first "=", and ";" or "[" would start a
    // comment or a section; a section name ends at "]".
    EXPECT_FALSE(journal_can_hold("TSLA", "; note"));
    EXPECT_FALSE(journal_can_hold("TSLA", "[X]Cost"));
    EXPECT_FALSE(journal_can_hold("TSLA", ""));
    EXPECT_FALSE(journal_can_hold("A]B", "Cost"));
    EXPECT_TRUE(journal_can_hold("TSLA", " Cost"));
}

TEST(JournalText, NamesTellFoldersApartAndTimesSort) {
    // The readable part is the last folder name with its blank made "_". A closing backslash is
    // ignored, and a root, which has no last name, becomes "folder".
    EXPECT_EQ(journal_prefix("/games/red alert").substr(0, 10), "red_alert-");
    EXPECT_EQ(journal_prefix("C:\\Games\\RA\\").substr(0, 3), "RA-");
    EXPECT_EQ(journal_prefix("/").substr(0, 7), "folder-");
    // Both folders are called "game", so what follows the dash has to depend on the whole path.
    EXPECT_NE(journal_prefix("/a/game"), journal_prefix("/b/game"));
    EXPECT_EQ(digest_text("").size(), 16u);
    const std::string t = utc_now_text();
    // The length of a time such as the one compared below: 10 for the day, "T", 12 for the time
    // with milliseconds, "Z". With every field at a fixed width, comparing strings compares times.
    ASSERT_EQ(t.size(), 24u) << t;
    EXPECT_EQ(t.back(), 'Z');
    EXPECT_LT(std::string("2026-01-02T03:04:05.678Z"), t);
}

// A full disk at one step of a journal's write.
replace_step failing_step;
// The seam takes a plain function pointer, which cannot capture, so the chosen step is passed in a
// global. 0 lets a step go ahead.
int disk_full_at(replace_step s) { return s == failing_step ? ENOSPC : 0; }

class JournalFiles : public ::testing::Test {
protected:
    scratch_state state;
    scratch_folder game{"dvedit-journal"};
    ini store = store_of();

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With `ec` given, a state folder that cannot be opened yields an empty list instead of an
        // exception. The order of entries is unspecified, which does not matter while tests expect
        // at most one file.
        for (const auto& e : std::filesystem::directory_iterator(state.folder(), ec))
            out.push_back(e.path().filename().string());
        return out;
    }
    void edit(const char* value) { store.changekey("TSLA", "Cost", value); }
};

// The journal sits in an optional so that reset() can end it in mid-test while `other` lives on.
TEST_F(JournalFiles, ARunningEditorsJournalIsItsOwnUntilItEnds) {
    std::optional<journal> mine;
    mine.emplace();
    ASSERT_EQ(mine->start(folder), 0);
    edit("700");
    ASSERT_EQ(mine->keep(store), 0);
    ASSERT_EQ(files().size(), 1u);
    const std::string name = files()[0];
    // rfind from position 0 finds the prefix only at the very start of the name.
    EXPECT_EQ(name.rfind(journal_prefix(folder), 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".ini");
#ifndef _WIN32
    // The mask drops bits beyond the nine permission bits, such as a set-group-ID bit inherited
    // from the parent folder.
    EXPECT_EQ(std::filesystem::status(state.folder()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(state.folder() / name).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    // Another editor of the folder does not see it while this one runs.
    journal other;
    ASSERT_EQ(other.start(folder), 0);
    // An unedited store: compared with `store`, which already holds the edit, the journal would
    // show no difference.
    const ini fresh = store_of();
    EXPECT_TRUE(other.left_behind(fresh).empty());
    // Rewritten whole: the new value, the same name.
    edit("800");
    ASSERT_EQ(mine->keep(store), 0);
    EXPECT_EQ(files(), std::vector<std::string>{name});

    // Ended without a word, it is offered, with the last value written.
    mine.reset();
    // `found` must stay alive to the end of the test, as it is what holds the journal against the
    // third start.
    std::vector<left_journal> found = other.left_behind(fresh);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text.fault, journal_fault::none);
    ASSERT_EQ(found[0].differing.size(), 1u);
    EXPECT_EQ(found[0].differing[0].value, "800");
    // Held while offered: a third start does not offer it as well.
    journal third;
    ASSERT_EQ(third.start(folder), 0);
    EXPECT_TRUE(third.left_behind(fresh).empty());
}

TEST_F(JournalFiles, TakenInItIsTheTakersAndGoesWhenNothingIsUnsaved) {
    {
        journal first;
        ASSERT_EQ(first.start(folder), 0);
        edit("700");
        ASSERT_EQ(first.keep(store), 0);
    }
    // `first` ended at the brace above without drop, so its file is still there to be offered.
    const std::vector<std::string> left = files();
    ini fresh = store_of();
    journal next;
    ASSERT_EQ(next.start(folder), 0);
    std::vector<left_journal> found = next.left_behind(fresh);
    ASSERT_EQ(found.size(), 1u);
    next.take_in(found[0], fresh);
    EXPECT_TRUE(fresh.unsaved());
    EXPECT_EQ(fresh.getkey("TSLA", "Cost"), "700");
    // keep now writes under the name of the journal taken in; a second file would show in the
    // comparison below.
    ASSERT_EQ(next.keep(fresh), 0);
    EXPECT_EQ(files(), left) << "the journal taken in is the taker's own";
    next.drop();
    EXPECT_TRUE(files().empty());
}

TEST_F(JournalFiles, AFailedWriteLeavesThePreviousJournalAndNoTemporary) {
    journal mine;
    ASSERT_EQ(mine.start(folder), 0);
    edit("700");
    ASSERT_EQ(mine.keep(store), 0);
    const std::filesystem::path path = state.folder() / files()[0];
    const std::string before = test_files::slurp(path);
    // Even a failed exchange, the step at which the complete new text would take the old one's
    // place, must leave the old text readable.
    for (const replace_step step : {replace_step::create, replace_step::write, replace_step::sync, replace_step::exchange}) {
        SCOPED_TRACE(static_cast<int>(step));
        failing_step = step;
        const ini_test::fault_seam seam(disk_full_at);
        edit("800");
        // From the second round on the store already holds 800, yet keep has to try and fail
        // again: a failed write must not count as kept.
        EXPECT_EQ(mine.keep(store), ENOSPC);
        EXPECT_EQ(test_files::slurp(path), before);
        EXPECT_EQ(files().size(), 1u);
    }
}

TEST_F(JournalFiles, AStateFolderThatIsNoFolderIsRefused) {
    // Only the parent is made as a folder. A regular file then takes the state folder's own name,
    // so start cannot use it.
    std::filesystem::create_directories(state.path());
    test_files::spit(state.folder(), "in the way");
    journal mine;
    EXPECT_NE(mine.start(folder), 0);
    // The path is known even after a failed start, so it can be named in a message.
    EXPECT_EQ(mine.folder_path(), state.folder().string());
    edit("700");
    EXPECT_EQ(mine.keep(store), 0) << "nothing to keep it in: the editor goes on";
}

}  // namespace
