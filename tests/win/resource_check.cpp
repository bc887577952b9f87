// Test tool: checks the resources of a Windows program, as Windows reads
// them: a version resource that names the product with its version and
// copyright, and an application manifest that is long-path aware, names the
// Windows versions it supports and asks for no UTF-8 code page.
// Usage: resource_check path\to\program.exe VERSION
// Exits 0 when all is there, 1 with the first thing missing on stderr.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// `type` 16 is RT_VERSION, 24 RT_MANIFEST (whose macros are narrow here).
std::string_view resource(HMODULE m, LPCWSTR type, LPCWSTR name) {
    HRSRC r = FindResourceW(m, name, type);
    if (r == nullptr) return {};
    HGLOBAL g = LoadResource(m, r);
    const void* p = g ? LockResource(g) : nullptr;
    return p ? std::string_view(static_cast<const char*>(p), SizeofResource(m, r)) : std::string_view();
}

// A version resource holds its texts as UTF-16: key, padding, value.
bool has_utf16(std::string_view block, const std::wstring& text) {
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return block.find(bytes) != std::string_view::npos;
}

int fail(const char* what) {
    std::fprintf(stderr, "resource_check: %s\n", what);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return fail("usage: resource_check program.exe VERSION");
    HMODULE m = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (m == nullptr) return fail("cannot load the program's resources");
    const std::string_view version = resource(m, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(VS_VERSION_INFO));
    if (version.empty()) return fail("no version resource");
    for (const wchar_t* text : {L"ProductName", L"dvedit", L"FileDescription", L"LegalCopyright",
                                L"The dvedit developers", L"ProductVersion", L"FileVersion"})
        if (!has_utf16(version, text)) return fail("version resource lacks a text");
    if (!has_utf16(version, argv[2])) return fail("version resource lacks the version");
    const std::string_view manifest = resource(m, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    if (manifest.empty()) return fail("no application manifest");
    if (manifest.find(">true</longPathAware>") == std::string_view::npos) return fail("manifest not longPathAware");
    // Windows 10 and 11, and 7 for the oldest named.
    if (manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") == std::string_view::npos ||
        manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}") == std::string_view::npos)
        return fail("manifest lacks supportedOS entries");
    if (manifest.find("activeCodePage") != std::string_view::npos) return fail("manifest asks for a code page");
    FreeLibrary(m);
    return 0;
}
