// The INI store: the topics (sections) and keys of an INI text file held in
// fixed tables, looked up by name, read from a template and a values file,
// and merged back into a file with a save that is all-or-nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "textfile.h"

// Fixed underlying type: any other value is a valid one, which write_file refuses.
enum operat : int { over = 0, app = 1 };

class ini {
public:
    // The fixed tables of the store's data model, which the rest of the
    // program is built around: 75 topic slots for the 71 units of the
    // catalogue, 20 key slots for the 11 fields of the largest category.
    static constexpr int max_topics = 75;
    static constexpr int max_keys = 20;
    // 19 characters and the terminator: every topic and field name of the
    // catalogue fits, with room for a template's own.
    static constexpr int name_cap = 20;
    // 17 characters and the terminator: as many as the field line editor
    // lets the user type, so a stored value is never cut on its way in.
    static constexpr int value_cap = 18;
    // 12 characters and the terminator: a DOS 8.3 name, which "tiniedit.tmp",
    // "rules.ini" and "def.ini" all are.
    static constexpr int fname_cap = 13;

    // How many entries of a table of `cap` a count of `last` (the index of
    // the last one, -1 for none) holds, whatever the count says.
    static constexpr std::size_t held(int last, int cap) {
        return last < 0 ? 0 : last >= cap ? static_cast<std::size_t>(cap) : static_cast<std::size_t>(last) + 1;
    }

    struct key_rec {
        char name[name_cap];
        char value[value_cap];
        bool changed;  // set by changekey, cleared when the values match the file again
    };
    struct topic_rec {
        char name[name_cap];
        int16_t keys_number;
        key_rec key[max_keys];

        // The keys the topic holds.
        std::span<key_rec> keys() { return {key, held(keys_number, max_keys)}; }
        std::span<const key_rec> keys() const { return {key, held(keys_number, max_keys)}; }
    };

    text_file ini_file;
    int16_t topics_number;
    char fname[fname_cap];
    topic_rec topic[max_topics];

    // The topics the store holds.
    std::span<topic_rec> topics() { return {topic, held(topics_number, max_topics)}; }
    std::span<const topic_rec> topics() const { return {topic, held(topics_number, max_topics)}; }

    int16_t seek_topic(const char* name) const;
    int16_t seek_key(const char* top, const char* name) const;
    int16_t seek_key(int top, const char* name) const;
    explicit ini(const char* name);
    void assign(const char* name);
    // File operations return whether they succeeded; error() then tells why
    // and error_file() about which file.
    bool read_file();
    // Reads the values of the held keys from fname, and remembers under that
    // name what the file was (or that it could not be read) and its lines.
    bool readkey();
    // Saves to fname: `over` writes the whole store, `app` merges it into
    // the file.  A merge refuses a file that is not as the store last read
    // or wrote it (its state, the lines the keys to add go between, or a
    // change while it was read or before the rename): nothing is written,
    // error() is file_error::changed_on_disk, and the store takes in the
    // file as it now is, the values of the keys the user did not set
    // included, so the next save merges only the user's edits into it.  A
    // file that has gone is made anew from the store.  One save at a time
    // per folder: one that finds another under way waits a moment, then
    // fails with file_error::save_in_progress.
    bool write_file(operat op);
    void addtopic(const char* name);
    void addkey(const char* top, const char* name, const char* value);
    void changekey(const char* top, const char* name, const char* value);
    void changekey(int top, const char* name, const char* value);
    // The value of a key, or "n/a" when the store has no such key; the view
    // stays valid until the store changes.
    std::string_view getkey(const char* top, const char* name) const;
    std::string_view getkey(int top, const char* name) const;

    // The same two readers over text held in memory (the built-in template).
    void read_text(std::string_view text);
    void readkey_text(std::string_view text);

    // The error of the last file operation that failed (codes as in
    // fileerror.h), 0 after one that succeeded.
    int error() const { return last_error; }
    // The file the last failed operation was about ("" after a success): the
    // file read, or the file, temporary or folder a save failed on.
    const char* error_file() const { return last_error_file.c_str(); }

private:
    // What one reading of a values file saw of the held topics: enough to
    // tell where a key the file lacks goes, and whether a later reading saw
    // the same.
    struct file_tally {
        long long sections[max_topics];   // sections of the topic
        long long last_keys[max_topics];  // key lines in the latest one
        bool key_seen[max_topics][max_keys];
        bool operator==(const file_tally&) const = default;
    };

    // What the store knows of one values file it read or wrote.
    struct file_record {
        char name[fname_cap];
        file_state state;  // the file when last read or written
        bool tally_known;  // `tally` holds for the file in that state
        unsigned layout;   // and for this layout of the tables
        file_tally tally;
    };
    // One record per file name, so that switching fname ("Load Defult"
    // reads def.ini) does not forget what rules.ini was: the program uses
    // two names, and two more leave room for a caller's own (a copy read
    // instead) before the oldest record goes.
    static constexpr int max_records = 4;

    struct addition_plan;
    struct template_reader;
    struct values_reader;
    struct merger;
    // How a save's step ended: its text written to the temporary, refused
    // for a file changed on disk, or failed (the error noted).
    enum class step { written, changed, failed };

    int16_t find_topic(std::string_view name) const;
    int16_t find_key(int top, std::string_view name) const;
    template <class Visitor>
    bool walk(Visitor& v);
    bool finish_reading(bool whole);
    bool load_template();
    bool load_values(file_tally* tally, bool keep_set);
    void write_store(replace_file& out, file_tally& tally) const;
    void plan_additions(addition_plan& add) const;
    const file_tally* known_tally(const file_record* rec) const;
    void append_missing_topics(replace_file& out, const addition_plan& add, const file_tally& read,
                               file_tally& written, bool open_line) const;
    bool merge(replace_file& out, const file_record* rec, file_tally& now);
    step merge_or_write_new(replace_file& out, file_tally& now);
    bool commit_and_remember(replace_file& out, const file_tally& now);
    bool failed_save(const replace_file& out);
    bool set_by_user(const key_rec& k) const;
    bool refuse_changed(replace_file& out);
    void clear_changed();
    file_record* record_of(const char* name);
    file_record& new_record(const char* name);
    void fail(int e, const char* file);
    void succeeded();
    template <class F>
    bool guarded(F body);

    int last_error = 0;
    std::string last_error_file;
    unsigned layout = 0;  // changes whenever topics or keys are added
    file_record records[max_records] = {};
    int records_used = 0;
    // The file the values last matched (read from it, or saved into it);
    // empty while they are the template's alone, a name of no file after
    // readkey_text.
    char values_from[fname_cap] = {};
};
