// The INI store: the topics (sections) and keys of an INI text file held in
// fixed tables, looked up by name, read from a template and a values file,
// and merged back into a file with a save that is all-or-nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "textfile.h"

// Fixed underlying type: any other value is a valid one, which write_file refuses.
enum operat : int { over = 0, app = 1 };

class ini {
public:
    static constexpr int max_topics = 75;
    static constexpr int max_keys = 20;
    static constexpr int name_cap = 20;   // 19 characters and the terminator
    static constexpr int value_cap = 18;  // 17 characters and the terminator
    static constexpr int fname_cap = 13;  // 12 characters and the terminator

    struct key_rec {
        char name[name_cap];
        char value[value_cap];
        bool changed;  // set by changekey, cleared when values are (re)loaded
    };
    struct topic_rec {
        char name[name_cap];
        int16_t keys_number;
        key_rec key[max_keys];
    };

    text_file ini_file;
    int16_t topics_number;
    char fname[fname_cap];
    topic_rec topic[max_topics];

    int16_t seek_topic(const char* name) const;
    int16_t seek_key(const char* top, const char* name) const;
    int16_t seek_key(int top, const char* name) const;
    explicit ini(const char* name);
    void assign(const char* name);
    // File operations return whether they succeeded; error() then tells why.
    bool read_file();
    bool write_file(operat op);
    void addtopic(const char* name);
    void addkey(const char* top, const char* name, const char* value);
    void changekey(const char* top, const char* name, const char* value);
    void changekey(int top, const char* name, const char* value);
    void getkey(const char* top, const char* name, char* const* value) const;
    void getkey(int top, const char* name, char* const* value) const;
    bool readkey();

    // The same two readers over text held in memory (the built-in template).
    void read_text(std::string_view text);
    void readkey_text(std::string_view text);

    // errno of the last file operation that failed, 0 after one that succeeded.
    int error() const { return last_error; }

private:
    int16_t find_topic(std::string_view name) const;
    int16_t find_key(int top, std::string_view name) const;
    bool valid_topic(int top) const { return top >= 0 && top <= topics_number && top < max_topics; }
    bool load_template();
    bool load_values();
    void write_store(replace_file& out) const;
    bool merge(replace_file& out);
    void clear_changed();
    template <class F>
    bool guarded(F body);

    int last_error = 0;
};
