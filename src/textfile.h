// Text files with the DOS text-mode rules the INI files are written in:
// on input every CR is dropped and a Ctrl-Z byte ends the file; on output
// every line ends with CR LF.  Replacing a file goes through a temporary
// beside it and a rename, so the file always holds its old or new text.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Reads a file, or text held in memory, one line at a time.  Lines of any
// length come back whole; only the longest line is ever held, so memory does
// not grow with the size of the file.
class text_file {
public:
    text_file() = default;
    text_file(const text_file&) = delete;
    text_file& operator=(const text_file&) = delete;
    text_file(text_file&& o) noexcept;
    text_file& operator=(text_file&& o) noexcept;
    ~text_file() { close(); }

    // False, with error() telling why, when the file cannot be opened.
    bool open(const char* path);
    // Reads `text` by the same rules; it must stay alive while it is read.
    void open_text(std::string_view text);
    void close();
    bool is_open() const { return fd >= 0 || from_memory; }
    // Starts again at the first line.
    bool rewind();

    enum class got {
        line,       // a line that ended with a line feed
        last_line,  // the text ended inside a line: no line feed behind it
        end,        // nothing left
        failed,     // the system refused a read; error() tells why
    };
    // The next line without its line feed.  `line` stays valid until the
    // next call.
    got next(std::string_view& line);
    // For long stretches that need no look at each line: the complete lines
    // from here up to the next one holding a "[", when they are already in
    // their written form (each ends with CR LF, no other CR), line ends
    // included.  A line with a "[" is taken into the run too when
    // `through(ctx, line)` says so (the line without its CR LF).  False when
    // there is no such run here; next() still works.
    bool next_run(std::string_view& run, bool (*through)(const void*, std::string_view) = nullptr,
                  const void* ctx = nullptr);

    int error() const { return err; }

private:
    bool fill();

    int fd = -1;
    bool from_memory = false;
    std::string_view memory;
    std::size_t memory_pos = 0;

    std::unique_ptr<char[]> buf;
    std::size_t begin = 0, end = 0;
    bool at_eof = false;
    bool held_cr = false;    // the last chunk ended with a CR, not passed on yet
    bool dos_lines = false;  // the buffer holds CR LF lines only
    std::string carry;  // a line that straddles buffer refills
    int err = 0;
};

// Steps of a replace, for the test seam below.
enum class replace_step { create, write, sync, close, rename };

// Test seam: when set, it is asked before each step of a replace and a
// non-zero answer is taken as that step's errno, as if the system had
// refused it.  Lets tests show a full disk or a failing flush honestly.
extern int (*replace_fault)(replace_step);

// All-or-nothing replacement of one file.  The new text goes to a temporary
// of the given name in the directory of the real file (the end of any chain
// of symbolic links), which is created exclusively after a stale one is
// removed, written in full, flushed, and renamed over the file.  Until the
// rename the file holds its old text; the temporary never outlives the
// object, and is removed if SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives.
// Only one replace may be under way at a time.
class replace_file {
public:
    replace_file() = default;
    replace_file(const replace_file&) = delete;
    replace_file& operator=(const replace_file&) = delete;
    ~replace_file() { abandon(); }

    // False, with error() telling why, when the file may not be replaced or
    // the temporary cannot be created.
    bool begin(const char* target, const char* temp_name);
    // Whether the target existed when begin() looked.
    bool existed() const { return target_existed; }

    // Buffered output; after the first failure everything is dropped and
    // commit() reports it.
    void write(std::string_view s);
    void end_line() { write("\r\n"); }
    // Drops what was written so far, to write the text anew.
    bool restart();
    // `s` and a line end.
    void write_line(std::string_view s);

    // Flush, sync, close, rename, sync the directory.  True only when the
    // target holds the new text.
    bool commit();
    // Gives up: the temporary is removed, the target stays as it was.
    void abandon();
    // Marks the replace as failed with `e` (for errors of the caller).
    void fail(int e);

    int error() const { return err; }

private:
    bool flush();
    void disarm();

    int fd = -1;
    bool target_existed = false;
    struct stat target_stat {};
    std::string real_path;  // the file that receives the text
    std::string temp_path;
    std::string dir_path;
    std::unique_ptr<char[]> buf;
    std::size_t used = 0;
    int err = 0;
};
