// Text files with the DOS text-mode rules the INI files are written in:
// on input every CR is dropped and a Ctrl-Z byte ends the file; on output
// every line ends with CR LF.  Replacing a file goes through a temporary
// beside it and a rename, so the file always holds its old or new text.
#pragma once

#include <cstdio>

// Placeholder owner of one open file; the store's file layer fills this in.
class text_file {
public:
    text_file() = default;
    text_file(const text_file&) = delete;
    text_file& operator=(const text_file&) = delete;
    text_file(text_file&& o) noexcept : f(o.f) { o.f = nullptr; }
    text_file& operator=(text_file&& o) noexcept {
        if (this != &o) { close(); f = o.f; o.f = nullptr; }
        return *this;
    }
    ~text_file() { close(); }
    void close() { if (f) { std::fclose(f); f = nullptr; } }

private:
    std::FILE* f = nullptr;
};
