#include "statefile.h"

#include <utility>

#include "sysfile.h"
#include "wholefile.h"

namespace {

// The temporary a held file is written through: beside it, named after it,
// so that each program's is its own.
std::string temp_of(const std::string& name) { return name + ".tmp"; }

}  // namespace

unsigned long this_process_id() { return sysfile::process_id(); }

// ---------------------------------------------------------------- the folder

int state_folder::open() {
    close();
    const int e = sysfile::open_state_folder(where, dir);
    opened = e == 0;
    return e;
}

void state_folder::close() {
    if (dir != no_handle) sysfile::close_state_folder(dir);
    dir = no_handle;
    opened = false;
}

std::string state_folder::path_of(const std::string& name) const { return sysfile::state_path_of(where, name); }

std::vector<std::string> state_folder::names(std::string_view prefix) const {
    std::vector<std::string> out;
    if (!opened) return out;
    for (std::string& n : sysfile::state_names(where, dir))
        if (std::string_view(n).starts_with(prefix)) out.push_back(std::move(n));
    return out;
}

// ---------------------------------------------------------------- a held file

void held_file::swap(held_file& other) noexcept {
    std::swap(h, other.h);
    std::swap(file, other.file);
    std::swap(err, other.err);
}

bool held_file::error_is_taken() const { return sysfile::name_taken(err); }

bool held_file::take(const state_folder& folder, const std::string& name, std::string& bytes, std::size_t cap) {
    let_go();
    bytes.clear();
    os_handle got = no_handle;
    err = sysfile::hold_state_file(folder.where, folder.dir, name, got);
    if (err) return false;
    h = got;
    file = name;
    // Read through the hold: what is read is what the holder may act on.
    bytes.resize(cap);
    std::size_t have = 0;
    for (std::size_t n = 1; n > 0 && have < cap; have += n) {
        if ((err = sysfile::read_some(h, bytes.data() + have, cap - have, n))) {
            bytes.clear();
            let_go();
            return false;
        }
    }
    bytes.resize(have);
    return true;
}

bool held_file::write(const state_folder& folder, const std::string& name, std::string_view bytes) {
    if (!folder.opened) {
        err = file_error::bad_request;
        return false;
    }
    const std::string target = held() ? file : name;
    const std::string temp = temp_of(target);
    os_handle t = no_handle;
    err = replace_fault_at(replace_step::create);
    if (!err) err = sysfile::create_state_file(folder.where, folder.dir, temp, t);
    if (sysfile::name_taken(err)) {
        // A temporary of this name is one a program ended mid-write left:
        // no other program writes through it (the name is this one's).
        held_file left;
        std::string ignored;
        if (left.take(folder, temp, ignored, 0)) left.remove(folder);
        err = sysfile::create_state_file(folder.where, folder.dir, temp, t);
    }
    if (err) return false;
    if (!err) err = replace_fault_at(replace_step::write);
    if (!err) err = sysfile::write_all(t, bytes.data(), bytes.size());
    if (!err) err = replace_fault_at(replace_step::sync);
    if (!err) err = sysfile::flush_to_disk(t);
    if (err) {
        (void)sysfile::remove_state_file(folder.where, folder.dir, temp, t);
        return false;
    }
    return put_temp_in_place(folder, target, t);
}

// The rename, the one step that changes what the file's name holds (the
// seam's exchange step): the old bytes up to it, the new ones from it.
bool held_file::put_temp_in_place(const state_folder& folder, const std::string& target, os_handle temp) {
    const std::string temp_name = temp_of(target);
    err = replace_fault_at(replace_step::exchange);
    if (!err) err = sysfile::rename_state_file(folder.where, folder.dir, temp_name, target, temp, h);
    if (err) {
        (void)sysfile::remove_state_file(folder.where, folder.dir, temp_name, temp);
        return false;
    }
    h = temp;
    file = target;
    sysfile::flush_state_folder(folder.where, folder.dir);
    return true;
}

bool held_file::remove(const state_folder& folder) {
    if (!held()) return true;
    err = sysfile::remove_state_file(folder.where, folder.dir, file, h);
    h = no_handle;
    file.clear();
    if (!err) sysfile::flush_state_folder(folder.where, folder.dir);
    return err == 0;
}

void held_file::let_go() {
    if (h != no_handle) sysfile::release_state_file(h);
    h = no_handle;
    file.clear();
}
