// The editor's text helpers: a folder's name cut to the room a notice
// leaves it.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "notices.h"

namespace {

// The folder in a notice is cut to its room with its first name and its
// last parts kept, never in the middle of a name where a separator allows.
TEST(ShortenedFolder, KeepsTheStartAndTheEnd) {
    const struct {
        const char* folder;
        std::size_t room;
        const char* shown;
    } cases[] = {
        {"/home/player/game", 36, "/home/player/game"},
        {"/home/player/games/red alert/the game", 30, "/home/.../red alert/the game"},
        {"/home/player/games/red alert/the game", 20, "/home/.../the game"},
        {"C:\\Games\\Westwood\\Red Alert\\Aftermath", 28, "C:\\Games\\...\\Aftermath"},
        {"Z:\\tmp\\a\\b", 9, "...\\a\\b"},
        {"/averyveryverylongfoldername", 12, "...oldername"},
        // Room is counted in letters, not bytes; no separator in the tail's
        // room: its last letters.
        {"/x/\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0", 11,
         "/x/\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0"},
        {"/x/\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0", 7, "...\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0"},
        {"/home/\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0/red alert/the game", 22, "/home/.../the game"},
        {"/x/\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0", 8,
         "...\xd0\xb0\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0"},
        {"C:\\Jeux\\Strat\xc3\xa9" "gie \xc3\x89" "dition\\Mod", 16, "C:\\Jeux\\...\\Mod"},
        {"/abc/def", 3, "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string got = shortened_folder(c.folder, c.room);
        EXPECT_EQ(got, c.shown);
        EXPECT_LE(letter_count(got), c.room);
    }
}

}  // namespace
