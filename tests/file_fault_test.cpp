// Save on a real file system when things go wrong: no permission, a full
// disk, a failing flush, stale temporaries, symbolic links, signals.  After
// every failure rules.ini holds its old text and tiniedit.tmp is gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "iniedit.h"
#include "ini_util.h"

// A read the system refuses partway through a file (a failing disk, a
// network share gone), which no file system here gives on demand: the
// program's read() calls come here first, and while `failing_read_from` is
// set, a read of a regular file at or beyond that offset fails with EIO.
// While `counting_reads` is set, the bytes read from regular files are
// counted in `bytes_read`.
static off_t failing_read_from = -1;
static bool counting_reads = false;
static std::size_t bytes_read = 0;

extern "C" ssize_t read(int fd, void* buf, size_t n) {
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (failing_read_from >= 0 && lseek(fd, 0, SEEK_CUR) >= failing_read_from && regular) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = syscall(SYS_read, fd, buf, n);
    if (counting_reads && regular && got > 0) bytes_read += static_cast<std::size_t>(got);
    return got;
}

// A file system without locks (some NFS and FUSE mounts), which none here
// is: while `no_locks` is set, flock() fails as it does there.  While
// `grow_on_lock` is set, the next exclusive lock first appends to
// tiniedit.tmp (its time of last write kept), as a program writing it while
// a Save looks at it would.
static bool no_locks = false;
static bool grow_on_lock = false;

extern "C" int flock(int fd, int op) {
    if (no_locks) {
        errno = ENOLCK;
        return -1;
    }
    if (grow_on_lock && (op & LOCK_EX)) {
        grow_on_lock = false;
        struct stat before;
        const int t = open("tiniedit.tmp", O_WRONLY | O_APPEND | O_CLOEXEC);
        if (t >= 0 && fstat(t, &before) == 0 && write(t, "more", 4) == 4) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            futimens(t, times);
        }
        if (t >= 0) close(t);
    }
    return static_cast<int>(syscall(SYS_flock, fd, op));
}

namespace {

namespace fs = std::filesystem;
using namespace ini_test;

constexpr uid_t nobody = 65534;
constexpr int skipped = 77;  // exit code of a child that could not set up

const std::string rules_before = "[TSLA]\r\nCost=1000\r\n; other\r\n";
const std::string rules_after = "[TSLA]\r\nCost=900\r\n; other\r\n";


void make_files() {
    spit("def.ini", "[TSLA]\nCost=1500\n");
    spit("rules.ini", rules_before);
}

// Saves, in a child: as a user without special rights when `unprivileged`
// (root passes every permission check, so as root the save runs as
// nobody), else as the user running the test.  Exit code: 0 when saved,
// else the errno of the failure.
int save_in_child(bool unprivileged) {
    return in_child([unprivileged] {
        if (unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) return skipped;
        ini s("def.ini");
        load_edited(s);
        if (s.write_file(app)) return 0;
        return s.error() ? s.error() : 255;
    });
}

void give_to_nobody(const fs::path& p) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0);
    }
}

// Permissions that refuse the save.  A file with no write bit at all is
// refused even for root, who may write anything and would otherwise get
// through, since the rename needs only the folder.
TEST(SaveFault, RefusedByPermissions) {
    const struct {
        const char* what;
        mode_t rules_mode;
        mode_t dir_mode;
        bool unprivileged;
        int error;
        bool rules_of_root = false;  // rules.ini stays root's; only when run as root
    } cases[] = {
        {"read-only rules.ini", 0444, 0755, true, file_error::read_only},
        {"read-only rules.ini, saved by its owner (root when run as root)", 0444, 0755, false,
         file_error::read_only},
        // Writable by its owner alone, saved by someone else.
        {"rules.ini of another user", 0644, 0777, true, file_error::read_only, true},
        {"unreadable rules.ini", 0200, 0755, true, EACCES},
        {"read-only folder", 0644, 0555, true, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rules_of_root && geteuid() != 0) continue;  // no other user to save as
        scratch_dir dir;
        make_files();
        give_to_nobody(dir.path());
        if (!c.rules_of_root) give_to_nobody("rules.ini");
        give_to_nobody("def.ini");
        chmod("rules.ini", c.rules_mode);
        chmod(dir.path().c_str(), c.dir_mode);
        // An exit status keeps the low byte of the program's own (negative) codes.
        EXPECT_EQ(save_in_child(c.unprivileged), c.error & 0xff);
        chmod(dir.path().c_str(), 0755);
        chmod("rules.ini", 0644);
        EXPECT_EQ(slurp("rules.ini"), rules_before);
        EXPECT_FALSE(exists("tiniedit.tmp"));
    }
}

TEST(SaveFault, RulesFileIsADirectory) {
    scratch_dir dir;
    spit("def.ini", "[TSLA]\nCost=1500\n");
    fs::create_directory("rules.ini");
    ini s("def.ini");
    load_edited(s);
    EXPECT_FALSE(s.write_file(app));
    EXPECT_EQ(s.error(), EISDIR);
    EXPECT_TRUE(fs::is_directory("rules.ini"));
    EXPECT_FALSE(exists("tiniedit.tmp"));
}

// rules.ini as a FIFO or a link to /dev/zero: loading it and saving into it
// are refused at once, instead of waiting for a writer for good or reading
// without end.
TEST(SaveFault, RulesFileThatIsNoRegularFileIsRefusedAtOnce) {
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [] { ASSERT_EQ(mkfifo("rules.ini", 0644), 0); }},
        {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", "rules.ini"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        spit("def.ini", "[TSLA]\nCost=1500\n");
        c.make();
        const ini_test::child_said said = ini_test::in_child_said([] {
            ini s("def.ini");
            s.read_file();
            s.assign("rules.ini");
            const bool read = s.readkey();
            const int read_error = s.error();
            s.changekey("TSLA", "Cost", "900");
            const bool saved = s.write_file(app);
            return std::to_string(read) + " " + std::to_string(read_error) + " " + std::to_string(saved) + " " +
                   std::to_string(s.error());
        });
        EXPECT_EQ(said.status, 0) << "the load or the save did not return";
        const std::string refused = std::to_string(file_error::not_regular);
        EXPECT_EQ(said.text, "0 " + refused + " 0 " + refused);
        EXPECT_FALSE(exists("tiniedit.tmp"));
    }
}

// Each failing step names the file it was about: the target or the
// temporary by the names the caller gave, a folder by its path.  Nothing is
// left behind, and rules.ini keeps its text.
TEST(SaveFault, TheFailingFileIsNamed) {
    static replace_step failing;
    static int fault;
    const std::string cwd = "<cwd>";
    const struct {
        const char* what;
        std::function<void()> setup;
        int error;
        std::string named;
        replace_step step = replace_step::create;  // with `injected`: fails there
        int injected = 0;
        bool unprivileged = false;
        const char* target = "rules.ini";
    } cases[] = {
        {"a folder with a file in it in the temporary's place",
         [] {
             fs::create_directory("tiniedit.tmp");
             spit("tiniedit.tmp/inside", "x");
         },
         EISDIR, "tiniedit.tmp"},
        {"rules.ini is a folder",
         [] {
             fs::remove("rules.ini");
             fs::create_directory("rules.ini");
         },
         EISDIR, "rules.ini"},
        {"rules.ini is a FIFO",
         [] {
             fs::remove("rules.ini");
             ASSERT_EQ(mkfifo("rules.ini", 0644), 0);
         },
         file_error::not_regular, "rules.ini"},
        {"rules.ini links to /dev/zero",
         [] {
             fs::remove("rules.ini");
             fs::create_symlink("/dev/zero", "rules.ini");
         },
         file_error::not_regular, "rules.ini"},
        {"rules.ini has no write bit", [] { chmod("rules.ini", 0444); }, file_error::read_only, "rules.ini"},
        {"a path through a file", [] {}, ENOTDIR, "def.ini/rules.ini", replace_step::create, 0, false,
         "def.ini/rules.ini"},
        {"the create refused", [] {}, ENOSPC, "tiniedit.tmp", replace_step::create, ENOSPC},
        {"a write refused", [] {}, EIO, "tiniedit.tmp", replace_step::write, EIO},
        {"the flush refused", [] {}, EIO, "tiniedit.tmp", replace_step::sync, EIO},
        {"the close refused", [] {}, EDQUOT, "tiniedit.tmp", replace_step::close, EDQUOT},
        {"the rename refused", [] {}, EXDEV, "rules.ini", replace_step::exchange, EXDEV},
        {"no permission to create in the current folder", [] { chmod(".", 0555); }, EACCES, cwd,
         replace_step::create, 0, true},
        {"no permission to remove a stale temporary", [] {
             spit("tiniedit.tmp", "half a save");
             age("tiniedit.tmp");
             chmod(".", 0555);
         },
         EACCES, cwd, replace_step::create, 0, true},
        {"no permission in the folder a link leads to",
         [] {
             fs::create_directories("game/data");
             fs::rename("rules.ini", "game/data/rules.ini");
             fs::create_symlink("game/data/rules.ini", "rules.ini");
             give_to_nobody("game/data/rules.ini");
             chmod("game/data", 0555);
         },
         EACCES, "game/data", replace_step::create, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        make_files();
        give_to_nobody(dir.path());
        give_to_nobody("rules.ini");
        c.setup();
        // Something planted in the temporary's place stays as it was where
        // the save could not remove it.
        const bool planted = exists("tiniedit.tmp");
        const std::string planted_text = planted ? slurp(fs::is_directory("tiniedit.tmp") ? "tiniedit.tmp/inside" : "tiniedit.tmp") : "";
        failing = c.step;
        fault = c.injected;
        const char* const target = c.target;
        const bool unprivileged = c.unprivileged;
        const ini_test::child_said said = ini_test::in_child_said([target, unprivileged] {
            if (unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) return std::string("no nobody");
            const ini_test::fault_seam seam([](replace_step st) { return st == failing ? fault : 0; });
            replace_file r;
            if (r.begin(target, "tiniedit.tmp")) {
                r.write("[TSLA]\r\n");
                if (r.commit()) return std::string("saved");
            }
            return std::to_string(r.error()) + " " + r.failed_file();
        });
        chmod(".", 0755);
        if (exists("game/data")) chmod("game/data", 0755);
        EXPECT_EQ(said.status, 0);
        const std::string named = c.named == cwd ? fs::canonical(dir.path()).string() : c.named;
        EXPECT_EQ(said.text, std::to_string(c.error) + " " + named);
        if (fs::is_regular_file("rules.ini")) {
            EXPECT_EQ(slurp("rules.ini"), rules_before);
        }
        if (planted) {
            EXPECT_EQ(slurp(fs::is_directory("tiniedit.tmp") ? "tiniedit.tmp/inside" : "tiniedit.tmp"), planted_text);
        } else {
            EXPECT_FALSE(exists("tiniedit.tmp"));
        }
        EXPECT_FALSE(exists("game/data/tiniedit.tmp"));
    }
}

// A failure at the rename names the target; the same replace begun again
// and succeeding names nothing.
TEST(SaveFault, FailureNamedUntilBegunAgain) {
    scratch_dir dir;
    make_files();
    replace_file r;
    {
        const ini_test::fault_seam seam([](replace_step st) { return st == replace_step::exchange ? EIO : 0; });
        ASSERT_TRUE(r.begin("rules.ini", "tiniedit.tmp"));
        r.write("[TSLA]\r\n");
        EXPECT_FALSE(r.commit());
    }
    EXPECT_EQ(r.error(), EIO);
    EXPECT_EQ(r.failed_file(), "rules.ini");
    EXPECT_FALSE(exists("tiniedit.tmp"));
    ASSERT_TRUE(r.begin("rules.ini", "tiniedit.tmp"));
    EXPECT_EQ(r.failed_file(), "");
    r.write("[TSLA]\r\n");
    EXPECT_TRUE(r.commit());
    EXPECT_EQ(r.failed_file(), "");
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\n");
}

// Every step of the replace failing in turn, as a full disk or a failing
// device would make it fail.
TEST(SaveFault, InjectedFailureAtEachStep) {
    static replace_step failing;
    static int calls;
    const struct {
        replace_step step;
        int err;
    } cases[] = {
        {replace_step::create, ENOSPC}, {replace_step::write, ENOSPC}, {replace_step::write, EIO},
        {replace_step::sync, EIO},      {replace_step::close, EDQUOT}, {replace_step::exchange, EXDEV},
        {replace_step::look, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        SCOPED_TRACE(c.err);
        for (const bool missing : {false, true}) {
            SCOPED_TRACE(missing ? "creating rules.ini" : "merging into rules.ini");
            scratch_dir dir;
            make_files();
            if (missing) fs::remove("rules.ini");  // missing from the start: Save creates it
            ini s("def.ini");
            load_edited(s);
            failing = c.step;
            calls = 0;
            static int err;
            err = c.err;
            EXPECT_FALSE(ini_test::with_fault([](replace_step st) { return st == failing && ++calls == 1 ? err : 0; }, [&] { return s.write_file(app); }));
            EXPECT_EQ(s.error(), c.err);
            EXPECT_EQ(calls > 0, true);
            if (missing) {
                EXPECT_FALSE(exists("rules.ini"));
            } else {
                EXPECT_EQ(slurp("rules.ini"), rules_before);
            }
            EXPECT_FALSE(exists("tiniedit.tmp"));
            // And the next save, with nothing failing, goes through.
            ASSERT_TRUE(s.write_file(app));
            EXPECT_EQ(s.error(), 0);
        }
    }
}

// A real full disk: a 64 KiB tmpfs in a mount namespace of a child, which
// holds rules.ini but not a second copy of it.
TEST(SaveFault, FullFileSystem) {
    scratch_dir dir;
    fs::create_directory("small");
    const std::string big = [] {
        std::string t = "[TSLA]\r\nCost=1000\r\n";
        while (t.size() < 40000) t += "; padding padding padding padding padding padding\r\n";
        return t;
    }();
    const int code = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0) {
            // Not root: a user namespace may still allow the mount.
            const uid_t uid = geteuid();
            const gid_t gid = getegid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return skipped;
            spit("/proc/self/setgroups", "deny");
            spit("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            spit("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return skipped;
        if (mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) return skipped;
        if (chdir("small") != 0) return skipped;
        spit("def.ini", "[TSLA]\nCost=1500\n");
        spit("rules.ini", big);
        if (slurp("rules.ini") != big) return skipped;
        ini s("def.ini");
        load_edited(s);
        if (s.write_file(app)) return 1;
        if (s.error() != ENOSPC) return 2;
        if (slurp("rules.ini") != big) return 3;
        if (exists("tiniedit.tmp")) return 4;
        return 0;
    });
    if (code == skipped) GTEST_SKIP() << "cannot mount a small tmpfs here";
    EXPECT_EQ(code, 0);
}

// A file size limit makes the kernel refuse writes past it (EFBIG): a real
// short write, on any file system, without special rights.
TEST(SaveFault, FileSizeLimit) {
    scratch_dir dir;
    std::string big = "[TSLA]\r\nCost=1000\r\n";
    while (big.size() < 200000) big += "; padding padding padding padding padding padding\r\n";
    spit("def.ini", "[TSLA]\nCost=1500\n");
    spit("rules.ini", big);
    const int code = in_child([] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{100000, 100000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return skipped;
        ini s("def.ini");
        load_edited(s);
        if (s.write_file(app)) return 0;
        return s.error();
    });
    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(slurp("rules.ini"), big);
    EXPECT_FALSE(exists("tiniedit.tmp"));
}

// A temporary left over by a crash is removed first, never followed: a link
// planted in its place must not redirect the save.
TEST(SaveFault, StaleTemporaryIsReplacedNotFollowed) {
    scratch_dir dir;
    make_files();
    spit("victim", "do not touch\n");
    struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to another file", [] { fs::create_symlink("victim", "tiniedit.tmp"); }},
        {"a dangling link", [] { fs::create_symlink("nowhere", "tiniedit.tmp"); }},
        {"a file", [] {
             spit("tiniedit.tmp", "half a save");
             age("tiniedit.tmp");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spit("rules.ini", rules_before);
        c.plant();
        ini s("def.ini");
        load_edited(s);
        ASSERT_TRUE(s.write_file(app)) << std::strerror(s.error());
        EXPECT_EQ(slurp("rules.ini"), rules_after);
        EXPECT_EQ(slurp("victim"), "do not touch\n");
        EXPECT_FALSE(exists("tiniedit.tmp"));
        EXPECT_FALSE(exists("nowhere"));
    }
}

// A leftover temporary that is no plain file of one name, or that may be a
// live Save's on a file system without locks, is not removed: the Save is
// refused with the reason, and the leftover stays.  Without locks a Save
// still saves when no temporary is in its way.
TEST(SaveFault, LeftoversThatMayNotBeRemovedAreRefused) {
    const struct {
        const char* what;
        std::function<void()> plant;
        bool without_locks;
        int error;
    } cases[] = {
        {"a FIFO", [] { ASSERT_EQ(mkfifo("tiniedit.tmp", 0644), 0); }, false, file_error::not_regular},
        {"a hard link", [] { spit("other", "x"); fs::create_hard_link("other", "tiniedit.tmp"); }, false,
         file_error::other_links},
        {"a file, no locks here", [] { spit("tiniedit.tmp", "half a save, or a live one"); }, true,
         file_error::no_locks},
        {"nothing, no locks here", [] {}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        make_files();
        c.plant();
        const bool planted = exists("tiniedit.tmp");
        ini s("def.ini");
        load_edited(s);
        no_locks = c.without_locks;
        const bool saved = s.write_file(app);
        no_locks = false;
        EXPECT_EQ(saved, c.error == 0);
        EXPECT_EQ(s.error(), c.error) << error_text(s.error());
        EXPECT_EQ(slurp("rules.ini"), c.error ? rules_before : rules_after);
        if (c.error) {
            EXPECT_STREQ(s.error_file(), "tiniedit.tmp");
        }
        EXPECT_EQ(exists("tiniedit.tmp"), planted);
    }
    EXPECT_EQ(error_text(file_error::no_locks), "no file locks here: remove it if no other editor runs");
}

// The leftover rule: a tiniedit.tmp nobody holds is a crash's only once it
// is quiet.  One written within the last two seconds, or growing while the
// Save looks at it, is another program's being written: kept, and the Save
// says so.  One a minute old is removed.
TEST(SaveFault, ALeftoverBeingWrittenIsKept) {
    const struct {
        const char* what;
        bool aged, grows, kept;
    } cases[] = {
        {"written just now", false, false, true},
        {"a minute old", true, false, false},
        {"a minute old, growing while looked at", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        make_files();
        spit("tiniedit.tmp", "their text");
        if (c.aged) age("tiniedit.tmp");
        ini s("def.ini");
        load_edited(s);
        grow_on_lock = c.grows;
        const bool saved = s.write_file(app);
        grow_on_lock = false;
        EXPECT_EQ(saved, !c.kept);
        EXPECT_EQ(slurp("rules.ini"), c.kept ? rules_before : rules_after);
        if (c.kept) {
            EXPECT_EQ(s.error(), file_error::being_written);
            EXPECT_STREQ(s.error_file(), "tiniedit.tmp");
            EXPECT_EQ(slurp("tiniedit.tmp"), c.grows ? "their textmore" : "their text");
        } else {
            EXPECT_FALSE(exists("tiniedit.tmp"));
        }
    }
    EXPECT_EQ(error_text(file_error::being_written), "being written by another program");
}

// A Save reads rules.ini once, after the temporary is written: the merge
// works from the bytes the store keeps, and the one look compares them.
TEST(SaveFault, ASaveReadsTheFileOnceAfterWritingTheTemporary) {
    scratch_dir dir;
    std::string big = rules_before;
    while (big.size() < 600000) big += "; padding padding padding padding padding padding\r\n";
    spit("def.ini", "[TSLA]\nCost=1500\n");
    spit("rules.ini", big);
    ini s("def.ini");
    load_edited(s);
    static std::size_t read_before_write;
    read_before_write = 0;
    bytes_read = 0;
    counting_reads = true;
    const bool saved = ini_test::with_fault([](replace_step st) {
        if (st == replace_step::write) read_before_write = bytes_read;
        return 0;
    }, [&] { return s.write_file(app); });
    counting_reads = false;
    ASSERT_TRUE(saved) << error_text(s.error());
    EXPECT_EQ(read_before_write, 0u);
    EXPECT_EQ(bytes_read, big.size());
}

// What the old file carried beside its bytes goes to the new one: a user's
// extended attribute (where the file system has them).
TEST(SaveFault, ExtendedAttributesKept) {
    scratch_dir dir;
    make_files();
    if (setxattr("rules.ini", "user.note", "mine", 4, 0) != 0) GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    ini s("def.ini");
    load_edited(s);
    ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
    EXPECT_EQ(slurp("rules.ini"), rules_after);
    char note[16] = {};
    EXPECT_EQ(getxattr("rules.ini", "user.note", note, sizeof note), 4);
    EXPECT_STREQ(note, "mine");
}

// The file a link points to gets the text; the link stays a link, and the
// temporary lies beside the real file.
TEST(SaveFault, SymlinkedRulesFile) {
    scratch_dir dir;
    spit("def.ini", "[TSLA]\nCost=1500\n");
    fs::create_directories("game/data");
    spit("game/data/rules.ini", rules_before);
    fs::create_symlink("data/rules.ini", "game/current.ini");  // relative to its own directory
    fs::create_symlink("game/current.ini", "rules.ini");
    static bool temp_beside_target;
    temp_beside_target = false;
    ini s("def.ini");
    load_edited(s);
    const bool ok = ini_test::with_fault(
        [](replace_step st) {
            if (st == replace_step::exchange) temp_beside_target = exists("game/data/tiniedit.tmp") && !exists("tiniedit.tmp");
            return 0;
        },
        [&] { return s.write_file(app); });
    ASSERT_TRUE(ok) << std::strerror(s.error());
    EXPECT_TRUE(temp_beside_target);
    EXPECT_TRUE(fs::is_symlink("rules.ini"));
    EXPECT_TRUE(fs::is_symlink("game/current.ini"));
    EXPECT_EQ(fs::read_symlink("rules.ini"), "game/current.ini");
    EXPECT_EQ(slurp("game/data/rules.ini"), rules_after);
    EXPECT_FALSE(exists("game/data/tiniedit.tmp"));

    // A link to a file that does not exist yet: the file is created there.
    fs::remove("game/data/rules.ini");
    ini fresh("def.ini");
    load_edited(fresh);
    ASSERT_TRUE(fresh.write_file(app)) << std::strerror(fresh.error());
    EXPECT_TRUE(fs::is_symlink("rules.ini"));
    EXPECT_EQ(slurp("game/data/rules.ini"), "[TSLA]\r\nCost=900\r\n");
}

TEST(SaveFault, PermissionsAndOwnerKept) {
    scratch_dir dir;
    make_files();
    chmod("rules.ini", 0664);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown("rules.ini", nobody, nobody), 0);
    }
    ini s("def.ini");
    load_edited(s);
    const mode_t old_mask = umask(077);  // the bits come from the file, not the umask
    const bool saved = s.write_file(app);
    umask(old_mask);
    ASSERT_TRUE(saved);
    struct stat st;
    ASSERT_EQ(stat("rules.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    if (root) {
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_gid, nobody);
    }
    EXPECT_EQ(slurp("rules.ini"), rules_after);
}

// A signal in the middle of a save: the temporary goes, rules.ini stays,
// and the signal then does what it would have done without the save.
TEST(SaveFault, SignalDuringSaveRemovesTheTemporary) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        scratch_dir dir;
        make_files();
        static int raised;
        raised = sig;
        const int code = in_child([] {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            signal(raised, SIG_DFL);
            const ini_test::fault_seam seam([](replace_step st) {
                if (st == replace_step::write) raise(raised);
                return 0;
            });
            ini s("def.ini");
            load_edited(s);
            s.write_file(app);
            return 0;  // not reached: the signal ends the process
        });
        EXPECT_EQ(code, 128 + sig);
        EXPECT_EQ(slurp("rules.ini"), rules_before);
        EXPECT_FALSE(exists("tiniedit.tmp"));
    }
}

volatile sig_atomic_t own_handler_ran = 0;
extern "C" void own_handler(int) { own_handler_ran = 1; }

// With a handler of the program's own (the terminal layer sets a flag and
// quits at the next key), the save fails cleanly and that handler runs.
TEST(SaveFault, SignalReachesTheProgramsOwnHandler) {
    scratch_dir dir;
    make_files();
    const int code = in_child([] {
        struct sigaction sa {};
        sa.sa_handler = own_handler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        ini s("def.ini");
        load_edited(s);
        const bool saved = ini_test::with_fault(
            [](replace_step st) {
                if (st == replace_step::sync) raise(SIGTERM);
                return 0;
            },
            [&] { return s.write_file(app); });
        if (saved) return 1;
        if (s.error() != EINTR) return 2;
        if (!own_handler_ran) return 3;
        if (exists("tiniedit.tmp")) return 4;
        // Afterwards the program's handler is in place again, and a save
        // goes through.
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        if (now.sa_handler != own_handler) return 5;
        if (!s.write_file(app)) return 6;
        sigaction(SIGINT, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 7;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(slurp("rules.ini"), rules_after);
}

// A read refused partway through rules.ini leaves the store with none of
// the file's values: the file is read whole or not at all.  A later Save
// must not merge the template's values into the file: it looks at the file
// again first (refused as changed on disk, which reads it), and the next
// Save merges only the user's edit.
TEST(SaveFault, AReadThatFailedPartwayIsReadAgainBeforeASave) {
    scratch_dir dir;
    spit("def.ini", "[TSLA]\nCost=1500\n[IRON]\nCost=2000\n");
    std::string rules = "[TSLA]\r\nCost=1000\r\n";
    while (rules.size() < 200000) rules += "; " + std::string(60, 'x') + "\r\n";
    rules += "[IRON]\r\nCost=7\r\n";
    spit("rules.ini", rules);
    ini s("def.ini");
    ASSERT_TRUE(s.read_file());
    s.assign("rules.ini");
    failing_read_from = 100000;  // well into the file
    const bool read = s.readkey();
    failing_read_from = -1;
    EXPECT_FALSE(read);
    EXPECT_EQ(s.error(), EIO);
    ASSERT_EQ(s.getkey("TSLA", "Cost"), "1500");  // the template's
    ASSERT_EQ(s.getkey("IRON", "Cost"), "2000");
    s.changekey("TSLA", "Cost", "900");
    EXPECT_FALSE(s.write_file(app));
    EXPECT_EQ(s.error(), file_error::changed_on_disk);
    EXPECT_EQ(slurp("rules.ini"), rules);
    EXPECT_EQ(s.getkey("IRON", "Cost"), "7");
    EXPECT_EQ(s.getkey("TSLA", "Cost"), "900");
    ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
    std::string want = rules;
    want.replace(want.find("Cost=1000"), 9, "Cost=900");
    EXPECT_EQ(slurp("rules.ini"), want);
}

// ------------------------------------------------------------ other writers

// Another program's Save in this folder (file_save_driver), run to its end:
// "saved", or its error code and the file it was about.
std::string second_save(const char* cost) {
    const std::string cmd = std::string("'") + SAVE_DRIVER + "' . " + cost;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "no driver";
    std::string out;
    char b[256];
    while (std::fgets(b, sizeof b, p)) out += b;
    pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}


// A second Save started between each step of the first (ini_util.h).
TEST(SaveRace, SecondSaveBetweenEachStep) { ini_test::expect_second_save_between_each_step(second_save); }

// A temporary another Save holds (its lock) is neither removed nor written;
// once nobody holds it, it is a crash's and goes.
TEST(SaveRace, TemporaryHeldByAnotherSave) {
    scratch_dir dir;
    ini s("def.ini");
    load_power_edited(s);
    spit("tiniedit.tmp", "another Save's half");
    const int held = open("tiniedit.tmp", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_FALSE(s.write_file(app));
    EXPECT_EQ(s.error(), file_error::save_in_progress);
    EXPECT_STREQ(s.error_file(), "tiniedit.tmp");
    EXPECT_EQ(error_text(s.error()), "another Save is in progress");
    EXPECT_EQ(slurp("tiniedit.tmp"), "another Save's half");
    EXPECT_EQ(slurp("rules.ini"), two_keys);
    close(held);
    age("tiniedit.tmp");
    ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=1000\r\nPower=-200\r\n; other\r\n");
    EXPECT_FALSE(exists("tiniedit.tmp"));
}

// How another program changes rules.ini in the race tests below.
enum class change_by {
    rename,     // writes its own copy and renames it over rules.ini
    rewrite,    // truncates rules.ini and writes it anew in place
    held_open,  // opened it before the exchange and writes at the look
};

// Another program changes rules.ini at each step of a Save, from the
// temporary's creation to the end of the replace, with the exchange and
// without it (as on a file system that has none).  Before the exchange, or
// before the look where there is none, the Save is refused and takes the
// file in, and the next Save merges the user's edit into it; after the
// exchange the change is that program's later save, made over the new text.
// Never is the change overwritten, and the temporary is gone.
TEST(SaveRace, AChangeAtEveryStepIsNeverOverwritten) {
    static const std::string theirs = "[TSLA]\r\nCost=5\r\nPower=-100\r\n; theirs\r\n";
    static replace_step at;
    static change_by how;
    static bool without_exchange;
    static int held = -1;
    const auto put_theirs = [] {
        if (how == change_by::rename) {
            spit("theirs.new", theirs);
            std::rename("theirs.new", "rules.ini");
        } else if (how == change_by::rewrite) {
            spit("rules.ini", theirs);
        } else if (held >= 0) {
            (void)!ftruncate(held, 0);
            (void)!pwrite(held, theirs.data(), theirs.size(), 0);
        }
    };
    static void (*change)() = put_theirs;
    for (const bool no_exchange : {false, true})
        for (const change_by by : {change_by::rename, change_by::rewrite, change_by::held_open})
            for (const replace_step step : {replace_step::create, replace_step::write, replace_step::sync,
                                            replace_step::close, replace_step::exchange, replace_step::look}) {
                if (by == change_by::held_open && step != replace_step::look) continue;
                SCOPED_TRACE(std::string(no_exchange ? "no exchange" : "exchange") + ", by " +
                             std::to_string(static_cast<int>(by)) + ", at step " + std::to_string(static_cast<int>(step)));
                scratch_dir dir;
                ini s("def.ini");
                load_power_edited(s);
                at = step;
                how = by;
                without_exchange = no_exchange;
                const bool saved = ini_test::with_fault([](replace_step st) {
                    if (how == change_by::held_open && st == replace_step::exchange)
                        held = open("rules.ini", O_WRONLY | O_CLOEXEC);
                    if (st == at) change();
                    return without_exchange && st == replace_step::exchange ? EINVAL : 0;
                }, [&] { return s.write_file(app); });
                if (held >= 0) close(held);
                held = -1;
                const bool later = step == replace_step::look && !no_exchange && by != change_by::held_open;
                EXPECT_EQ(saved, later) << error_text(s.error());
                EXPECT_EQ(slurp("rules.ini"), theirs);
                EXPECT_FALSE(exists("tiniedit.tmp"));
                if (later) continue;
                EXPECT_EQ(s.error(), file_error::changed_on_disk);
                EXPECT_STREQ(s.error_file(), "rules.ini");
                EXPECT_EQ(s.getkey("TSLA", "Cost"), "5");
                EXPECT_EQ(s.getkey("TSLA", "Power"), "-200");
                ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
                EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=5\r\nPower=-200\r\n; theirs\r\n");
            }
}

// Another program renames its copy over rules.ini before the exchange, and
// saves again after it, during the look (renaming another copy over it, or
// writing into it in place, which is then the new text): the look refuses,
// and of the two changes the later is what rules.ini keeps, the earlier
// going with the temporary.
TEST(SaveRace, ALaterSaveDuringTheLookIsKeptWhenTheExchangeGoesBack) {
    for (const bool later_in_place : {false, true}) {
        SCOPED_TRACE(later_in_place ? "the later written in place" : "the later renamed over it");
        scratch_dir dir;
        ini s("def.ini");
        load_power_edited(s);
        static int saves;
        static bool in_place;
        saves = 0;
        in_place = later_in_place;
        const bool saved = ini_test::with_fault([](replace_step st) {
            if (st != replace_step::exchange && st != replace_step::look) return 0;
            const std::string theirs = "[TSLA]\r\nCost=" + std::to_string(++saves) + "\r\n";
            if (st == replace_step::look && in_place) {
                spit("rules.ini", theirs);
            } else {
                spit("theirs.new", theirs);
                std::rename("theirs.new", "rules.ini");
            }
            return 0;
        }, [&] { return s.write_file(app); });
        EXPECT_FALSE(saved);
        EXPECT_EQ(saves, 2);
        EXPECT_EQ(s.error(), file_error::changed_on_disk);
        EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=2\r\n");
        EXPECT_FALSE(exists("tiniedit.tmp"));
    }
}

// Another program truncates rules.ini and writes it anew in place while the
// Save writes its temporary, shorter or of the same size.  The one look
// sees it by its bytes: nothing is replaced, and the next Save merges
// into the new text.
TEST(SaveRace, RewriteInPlaceWhileTheTemporaryIsWritten) {
    const auto big = [](const char* cost, char pad) {
        std::string t = std::string("[TSLA]\r\nCost=") + cost + "\r\nPower=-100\r\n";
        while (t.size() < 300000) t += "; " + std::string(60, pad) + "\r\n";
        return t;
    };
    const struct {
        const char* what;
        std::string rewritten;
    } cases[] = {
        {"shorter", "[TSLA]\r\nCost=5\r\nPower=-100\r\n"},
        {"same size", big("2000", 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        spit("def.ini", "[TSLA]\nCost=1500\nPower=0\n");
        const std::string before = big("1000", 'x');
        ASSERT_EQ(before.size(), big("2000", 'y').size());
        spit("rules.ini", before);
        // Written long ago, so that the rewrite's time differs for sure.
        const struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, "rules.ini", old_times, 0), 0);
        ini s("def.ini");
        s.read_file();
        s.assign("rules.ini");
        ASSERT_TRUE(s.readkey());
        s.changekey("TSLA", "Power", "-200");
        static const std::string* put;
        static bool done;
        put = &c.rewritten;
        done = false;
        const bool saved = ini_test::with_fault([](replace_step st) {
            if (st == replace_step::write && !done) {
                done = true;
                const int f = open("rules.ini", O_WRONLY | O_TRUNC);
                if (f >= 0) {
                    (void)!write(f, put->data(), put->size());
                    close(f);
                }
            }
            return 0;
        }, [&] { return s.write_file(app); });
        ASSERT_TRUE(done) << "no write while the temporary was written";
        EXPECT_FALSE(saved);
        EXPECT_EQ(s.error(), file_error::changed_on_disk);
        EXPECT_EQ(slurp("rules.ini"), c.rewritten);
        EXPECT_FALSE(exists("tiniedit.tmp"));
        ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
        std::string want = c.rewritten;
        want.replace(want.find("Power=-100"), 10, "Power=-200");
        EXPECT_EQ(slurp("rules.ini"), want);
    }
}

}  // namespace
