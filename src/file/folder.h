// The game folder the program works in, and what it may do there: asked
// by the start-up and the editor, answered by each platform's file layer.
#pragma once

#include <string>

// Makes `dir` the folder the program's files are read and written in; 0, or
// the error as fileerror.h describes it.
int enter_folder(const char* dir);
// The folder enter_folder entered, as its path is shown to the user.
std::string current_folder();
// Whether `path` is an existing file that says Save may not write it: on
// Windows its read-only attribute; on POSIX no write permission for anyone,
// or none for this user.
bool file_is_read_only(const char* path);
// Whether a Save could make its temporary in `folder`, asked without
// making one: 0, or the system's reason why not.  POSIX: the effective
// user's write and search permission on it (a read-only file system
// included); Windows: a file made there, and gone again, on the spot.
int folder_write_error(const char* folder);
