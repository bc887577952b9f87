// The INI store: the topics (sections) and keys of an INI text file held in
// fixed tables, looked up by name, read from a template and a values file,
// and merged back into a file with a save that is all-or-nothing.  How the
// text reads and how values go into it is the INI text's (initext.h); the
// store keeps what it reads and what the user changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class replace_file;

// Fixed underlying type: any other value is a valid one, which write_file refuses.
enum operat : int { over = 0, app = 1 };

class ini {
public:
    // The fixed tables the program is built around: 75 topic slots for the
    // 71 units of the catalogue, 20 key slots for the 11 fields of the
    // largest category.
    static constexpr int max_topics = 75;
    static constexpr int max_keys = 20;
    // 19 characters and the terminator: every topic and field name of the
    // catalogue fits, with room for a template's own.
    static constexpr int name_cap = 20;
    // 17 characters and the terminator: as many as the field line editor
    // lets the user type, so a stored value is never cut on its way in.
    static constexpr int value_cap = 18;
    // 12 characters and the terminator: a DOS 8.3 name, as "tiniedit.tmp",
    // "rules.ini" and "def.ini" are.
    static constexpr int fname_cap = 13;

    // How many entries of a table of `cap` a count of `last` (the index of
    // the last one, -1 for none) holds, whatever the count says.
    static constexpr std::size_t entries_in(int last, int cap) {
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
        std::span<key_rec> keys() { return {key, entries_in(keys_number, max_keys)}; }
        std::span<const key_rec> keys() const { return {key, entries_in(keys_number, max_keys)}; }
    };

    int16_t topics_number;
    char fname[fname_cap];
    topic_rec topic[max_topics];

    // The topics the store holds.
    std::span<topic_rec> topics() { return {topic, entries_in(topics_number, max_topics)}; }
    std::span<const topic_rec> topics() const { return {topic, entries_in(topics_number, max_topics)}; }

    int16_t seek_topic(const char* name) const;
    int16_t seek_key(const char* top, const char* name) const;
    int16_t seek_key(int top, const char* name) const;
    explicit ini(const char* name);
    void assign(const char* name);
    // File operations return whether they succeeded; error() then tells why
    // and error_file() about which file.
    bool read_file();
    // Reads the values of the held keys from fname.  The first file read so
    // (or saved into), rules.ini, is the one whose bytes the store keeps as
    // it last read or wrote them; another file's values ("Load Defult" reads
    // def.ini) are all the user's, as if typed in.
    bool readkey();
    // Saves to fname: `over` writes the whole store, `app` merges it into
    // the file (the INI text's merge, initext.h).  A merge refuses a file
    // whose bytes are not the ones the store last read or wrote, looked at
    // once, after the new text is written and before it takes the file's
    // place: nothing is
    // replaced, error() is file_error::changed_on_disk, and the
    // store takes in the file as it now is, keeping the user's edits, so the
    // next save merges only those.  A file that has gone is made anew.  One
    // save at a time per folder: another under way gives
    // file_error::save_in_progress after a moment's wait.
    bool write_file(operat op);
    void addtopic(const char* name);
    void addkey(const char* top, const char* name, const char* value);
    void changekey(const char* top, const char* name, const char* value);
    void changekey(int top, const char* name, const char* value);
    // The value of a key, or "n/a" when the store has no such key; the view
    // stays valid until the store changes.
    std::string_view getkey(const char* top, const char* name) const;
    std::string_view getkey(int top, const char* name) const;

    // The same two readers over text held in memory (the built-in template);
    // the values readkey_text gives are all the user's.
    void read_text(std::string_view text);
    void readkey_text(std::string_view text);

    // Whether the store holds values its file does not have yet: edits, or
    // values from another file or text, since the start or the last save.
    bool unsaved() const;
    // Whether a key's value is the user's: set by changekey (an edit), or
    // every key once the values came from another file or text ("Load
    // Defult").  Only these a Save writes, into every line of the key.
    bool set_by_user(const key_rec& k) const { return k.changed || from_other; }
    // Those values, one for each key a lookup by name finds (a topic or key
    // hidden behind a later one of the same name has none), in the store's
    // order.  changekey() takes such a value back in as the user's.
    struct unsaved_value {
        const char* topic;
        const char* key;
        const char* value;
    };
    std::vector<unsaved_value> unsaved_values() const;
    // The bytes of the kept file (rules.ini) as last read or written; empty
    // when it was missing or could not be read.
    std::string_view file_bytes() const { return kept_state == kept_as::bytes ? std::string_view(kept) : std::string_view(); }
    // Changes whenever those bytes do (a read, a Save), so that what is
    // worked out of them need not be again for every edit.
    unsigned long long file_bytes_version() const { return kept_version; }

    // The error of the last file operation that failed (codes as in
    // fileerror.h), 0 after one that succeeded.
    int error() const { return last_error; }
    // The file the last failed operation was about ("" after a success): the
    // file read, or the file, temporary or folder a save failed on.
    const char* error_file() const { return last_error_file.c_str(); }

private:
    struct template_reader;
    struct values_reader;

    int add_topic(std::string_view name);
    void add_key(int top, std::string_view name, std::string_view value);
    void load_template(std::string_view text);
    void load_values(std::string_view text, bool keep_set);
    bool read_whole(std::string& bytes);
    bool take_in(bool keep_set);
    // What a save writes (a merge into the bytes kept of the file or into
    // those read at the save, or the whole store), or why it does not (a
    // file changed on disk, a failure noted).
    enum class step { merge_kept, merge_read, whole, changed, failed };
    step new_text(replace_file& out, std::string& read);
    bool failed_save(const replace_file& out);
    bool refuse_changed(replace_file& out);
    std::string whole_store() const;
    void clear_changed();
    void check_tables() const;
    void fail(int e, const char* file);
    void succeeded();
    template <class F>
    bool guarded(F body);

    int last_error = 0;
    std::string last_error_file;
    // The file the store keeps: its name, what it was when last read or
    // written, and its bytes.
    enum class kept_as { none, missing, unreadable, bytes };
    char kept_name[fname_cap] = {};
    kept_as kept_state = kept_as::none;
    std::string kept;
    unsigned long long kept_version = 0;
    // The values came from another file or from text since the kept file's
    // were read or saved: every key is the user's.
    bool from_other = false;
};
