// Helpers of the Windows tests: Linux build paths as Windows paths, scratch
// directories in the prefix's temporary folder, waiting for processes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace plivora::test {

// A path of the build machine ("/work/...") as Wine sees it ("Z:\work\...").
inline std::filesystem::path host_path(const std::string& unix_path) {
    std::wstring wide = L"Z:";
    for (char c : unix_path) wide += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return std::filesystem::path(wide);
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory under the temporary folder, removed afterwards.
class ScratchDir {
public:
    explicit ScratchDir(const std::wstring& name_with_spaces = L"plivora test") {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        m_path = std::filesystem::path(temp) /
                 (name_with_spaces + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path m_path;
};

}  // namespace plivora::test
