// A fresh temporary folder that is the working directory while the object
// lives; the old working directory comes back and the folder goes with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class scratch_folder {
public:
    explicit scratch_folder(const char* prefix) : old_(std::filesystem::current_path()) {
        path_ = make(std::filesystem::temp_directory_path() / prefix);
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
    // A new folder of a name nobody has, or an empty path.
    static std::filesystem::path make(const std::filesystem::path& prefix) {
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

    std::filesystem::path old_;
    std::filesystem::path path_;
    bool entered_ = false;
};
