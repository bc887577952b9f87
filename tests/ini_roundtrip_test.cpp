// Save with no edit on real INI and config files of this machine, which
// nobody here wrote: each comes back byte for byte as it was, whatever its
// line ends.  The files are copied into a scratch directory first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "iniedit.h"
#include "ini_util.h"

namespace {

namespace fs = std::filesystem;
using ini_test::scratch_dir;
using ini_test::slurp;
using ini_test::spit;

std::vector<fs::path> machine_files() {
    std::vector<fs::path> found;
    const auto add_from = [&](const fs::path& root, const std::set<std::string>& exts, int depth) {
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end && found.size() < 400; it.increment(ec)) {
            if (it.depth() >= depth) it.disable_recursion_pending();
            std::error_code e2;
            if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
            if (!exts.count(it->path().extension().string())) continue;
            const auto size = it->file_size(e2);
            if (e2 || size == 0 || size > 512 * 1024) continue;
            found.push_back(it->path());
        }
    };
    add_from("/etc", {".conf", ".ini"}, 3);
    add_from("/usr/share", {".ini", ".desktop"}, 6);
    add_from("/usr/lib", {".ini"}, 8);
    return found;
}

// Whether some key is named twice for one topic name.  The merge then
// writes the last value into every line of that key, so such files may
// change; this is the plain reading of the format, done apart from the store.
bool repeats_a_key(const std::string& text) {
    std::set<std::pair<std::string, std::string>> seen;
    std::string topic;
    bool in_topic = false;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(from, nl - from);
        from = nl + 1;
        const std::size_t open = line.find('[');
        if (open != std::string::npos) {
            const std::size_t close = line.find(']');
            topic = close == std::string::npos ? line.substr(open + 1)
                    : close > open             ? line.substr(open + 1, close - open - 1)
                                               : std::string();
            in_topic = true;
        } else if (const std::size_t eq = line.find('='); eq != std::string::npos && in_topic) {
            if (!seen.insert({topic, line.substr(0, eq)}).second) return true;
        }
    }
    return false;
}

TEST(RoundTrip, RealFilesComeBackUnchanged) {
    const std::vector<fs::path> files = machine_files();
    if (files.empty()) GTEST_SKIP() << "no INI or config files found on this machine";
    int with_store = 0, copy_only = 0;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        const std::string original = slurp(f);
        const std::string& expected = original;
        scratch_dir dir;

        // With nothing in the store, every line is copied.
        spit("rules.ini", original);
        ini empty("rules.ini");
        ASSERT_TRUE(empty.write_file(app));
        EXPECT_EQ(slurp("rules.ini"), expected);
        ++copy_only;

        // The file as its own template: every key line is rewritten from the
        // store, with the value it was read from.
        std::string plain = expected.substr(0, expected.find('\x1a'));
        std::erase(plain, '\r');
        if (repeats_a_key(plain)) continue;
        spit("def.ini", original);
        spit("rules.ini", original);
        ini store("def.ini");
        ASSERT_TRUE(store.read_file());
        store.assign("rules.ini");
        ASSERT_TRUE(store.readkey());
        ASSERT_TRUE(store.write_file(app));
        EXPECT_EQ(slurp("rules.ini"), expected);
        ++with_store;
    }
    std::printf("%zu files found, %d copied through an empty store, %d through a store read from "
                "themselves\n", files.size(), copy_only, with_store);
    EXPECT_GT(with_store, 0);
}

}  // namespace
