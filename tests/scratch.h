// A fresh temporary folder that is the working directory while the object
// lives; the old working directory comes back and the folder goes with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class scratch_folder {
public:
    explicit scratch_folder(const char* prefix) : old_(std::filesystem::current_path()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) return;
        path_ = tmpl;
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
