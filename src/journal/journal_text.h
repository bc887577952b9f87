// The journal's text: the user's unsaved values as an INI file a person can
// read, a header section about where they belong, then one section a unit.
// Pure: the policy (journal.h) reads and writes the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "iniedit.h"

// The version of the text written; a journal of a later one is left alone.
constexpr int journal_version = 1;
// More than any journal of the store's fixed tables takes.
constexpr std::size_t journal_max_bytes = 1 << 20;

struct journal_header {
    std::string folder;             // the game folder's full path
    std::uint64_t rules_size = 0;   // rules.ini as last read or written
    std::string rules_digest;       // of the same bytes (digest_text)
    std::string written;            // when, in UTC (utc_now_text)
    std::string editor;             // the program and its process
};

struct journal_value {
    std::string topic, key, value;
};

// Why a journal cannot be taken in as a whole; such a journal is never
// taken in part.
enum class journal_fault {
    none,
    cut_short,     // ends before its last value, or in a line
    not_journal,   // not the INI text of one
    other_folder,  // another game folder's
    newer_format,  // written by a later version
    twice,         // a unit, or a field of one, given twice
    unknown,       // a unit or field the store does not hold
};
// The fault in words, for a notice; "" for none.
const char* journal_fault_text(journal_fault f);

// The text of a journal of `values`.
std::string journal_text(const journal_header& head, const std::vector<journal_value>& values);

struct journal_read {
    journal_fault fault = journal_fault::none;
    journal_header header;
    std::vector<journal_value> values;
};
// Reads a journal that must belong to the game folder `folder`.
journal_read read_journal(std::string_view bytes, std::string_view folder);
// The values of a journal read without fault that differ from the store's
// (the file's, for keys the user has not set); unknown when the store
// lacks a unit or field of it.
journal_fault differing_values(const journal_read& j, const ini& store, std::vector<journal_value>& out);
// Whether a name can stand in a journal and read back as itself.
bool journal_can_hold(std::string_view topic, std::string_view key);

// A 64-bit FNV-1a digest of `bytes`, as 16 hexadecimal digits: names a
// folder in a file name, and tells one rules.ini from another in a header.
std::string digest_text(std::string_view bytes);
// The start of the names of a game folder's journals: its last name, kept
// to letters a file name shows anywhere, and the digest of its full path.
std::string journal_prefix(std::string_view folder);
// The folder's path as a header holds it: one line.
std::string one_line_path(std::string_view folder);
// Now, in UTC, as 2026-01-31T12:34:56.789Z: such texts sort as the times.
std::string utc_now_text();
