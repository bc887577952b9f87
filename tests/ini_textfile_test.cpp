// The line reader against the plain text-mode rules, on texts big enough to
// cross its buffer refills: nothing from a Ctrl-Z on, no CR anywhere, lines
// split at LF, a last line without LF still a line.  Line ends and stray CRs
// are put right at the refill boundaries, where a reader goes wrong.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ini_util.h"
#include "textfile.h"

namespace {

struct lines_read {
    std::vector<std::string> lines;
    bool last_without_lf = false;
    bool operator==(const lines_read&) const = default;
};

lines_read reference(const std::string& text) {
    std::string t = text.substr(0, text.find('\x1a'));
    std::erase(t, '\r');
    lines_read r;
    std::size_t from = 0, lf;
    while ((lf = t.find('\n', from)) != std::string::npos) {
        r.lines.push_back(t.substr(from, lf - from));
        from = lf + 1;
    }
    if (from < t.size()) {
        r.lines.push_back(t.substr(from));
        r.last_without_lf = true;
    }
    return r;
}

enum class mode { lines, runs, runs_through_some };
int taken_through = 0;  // lines with a "[" that came inside a run

// Lines with a "[" that a run may take in, in the third mode.
bool some(const void*, std::string_view line) { return line.find("[U1") != std::string_view::npos; }

// Reads everything; in the run modes, takes runs wherever the reader offers
// them and checks that each is whole lines in their written form.
lines_read read_all(text_file& f, mode m) {
    lines_read r;
    std::string_view line;
    for (;;) {
        if (m != mode::lines && f.next_run(line, m == mode::runs ? nullptr : some, nullptr)) {
            EXPECT_FALSE(line.empty());
            EXPECT_TRUE(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
            std::size_t from = 0, lf;
            while ((lf = line.find('\n', from)) != std::string_view::npos) {
                std::string_view one = line.substr(from, lf - from);
                EXPECT_TRUE(!one.empty() && one.back() == '\r');
                one.remove_suffix(1);
                EXPECT_EQ(one.find('\r'), std::string_view::npos);
                if (one.find('[') != std::string_view::npos) {
                    EXPECT_TRUE(m == mode::runs_through_some && some(nullptr, one));
                    ++taken_through;
                }
                r.lines.emplace_back(one);
                from = lf + 1;
            }
            continue;
        }
        const text_file::got g = f.next(line);
        if (g == text_file::got::end) break;
        EXPECT_NE(g, text_file::got::failed);
        if (g == text_file::got::failed) break;
        r.lines.emplace_back(line);
        if (g == text_file::got::last_line) r.last_without_lf = true;
    }
    return r;
}

std::vector<std::string> texts() {
    constexpr std::size_t chunk = 64 * 1024;
    std::vector<std::string> out;
    // DOS lines with a special byte placed at each spot around the first
    // two refills.
    std::string base;
    for (int i = 0; base.size() < 3 * chunk; ++i)
        base += (i % 10 == 0 ? "[U" + std::to_string(i) + "]" : "Key" + std::to_string(i) + "=value") + "\r\n";
    for (const std::size_t edge : {chunk, 2 * chunk - 1}) {
        for (std::size_t d = 0; d < 4; ++d) {
            for (const char* put : {"\r\n", "\r", "\n", "\r\r\n", "\n\r"}) {
                std::string t = base;
                t.replace(edge - 2 + d, std::char_traits<char>::length(put), put);
                out.push_back(t);
            }
        }
    }
    std::string no_lf = base;
    no_lf.resize(chunk + 1);
    no_lf.back() = '\r';  // ends on a CR right after a refill
    out.push_back(no_lf);
    out.push_back(base.substr(0, chunk) + "\x1a" + base);
    out.push_back(base.substr(0, chunk - 1) + "\r\x1a\n");
    out.push_back(std::string(3 * chunk + 5, 'x'));  // one line, no LF at all
    out.push_back(std::string(chunk - 1, '=') + "\r\r");
    // Random bytes drawn mostly from the ones that matter.
    std::mt19937 rng(12345);
    const char alphabet[] = "ab=[]\r\n\r\n\n;\x1a";
    for (int k = 0; k < 12; ++k) {
        std::string t;
        const std::size_t size = chunk + rng() % (2 * chunk);
        const int pick = k % 3 == 0 ? sizeof alphabet - 1 : sizeof alphabet - 2;  // some without Ctrl-Z
        while (t.size() < size) {
            const char c = alphabet[rng() % pick];
            t.append(c == 'a' ? 1 + rng() % 40 : 1, c);
        }
        out.push_back(t);
    }
    return out;
}

TEST(TextFile, ReadsByTheTextModeRulesAcrossRefills) {
    ini_test::scratch_dir dir;
    int n = 0;
    for (const std::string& t : texts()) {
        SCOPED_TRACE("text " + std::to_string(n++));
        const lines_read want = reference(t);
        ini_test::spit("t.txt", t);
        for (const bool from_file : {false, true}) {
            for (const mode runs : {mode::lines, mode::runs, mode::runs_through_some}) {
                SCOPED_TRACE(std::string(from_file ? "file" : "memory") + ", mode " +
                             std::to_string(static_cast<int>(runs)));
                text_file f;
                if (from_file) {
                    ASSERT_TRUE(f.open("t.txt"));
                } else {
                    f.open_text(t);
                }
                const lines_read got = read_all(f, runs);
                ASSERT_EQ(got.lines.size(), want.lines.size());
                EXPECT_TRUE(got == want);
                // And again from the start.
                ASSERT_TRUE(f.rewind());
                EXPECT_TRUE(read_all(f, runs) == want);
            }
        }
    }
}

TEST(TextFile, RunsTakeInTheLinesTheCallerLets) {
    std::string t;
    for (int i = 0; i < 5000; ++i) t += "[U" + std::to_string(i) + "]\r\nKey=1\r\n";
    text_file f;
    f.open_text(t);
    taken_through = 0;
    EXPECT_TRUE(read_all(f, mode::runs_through_some) == reference(t));
    EXPECT_GT(taken_through, 1000);  // [U1], [U10].. [U1999]: most of them
}

TEST(TextFile, OpenFails) {
    ini_test::scratch_dir dir;
    text_file f;
    EXPECT_FALSE(f.open("missing"));
    EXPECT_EQ(f.error(), ENOENT);
    EXPECT_FALSE(f.is_open());
    std::string_view line;
    EXPECT_EQ(f.next(line), text_file::got::end);
}

}  // namespace
