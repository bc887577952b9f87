// The file layer on Windows (run under Wine here): what is read, the
// all-or-nothing Save and its refusals in Windows' own terms (the read-only
// attribute, a file another program holds without sharing, folder
// permissions), UTF-8 paths with letters outside any code page, and the
// temporary removed when a console event ends the program mid-save.  After
// every refusal rules.ini holds its old text and tiniedit.tmp is gone.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <string>
#include <thread>

#include "iniedit.h"
#include "ini_util.h"
#include "folder.h"
#include "wholefile.h"

namespace {

namespace fs = std::filesystem;
using namespace ini_test;

const std::string rules_before = "[TSLA]\r\nCost=1000\r\n; other\r\n";
const std::string rules_after = "[TSLA]\r\nCost=900\r\n; other\r\n";

void make_files() {
    spit("def.ini", "[TSLA]\nCost=1500\n");
    spit("rules.ini", rules_before);
}


// A handle held for the length of a test, as another program would hold it.
struct held_file {
    HANDLE h;
    held_file(const wchar_t* name, DWORD access, DWORD share)
        : h(CreateFileW(name, access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
    ~held_file() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string saved_or_error(bool ok, const ini& s) { return ok ? std::string("saved") : std::to_string(s.error()); }

// A replace of rules.ini with one line: "saved", or the error and the file
// it was about.
std::string replace_rules() {
    replace_file r;
    if (r.begin("rules.ini", "tiniedit.tmp")) {
        r.write("[TSLA]\r\n");
        if (r.commit()) return "saved";
    }
    return std::to_string(r.error()) + " " + r.failed_file();
}

// --------------------------------------------------------------- errors

TEST(WinFileError, SystemTextsOnOneLineWithoutEnding) {
    for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                           ERROR_ALREADY_EXISTS, ERROR_DISK_FULL, ERROR_NO_UNICODE_TRANSLATION,
                           ERROR_OPERATION_ABORTED, ERROR_BUSY}) {
        const std::string t = error_text(code);
        SCOPED_TRACE(std::to_string(code) + ": " + t);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(t.back(), '.');
        EXPECT_NE(t.back(), ' ');
        EXPECT_NE(t.front(), ' ');
    }
    // Distinct errors read differently: the text is the system's for each.
    EXPECT_NE(error_text(ERROR_ACCESS_DENIED), error_text(ERROR_SHARING_VIOLATION));
    // A code the system has no text for still says something.
    EXPECT_NE(error_text(0x3fffffff).find("1073741823"), std::string::npos);
    EXPECT_EQ(error_text(file_error::not_regular), "not a regular file");
    EXPECT_EQ(error_text(file_error::changed_on_disk), "changed on disk");

    const struct {
        int code;
        bool missing;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, true},   {ERROR_PATH_NOT_FOUND, true},       {ERROR_ACCESS_DENIED, false},
        {ERROR_SHARING_VIOLATION, false}, {file_error::not_regular, false}, {0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(error_is_missing(c.code), c.missing) << c.code;
}

// The reasons players meet most say what to do, not the system's bare
// words; access denied says why only in a folder under Program Files.
TEST(WinFileError, CommonReasonsInAPlayersWords) {
    EXPECT_EQ(error_text(ERROR_SHARING_VIOLATION), "in use by another program: close it and try again");
    EXPECT_EQ(error_text(ERROR_LOCK_VIOLATION), "in use by another program: close it and try again");
    EXPECT_EQ(error_text(ERROR_DIRECTORY), "not a folder");
    const auto utf8 = [](const std::filesystem::path& p) {
        const std::u8string u = p.u8string();
        return std::string(u.begin(), u.end());
    };
    const std::filesystem::path here = std::filesystem::current_path();
    wchar_t program_files[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const std::filesystem::path game = std::filesystem::path(program_files) / L"dvedit test game";
    std::filesystem::create_directories(game);
    for (const auto& [folder, program_files_named] :
         {std::pair{game, true}, std::pair{std::filesystem::path(program_files), true}, std::pair{here, false}}) {
        SCOPED_TRACE(folder.string());
        ASSERT_EQ(enter_folder(utf8(folder).c_str()), 0);
        const std::string t = error_text(ERROR_ACCESS_DENIED);
        EXPECT_EQ(t == "Windows lets no ordinary program write in Program Files", program_files_named) << t;
        // Fits the bottom row behind "Not saved: rules.ini: ".
        EXPECT_LE(t.size() + 22, 80u);
    }
    std::filesystem::remove(game);
    // A folder whose name only starts like it is not in it.
    const std::filesystem::path beside = std::filesystem::path(std::wstring(program_files) + L" Extra");
    std::filesystem::create_directories(beside);
    ASSERT_EQ(enter_folder(utf8(beside).c_str()), 0);
    EXPECT_NE(error_text(ERROR_ACCESS_DENIED), "Windows lets no ordinary program write in Program Files");
    ASSERT_EQ(enter_folder(utf8(here).c_str()), 0);
    std::filesystem::remove(beside);
}

// The read-only attribute is what makes a file read-only here.
TEST(WinFileError, ReadOnlyIsTheAttribute) {
    scratch_dir dir;
    make_files();
    EXPECT_FALSE(file_is_read_only("rules.ini"));
    ASSERT_TRUE(SetFileAttributesW(L"rules.ini", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(file_is_read_only("rules.ini"));
    SetFileAttributesW(L"rules.ini", FILE_ATTRIBUTE_NORMAL);
    fs::create_directory("folder");
    ASSERT_TRUE(SetFileAttributesW(L"folder", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(file_is_read_only("folder"));
    EXPECT_FALSE(file_is_read_only("missing.ini"));
}

// --------------------------------------------------------------- reading

// Only a file on a disk is read: a folder gives the system's error for
// opening one as a file, a device the program's own.
TEST(WinFileReader, OpensOnlyFilesOnADisk) {
    scratch_dir dir;
    spit("real.ini", "[TSLA]\nCost=1\n");
    fs::create_directory("folder.ini");
    const struct {
        const char* path;
        int error;
        file_state::kind kind;
    } cases[] = {
        {"real.ini", 0, file_state::kind::regular},
        {"folder.ini", ERROR_ACCESS_DENIED, file_state::kind::unreadable},
        {"NUL", file_error::not_regular, file_state::kind::unreadable},
        {"missing.ini", ERROR_FILE_NOT_FOUND, file_state::kind::missing},
        {"no-such-folder\\rules.ini", ERROR_PATH_NOT_FOUND, file_state::kind::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        file_reader f;
        EXPECT_EQ(f.open(c.path), c.error == 0);
        EXPECT_EQ(f.error(), c.error);
        EXPECT_STREQ(kind_name(f.state().type), kind_name(c.kind));
        EXPECT_STREQ(kind_name(file_state_of(c.path).type), kind_name(c.kind));
        std::string bytes;
        EXPECT_EQ(f.read_all(bytes), c.error == 0);
        EXPECT_EQ(bytes, c.error == 0 ? "[TSLA]\nCost=1\n" : "");
    }
}

// While the program reads rules.ini, the game may open, write, rename and
// delete it: the reader shares everything.
TEST(WinFileReader, ReadingSharesTheFile) {
    scratch_dir dir;
    spit("rules.ini", rules_before);
    file_reader f;
    ASSERT_TRUE(f.open("rules.ini"));
    {
        held_file other(L"rules.ini", GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        EXPECT_NE(other.h, INVALID_HANDLE_VALUE) << GetLastError();
    }
    EXPECT_TRUE(MoveFileExW(L"rules.ini", L"moved.ini", 0)) << GetLastError();
    std::string bytes;
    ASSERT_TRUE(f.read_all(bytes));
    EXPECT_EQ(bytes, rules_before);
}

// The state of an open file comes from the file itself, and a file that
// grows or is put anew is seen to change.
TEST(WinFileState, OfTheOpenFileAndAfterAReplace) {
    scratch_dir dir;
    spit("rules.ini", "[TSLA]\r\nCost=1\r\n");
    file_reader f;
    ASSERT_TRUE(f.open("rules.ini"));
    const file_state first = f.state();
    EXPECT_EQ(first.type, file_state::kind::regular);
    EXPECT_EQ(first.size, 16u);
    EXPECT_NE(first.mtime_ns, 0);
    EXPECT_TRUE(first == file_state_of("rules.ini"));
    spit("other.ini", "[TSLA]\r\nCost=1\r\n");
    EXPECT_FALSE(file_state_of("other.ini") == first);  // same size, another file
    f.close();

    // Appending through another handle changes the size and the write time.
    const file_state small = file_state_of("rules.ini");
    {
        HANDLE h = CreateFileW(L"rules.ini", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n;
        EXPECT_TRUE(WriteFile(h, "Cost=3\r\n", 8, &n, nullptr));
        CloseHandle(h);
    }
    EXPECT_EQ(file_state_of("rules.ini").size, small.size + 8);
    EXPECT_EQ(file_state_of("rules.ini").inode, small.inode);
}

// --------------------------------------------------------------- saving

TEST(WinSave, ReplacesCreatesAndKeepsAttributes) {
    scratch_dir dir;
    make_files();
    ini s("def.ini");
    load_edited(s);
    ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
    EXPECT_EQ(slurp("rules.ini"), rules_after);
    EXPECT_FALSE(exists("tiniedit.tmp"));

    // A hidden rules.ini stays hidden (the new file takes its marks), and
    // keeps the time it was created.
    ASSERT_TRUE(SetFileAttributesW(L"rules.ini", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const auto created = [] {
        WIN32_FILE_ATTRIBUTE_DATA d{};
        GetFileAttributesExW(L"rules.ini", GetFileExInfoStandard, &d);
        return (static_cast<std::uint64_t>(d.ftCreationTime.dwHighDateTime) << 32) | d.ftCreationTime.dwLowDateTime;
    };
    {
        HANDLE h = CreateFileW(L"rules.ini", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const FILETIME long_ago{0x12345678u, 0x01c00000u};  // in 1996
        EXPECT_TRUE(SetFileTime(h, &long_ago, nullptr, nullptr));
        CloseHandle(h);
    }
    const std::uint64_t born = created();
    s.changekey("TSLA", "Cost", "800");
    ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=800\r\n; other\r\n");
    const DWORD attrs = GetFileAttributesW(L"rules.ini");
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_HIDDEN) << attrs;
    EXPECT_FALSE(attrs & FILE_ATTRIBUTE_READONLY) << attrs;
    // Wine keeps no creation time of its own (the Linux file has none to
    // set): there the check has nothing to compare.
    if (born == 0x01c0000012345678u) {
        EXPECT_EQ(created(), born);
    }

    // A missing rules.ini is created, once the user has been told it is gone.
    ASSERT_TRUE(SetFileAttributesW(L"rules.ini", FILE_ATTRIBUTE_NORMAL));
    fs::remove("rules.ini");
    EXPECT_FALSE(s.write_file(app));
    EXPECT_EQ(s.error(), file_error::changed_on_disk);
    ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=800\r\n");
    EXPECT_FALSE(exists("tiniedit.tmp"));
}

// A rules.ini that appears while a new one is being written is someone
// else's: it is kept, and the save fails on it.
TEST(WinSave, AFileThatAppearedMeanwhileIsNotOverwritten) {
    scratch_dir dir;
    replace_file r;
    ASSERT_TRUE(r.begin("rules.ini", "tiniedit.tmp"));
    EXPECT_FALSE(r.existed());
    r.write("[TSLA]\r\n");
    const bool ok = ini_test::with_fault(
        [](replace_step st) {
            if (st == replace_step::exchange) spit("rules.ini", "theirs\r\n");
            return 0;
        },
        [&] { return r.commit(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.error(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(r.failed_file(), "rules.ini");
    EXPECT_EQ(slurp("rules.ini"), "theirs\r\n");
    EXPECT_FALSE(exists("tiniedit.tmp"));
}

// A temporary left by a crash is removed first, whatever its attributes.
TEST(WinSave, StaleTemporaryIsRemoved) {
    const struct {
        const char* what;
        DWORD attrs;
    } cases[] = {
        {"a plain file", FILE_ATTRIBUTE_NORMAL},
        {"a read-only file", FILE_ATTRIBUTE_READONLY},
        {"a hidden system file", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        make_files();
        spit("tiniedit.tmp", "half a save, much longer than the new text will be");
        age("tiniedit.tmp");
        ASSERT_TRUE(SetFileAttributesW(L"tiniedit.tmp", c.attrs));
        ini s("def.ini");
        load_edited(s);
        ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
        EXPECT_EQ(slurp("rules.ini"), rules_after);
        EXPECT_FALSE(exists("tiniedit.tmp"));
        EXPECT_FALSE(GetFileAttributesW(L"rules.ini") & FILE_ATTRIBUTE_READONLY);
    }
}

// A leftover temporary that another program (a scanner) holds open with
// its deletion shared is removed only once that program lets go: the Save
// waits for it as for another Save, about a second, and then gives up,
// saying the temporary is in use.
TEST(WinSave, ALeftoverHeldWithDeletionSharedIsGivenUp) {
    scratch_dir dir;
    make_files();
    spit("tiniedit.tmp", "half a save");
    age("tiniedit.tmp");
    held_file scanner(L"tiniedit.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(scanner.h, INVALID_HANDLE_VALUE);
    ini s("def.ini");
    load_edited(s);
    const DWORD start = GetTickCount();
    EXPECT_FALSE(s.write_file(app));
    const DWORD took = GetTickCount() - start;
    EXPECT_EQ(s.error(), ERROR_SHARING_VIOLATION);
    EXPECT_STREQ(s.error_file(), "tiniedit.tmp");
    EXPECT_EQ(slurp("rules.ini"), rules_before);
    EXPECT_LT(took, 5000u) << "the wait is bounded";
}

// The leftover rule: a tiniedit.tmp nobody holds that was written just
// now is another program's, being written: kept, and the Save says so; one
// a minute old is a crash's, and goes.
TEST(WinSave, ALeftoverWrittenJustNowIsKept) {
    for (const bool aged : {false, true}) {
        SCOPED_TRACE(aged ? "a minute old" : "written just now");
        scratch_dir dir;
        make_files();
        spit("tiniedit.tmp", "their text");
        if (aged) age("tiniedit.tmp");
        ini s("def.ini");
        load_edited(s);
        const bool saved = s.write_file(app);
        EXPECT_EQ(saved, aged);
        EXPECT_EQ(slurp("rules.ini"), aged ? rules_after : rules_before);
        if (aged) {
            EXPECT_FALSE(exists("tiniedit.tmp"));
        } else {
            EXPECT_EQ(s.error(), file_error::being_written);
            EXPECT_STREQ(s.error_file(), "tiniedit.tmp");
            EXPECT_EQ(slurp("tiniedit.tmp"), "their text");
        }
    }
}

// Refusals, each with the file it was about and the system's reason.
TEST(WinSave, Refusals) {
    const struct {
        const char* what;
        std::function<void()> setup;
        int error;
        const char* named;
        bool rules_is_file = true;
        bool planted = false;  // something stands where the temporary goes
    } cases[] = {
        {"read-only rules.ini", [] { ASSERT_TRUE(SetFileAttributesW(L"rules.ini", FILE_ATTRIBUTE_READONLY)); },
         file_error::read_only, "rules.ini"},
        {"rules.ini is a folder",
         [] {
             fs::remove("rules.ini");
             fs::create_directory("rules.ini");
         },
         ERROR_ACCESS_DENIED, "rules.ini", false},
        {"a folder with a file in it in the temporary's place",
         [] {
             fs::create_directory("tiniedit.tmp");
             spit("tiniedit.tmp/inside", "x");
         },
         ERROR_ACCESS_DENIED, "tiniedit.tmp", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        make_files();
        c.setup();
        const std::string said = replace_rules();
        EXPECT_EQ(said, std::to_string(c.error) + " " + c.named);
        if (c.planted) {
            EXPECT_EQ(slurp("tiniedit.tmp/inside"), "x");
        }
        // The store gives the same refusal.
        ini s("def.ini");
        load_edited(s);
        EXPECT_FALSE(s.write_file(app));
        EXPECT_EQ(std::to_string(s.error()), said.substr(0, said.find(' ')));
        SetFileAttributesW(L"rules.ini", FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(exists("tiniedit.tmp"), c.planted);
        if (c.rules_is_file) {
            EXPECT_EQ(slurp("rules.ini"), rules_before);
        } else {
            EXPECT_TRUE(fs::is_directory("rules.ini"));
        }
    }
}

// The game running holds rules.ini open: without sharing, or sharing only
// reading, as most programs do.  The save is refused before anything is
// written, with the system's "sharing violation".
TEST(WinSave, RulesFileHeldByAnotherProgram) {
    const struct {
        const char* what;
        DWORD access, share;
    } cases[] = {
        {"open for reading, nothing shared", GENERIC_READ, 0},
        {"open for writing, nothing shared", GENERIC_WRITE, 0},
        {"open for reading, reading shared", GENERIC_READ, FILE_SHARE_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        make_files();
        ini s("def.ini");
        load_edited(s);
        {
            held_file game(L"rules.ini", c.access, c.share);
            ASSERT_NE(game.h, INVALID_HANDLE_VALUE);
            const bool ok = s.write_file(app);
            EXPECT_EQ(saved_or_error(ok, s), std::to_string(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(replace_rules(), std::to_string(ERROR_SHARING_VIOLATION) + " rules.ini");
            EXPECT_FALSE(exists("tiniedit.tmp"));
        }
        EXPECT_EQ(slurp("rules.ini"), rules_before);
        // Once the game lets go, the save goes through.
        ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
        EXPECT_EQ(slurp("rules.ini"), rules_after);
    }
}

// A virus scanner, the indexer or a sync client holds a file for a moment,
// sharing nothing: the save waits it out.  The hold is in place before the
// save starts and ends 200 ms later, well within the second it waits.
TEST(WinSave, AMomentaryHoldIsWaitedOut) {
    for (const wchar_t* held : {L"rules.ini", L"tiniedit.tmp"}) {
        SCOPED_TRACE(held == std::wstring(L"rules.ini") ? "rules.ini" : "a stale tiniedit.tmp");
        scratch_dir dir;
        make_files();
        spit("tiniedit.tmp", "half a save");
        age("tiniedit.tmp");
        ini s("def.ini");
        load_edited(s);
        const HANDLE h = CreateFileW(held, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Shown to be held: nobody else may open it now.
        {
            held_file other(held, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            ASSERT_EQ(other.h, INVALID_HANDLE_VALUE);
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        std::thread scanner([h] {
            Sleep(200);
            CloseHandle(h);
        });
        const bool ok = s.write_file(app);
        scanner.join();
        EXPECT_EQ(saved_or_error(ok, s), "saved");
        EXPECT_EQ(slurp("rules.ini"), rules_after);
        EXPECT_FALSE(exists("tiniedit.tmp"));
    }
}

// A program that holds rules.ini sharing everything lets the check pass,
// but the rename over a file that is open is refused (Windows without
// POSIX renames, and Wine): the save fails at the end, cleanly, saying the
// file is in use rather than "access denied".  Where the
// system renames over open files, the save goes through.
TEST(WinSave, RulesFileHeldSharingEverything) {
    scratch_dir dir;
    make_files();
    std::string said;
    {
        held_file reader(L"rules.ini", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_NE(reader.h, INVALID_HANDLE_VALUE);
        said = replace_rules();
    }
    EXPECT_FALSE(exists("tiniedit.tmp"));
    if (said == "saved") {
        EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\n");
    } else {
        EXPECT_EQ(said, std::to_string(ERROR_SHARING_VIOLATION) + " rules.ini");
        EXPECT_EQ(slurp("rules.ini"), rules_before);
    }
}

// A folder whose permissions deny creating files: the save names the
// folder.  Wine keeps permissions but does not enforce them, so there the
// test stops once it sees a file can still be made.
TEST(WinSave, FolderTheUserMayNotWrite) {
    scratch_dir dir;
    fs::create_directory("game");
    spit("game/def.ini", "[TSLA]\nCost=1500\n");
    spit("game/rules.ini", rules_before);
    // Everyone is denied adding files and deleting children; reading and
    // everything on the files themselves stays allowed.
    PSID everyone = nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    EXPLICIT_ACCESSW rules[2] = {};
    rules[0].grfAccessPermissions = FILE_ADD_FILE | FILE_DELETE_CHILD;
    rules[0].grfAccessMode = DENY_ACCESS;
    rules[1].grfAccessPermissions = GENERIC_ALL;
    rules[1].grfAccessMode = GRANT_ACCESS;
    for (auto& r : rules) {
        r.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        r.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        r.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    }
    rules[1].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(2, rules, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    std::wstring game = fs::absolute("game").wstring();
    const DWORD set = SetNamedSecurityInfoW(game.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, acl, nullptr);
    const auto restore = [&] {
        EXPLICIT_ACCESSW all = rules[1];
        PACL open_acl = nullptr;
        if (SetEntriesInAclW(1, &all, nullptr, &open_acl) == ERROR_SUCCESS) {
            SetNamedSecurityInfoW(game.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, open_acl,
                                  nullptr);
            LocalFree(open_acl);
        }
        LocalFree(acl);
        FreeSid(everyone);
    };
    const HANDLE probe = CreateFileW((game + L"\\probe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (set != ERROR_SUCCESS || probe != INVALID_HANDLE_VALUE) {
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
        restore();
        GTEST_SKIP() << "folder permissions are not enforced here (Wine)";
    }
    const fs::path old = fs::current_path();
    fs::current_path("game");
    const std::string folder = fs::current_path().string();
    ini s("def.ini");
    load_edited(s);
    const bool ok = s.write_file(app);
    const std::string said = replace_rules();
    fs::current_path(old);
    restore();
    EXPECT_EQ(saved_or_error(ok, s), std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(said, std::to_string(ERROR_ACCESS_DENIED) + " " + folder);
    EXPECT_EQ(slurp("game/rules.ini"), rules_before);
    EXPECT_FALSE(exists("game/tiniedit.tmp"));
}

// A game folder named in letters of several scripts: reading, saving and
// the names of failures all go through as UTF-8.
TEST(WinSave, FolderWithLettersBeyondTheCodePage) {
    scratch_dir dir;
    const std::wstring wide = L"Spiel \u00c4\u00d6\u00dc\u00df \u0418\u0433\u0440\u0430 \u6e38\u620f";
    const std::string utf8 = "Spiel \xc3\x84\xc3\x96\xc3\x9c\xc3\x9f \xd0\x98\xd0\xb3\xd1\x80\xd0\xb0 \xe6\xb8\xb8\xe6\x88\x8f";
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
    spit(fs::path(wide) / L"def.ini", "[TSLA]\nCost=1500\n");
    spit(fs::path(wide) / L"rules.ini", rules_before);

    // By a full UTF-8 path...
    const std::string rules = utf8 + "\\rules.ini";
    file_reader f;
    ASSERT_TRUE(f.open(rules.c_str())) << error_text(f.error());
    EXPECT_TRUE(f.state() == file_state_of(rules.c_str()));
    f.close();
    replace_file r;
    ASSERT_TRUE(r.begin(rules.c_str(), "tiniedit.tmp"));
    EXPECT_TRUE(r.existed());
    r.write(rules_before);
    ASSERT_TRUE(r.commit()) << error_text(r.error());

    // ...and from inside the folder, as the program runs.
    const fs::path old = fs::current_path();
    fs::current_path(fs::path(wide));
    ini s("def.ini");
    load_edited(s);
    const bool ok = s.write_file(app);
    fs::current_path(old);
    ASSERT_TRUE(ok) << error_text(s.error());
    EXPECT_EQ(slurp(fs::path(wide) / L"rules.ini"), rules_after);
    EXPECT_FALSE(ini_test::exists(fs::path(wide) / L"tiniedit.tmp"));

    // A path that is not UTF-8 is refused, not guessed at.
    EXPECT_FALSE(f.open("Spiel \xc4\xd6\\rules.ini"));
    EXPECT_EQ(f.error(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_FALSE(r.begin("Spiel \xc4\xd6\\rules.ini", "tiniedit.tmp"));
    EXPECT_EQ(r.error(), ERROR_NO_UNICODE_TRANSLATION);
}

// --------------------------------------------------------------- other writers

// Another program's Save in the current folder (file_save_driver, built
// beside this test), run to its end: "saved", or its error code and the
// file it was about.
std::string second_save(const char* cost) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "no path";
    const std::wstring driver = (fs::path(self).parent_path() / L"file_save_driver.exe").wstring();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r = INVALID_HANDLE_VALUE, w = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&r, &w, &inherit, 0)) return "no pipe";
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = w;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + driver + L"\" . " + std::wstring(cost, cost + std::strlen(cost));
    const BOOL started = CreateProcessW(driver.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(w);
    std::string out = started ? "" : "not started";
    if (started) {
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        char b[256];
        DWORD got;
        while (ReadFile(r, b, sizeof b, &got, nullptr) && got) out.append(b, got);
    }
    CloseHandle(r);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}


// A second Save started between each step of the first (ini_util.h), the
// other program started Windows' way.
TEST(WinSaveRace, SecondSaveBetweenEachStep) { ini_test::expect_second_save_between_each_step(second_save); }

// Another program changes rules.ini at each step of a Save, from the
// temporary's creation to the end of the replace, by renaming its own copy
// over it or by writing it in place.  Before the Save holds the file (the
// create step) the change is made, and the one look refuses the Save and
// takes the file in; from then on up to the rename, the file is held: the
// other program may read it, but its write or rename is refused by the
// system (a sharing violation, or access denied), so it knows, and nothing
// of its is ever undone.  What remains is the moment between letting the
// file go and the rename, which no step of the seam falls in.
TEST(WinSaveRace, AChangeAtEveryStepIsRefusedOrSeen) {
    static const std::string theirs = "[TSLA]\r\nCost=5\r\nPower=-100\r\n; theirs\r\n";
    static replace_step at;
    static bool by_rename;
    static DWORD their_error;
    static bool read_ok;
    for (const bool rename : {true, false})
        for (const replace_step step : {replace_step::create, replace_step::write, replace_step::sync,
                                        replace_step::close, replace_step::exchange, replace_step::look}) {
            SCOPED_TRACE(std::string(rename ? "renamed over it" : "written in place") + " at step " +
                         std::to_string(static_cast<int>(step)));
            scratch_dir dir;
            ini s("def.ini");
            load_power_edited(s);
            at = step;
            by_rename = rename;
            their_error = 0;
            read_ok = false;
            const bool saved = ini_test::with_fault([](replace_step st) {
                if (st != at) return 0;
                read_ok = slurp("rules.ini") == two_keys;
                if (by_rename) {
                    spit("theirs.new", theirs);
                    their_error = MoveFileExW(L"theirs.new", L"rules.ini", MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
                } else {
                    const HANDLE w = CreateFileW(L"rules.ini", GENERIC_WRITE, share_everything, nullptr,
                                                 TRUNCATE_EXISTING, 0, nullptr);
                    their_error = w == INVALID_HANDLE_VALUE ? GetLastError() : 0;
                    DWORD n = 0;
                    if (w != INVALID_HANDLE_VALUE) WriteFile(w, theirs.data(), static_cast<DWORD>(theirs.size()), &n, nullptr);
                    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
                }
                return 0;
            }, [&] { return s.write_file(app); });
            EXPECT_TRUE(read_ok);
            EXPECT_FALSE(exists("tiniedit.tmp"));
            fs::remove("theirs.new");
            if (step == replace_step::create) {
                EXPECT_EQ(their_error, 0u);
                EXPECT_EQ(saved_or_error(saved, s), std::to_string(file_error::changed_on_disk));
                EXPECT_EQ(slurp("rules.ini"), theirs);
                ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
                EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=5\r\nPower=-200\r\n; theirs\r\n");
            } else {
                EXPECT_NE(their_error, 0u) << "their change was let through while the Save held the file";
                EXPECT_EQ(saved_or_error(saved, s), "saved");
                EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=1000\r\nPower=-200\r\n; other\r\n");
            }
        }
}

// A program that holds rules.ini at the Save's rename (reading it, sharing
// all but its deletion) lets go after a moment and renames its own copy
// over it as soon as it may: the Save's rename, refused meanwhile, is tried
// again with the file held and looked at afresh each time, so that copy is
// never overwritten (it came either after the Save or before its next look).
TEST(WinSaveRace, ARenameWhileTheReplaceWaitsIsSeen) {
    static const std::string theirs = "[TSLA]\r\nCost=5\r\nPower=-100\r\n; theirs\r\n";
    static std::thread other;
    static std::atomic<bool> holding{false};
    scratch_dir dir;
    ini s("def.ini");
    load_power_edited(s);
    const bool saved = ini_test::with_fault([](replace_step st) {
        if (st != replace_step::look) return 0;
        other = std::thread([] {
            const HANDLE h = CreateFileW(L"rules.ini", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
            holding = true;
            Sleep(50);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            spit("theirs.new", theirs);
            for (int i = 0; i < 400 && !MoveFileExW(L"theirs.new", L"rules.ini", MOVEFILE_REPLACE_EXISTING); ++i) Sleep(5);
        });
        while (!holding) Sleep(1);
        return 0;
    }, [&] { return s.write_file(app); });
    other.join();
    EXPECT_EQ(slurp("rules.ini"), theirs);
    EXPECT_FALSE(exists("tiniedit.tmp"));
    if (!saved) {
        EXPECT_EQ(s.error(), file_error::changed_on_disk);
    }
}

// --------------------------------------------------------------- console events

std::atomic<int> own_handler_calls{0};
std::atomic<bool> own_handler_ends{false};
std::atomic<bool> temp_live_when_own_ran{true};

// Whether the temporary can still be opened.  Removed while the save holds
// it open, it is only marked for deletion until closed (older Windows, Wine)
// or gone at once (newer Windows); either way no one can open it any more.
bool temp_live() {
    const HANDLE h = CreateFileW(L"tiniedit.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// The console end's handler: it runs after the file layer's; it either ends
// the program (as on closing the window) or notes the event and goes on.
BOOL WINAPI own_handler(DWORD) {
    temp_live_when_own_ran = temp_live();
    ++own_handler_calls;
    if (own_handler_ends) ExitProcess(3);
    return TRUE;
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A console of this process's own, so that an event reaches nobody else.
bool own_console() {
    FreeConsole();
    return AllocConsole() != 0;
}

DWORD event_to_send;
// The longest wait for an event to reach the handler: generous, as only a
// lost event waits it out, and a busy machine can take seconds to deliver one.
int wait_for_handler_ms = 60000;
std::atomic<bool> event_sent{false};

// Sends the event in the middle of writing and waits until the program's
// own handler has seen it (or, when that ends the program, for the end).
int send_event_mid_write(replace_step st) {
    if (st != replace_step::write) return 0;
    const int before = own_handler_calls;
    event_sent = GenerateConsoleCtrlEvent(event_to_send, 0) != 0;
    if (!event_sent) return 0;
    for (int i = 0; i < wait_for_handler_ms / 10 && own_handler_calls == before; ++i) Sleep(10);
    return 0;
}

// Saves `s` with console event `ev` sent in the middle of writing.
bool save_sending(ini& s, DWORD ev) {
    event_to_send = ev;
    own_handler_calls = 0;
    return ini_test::with_fault(send_event_mid_write, [&] { return s.write_file(app); });
}

// An event the program handles itself: the temporary is gone before its
// handler runs, the save fails cleanly, and the next one goes through.
// A game folder deeper than MAX_PATH: entered, named whole, read and saved
// through \\?\ paths.
TEST(WinLongPath, AFolderBeyondMaxPathWorks) {
    scratch_dir dir;
    const std::string top = fs::current_path().string();
    std::wstring deep = L"\\\\?\\" + fs::current_path().wstring();
    std::string deep_utf8 = top;
    for (int i = 0; deep_utf8.size() <= MAX_PATH + 40; ++i) {
        const std::string part = "a folder of the game, level " + std::to_string(i);
        deep += L"\\" + std::wstring(part.begin(), part.end());
        deep_utf8 += "\\" + part;
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    // The test's own files are reached by the \\?\ path.
    const fs::path d(deep);
    spit(d / "def.ini", "[TSLA]\nCost=1500\n");
    spit(d / "rules.ini", rules_before);
    ASSERT_EQ(enter_folder(deep_utf8.c_str()), 0);
    EXPECT_EQ(current_folder(), deep_utf8);
    EXPECT_FALSE(file_is_read_only("rules.ini"));
    ini s("def.ini");
    load_edited(s);
    const bool ok = s.write_file(app);
    // Back to a folder of a plain length, which is then the current one again.
    ASSERT_EQ(enter_folder(top.c_str()), 0);
    EXPECT_EQ(current_folder(), top);
    EXPECT_EQ(saved_or_error(ok, s), "saved");
    EXPECT_EQ(slurp(d / "rules.ini"), rules_after);
    EXPECT_FALSE(ini_test::exists(d / "tiniedit.tmp"));
    EXPECT_FALSE(exists("rules.ini")) << "written where the program started";
}

TEST(WinSaveEvents, EventMidSaveRemovesTheTemporary) {
    if (!own_console()) GTEST_SKIP() << "no console to send events on";
    ASSERT_TRUE(SetConsoleCtrlHandler(own_handler, TRUE));
    for (const DWORD ev : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
        SCOPED_TRACE(ev == CTRL_C_EVENT ? "Ctrl-C" : "Ctrl-Break");
        scratch_dir dir;
        make_files();
        ini s("def.ini");
        load_edited(s);
        temp_live_when_own_ran = true;
        const bool ok = save_sending(s, ev);
        if (!event_sent) {
            // Wine sends Ctrl-C only.
            EXPECT_EQ(ev, DWORD{CTRL_BREAK_EVENT});
            continue;
        }
        EXPECT_EQ(own_handler_calls, 1);
        // Wine still opens a file marked for deletion; that the temporary
        // went first shows there in the test below, where the program ends.
        if (!under_wine()) {
            EXPECT_FALSE(temp_live_when_own_ran);
        }
        EXPECT_EQ(saved_or_error(ok, s), std::to_string(ERROR_OPERATION_ABORTED));
        EXPECT_EQ(slurp("rules.ini"), rules_before);
        EXPECT_FALSE(exists("tiniedit.tmp"));
        ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
        EXPECT_EQ(slurp("rules.ini"), rules_after);
    }
    SetConsoleCtrlHandler(own_handler, FALSE);
}

// A program that ignores Ctrl-C (as the console end does while it reads
// Ctrl-C as a key) gets no event for it: the save goes on and completes.
TEST(WinSaveEvents, IgnoredCtrlCStaysIgnored) {
    if (!own_console()) GTEST_SKIP() << "no console to send events on";
    ASSERT_TRUE(SetConsoleCtrlHandler(own_handler, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    scratch_dir dir;
    make_files();
    ini s("def.ini");
    load_edited(s);
    wait_for_handler_ms = 300;
    const bool ok = save_sending(s, CTRL_C_EVENT);
    wait_for_handler_ms = 60000;
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(own_handler, FALSE);
    EXPECT_TRUE(event_sent);
    EXPECT_EQ(own_handler_calls, 0);
    EXPECT_TRUE(ok) << error_text(s.error());
    EXPECT_EQ(slurp("rules.ini"), rules_after);
    EXPECT_FALSE(exists("tiniedit.tmp"));
}

// An event that ends the program mid-save: the temporary goes first, the
// program's handler still runs and ends it, rules.ini keeps its text.  Had
// the program's handler run first, the temporary would outlive it.
TEST(WinSaveEvents, EventThatEndsTheProgramLeavesNoTemporary) {
    if (!own_console()) GTEST_SKIP() << "no console to send events on";
    scratch_dir dir;
    make_files();
    // The child runs this test again from its start, in a scratch folder of
    // its own: it is sent to this one, which the parent names before it
    // starts the child.
    if (GetEnvironmentVariableW(L"DVEDIT_TEST_SAVE_DIR", nullptr, 0) == 0) {
        ASSERT_TRUE(SetEnvironmentVariableW(L"DVEDIT_TEST_SAVE_DIR", fs::current_path().wstring().c_str()));
    }
    EXPECT_EXIT(
        {
            wchar_t there[MAX_PATH];
            const DWORD n = GetEnvironmentVariableW(L"DVEDIT_TEST_SAVE_DIR", there, MAX_PATH);
            if (n == 0 || n >= MAX_PATH || !SetCurrentDirectoryW(there)) ExitProcess(10);
            if (!own_console()) ExitProcess(11);
            SetConsoleCtrlHandler(own_handler, TRUE);
            own_handler_ends = true;
            event_to_send = CTRL_C_EVENT;
            const ini_test::fault_seam seam(send_event_mid_write);
            ini s("def.ini");
            load_edited(s);
            s.write_file(app);
            ExitProcess(1);  // not reached: the handler ends the program
        },
        ::testing::ExitedWithCode(3), "");
    SetEnvironmentVariableW(L"DVEDIT_TEST_SAVE_DIR", nullptr);
    EXPECT_EQ(slurp("rules.ini"), rules_before);
    EXPECT_FALSE(exists("tiniedit.tmp"));
}

}  // namespace
