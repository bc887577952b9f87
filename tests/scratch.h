// Fresh temporary folders for a test: its working directory, and the
// program's state folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

// A new folder of a name nobody has, or an empty path.
inline std::filesystem::path make_scratch(const std::filesystem::path& prefix) {
#ifdef _WIN32
    // No mkdtemp: a random name, made only if nothing has it yet.
    std::random_device rd;
    for (int tries = 0; tries < 100; ++tries) {
        std::filesystem::path p = prefix.string() + "-" + std::to_string(rd());
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) return p;
    }
    return {};
#else
    std::string tmpl = prefix.string() + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    return tmpl;
#endif
}

// A fresh temporary folder that is the working directory while the object
// lives; the old working directory comes back and the folder goes with it.
class scratch_folder {
public:
    explicit scratch_folder(const char* prefix) : old_(std::filesystem::current_path()) {
        path_ = make_scratch(std::filesystem::temp_directory_path() / prefix);
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(path_, ec);
        entered_ = !ec;
    }
    ~scratch_folder() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    // Whether the folder was made and entered.
    bool ok() const { return entered_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path old_;
    std::filesystem::path path_;
    bool entered_ = false;
};

// A fresh folder for the program's state (its journals of unsaved values)
// while the object lives, named by XDG_STATE_HOME (POSIX) or LOCALAPPDATA
// (Windows), so that a test sees neither the machine's journals nor
// another test's.  The old value comes back and the folder goes with it.
class scratch_state {
public:
    scratch_state() : path_(make_scratch(std::filesystem::temp_directory_path() / "dvedit-state")) {
        if (const char* old = std::getenv(variable)) old_ = old;
        set(path_.string().c_str());
    }
    ~scratch_state() {
        if (old_) set(old_->c_str());
        else set(nullptr);
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    scratch_state(const scratch_state&) = delete;
    scratch_state& operator=(const scratch_state&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder the program keeps its state in, inside this one.
    std::filesystem::path folder() const { return path_ / "dvedit"; }

private:
#ifdef _WIN32
    static constexpr const char* variable = "LOCALAPPDATA";
    static void set(const char* v) { _putenv_s(variable, v ? v : ""); }
#else
    static constexpr const char* variable = "XDG_STATE_HOME";
    static void set(const char* v) {
        if (v) setenv(variable, v, 1);
        else unsetenv(variable);
    }
#endif

    std::filesystem::path path_;
    std::optional<std::string> old_;
};
