// SPDX-License-Identifier: GPL-3.0-or-later
// converter.exe ended by TerminateProcess while it writes: its temporary is
// marked to be deleted with its handle, so nothing is left.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bmp_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::vector<std::wstring> temporaries_in(const fs::path& dir) {
    std::vector<std::wstring> out;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(dir, error)) {
        const std::wstring name = e.path().filename().wstring();
        if (name.find(L".kpal.") != std::wstring::npos) out.push_back(name);
    }
    return out;
}

// True once a temporary holds some of its bytes: well after it was made and
// marked, and before it is complete.
bool half_written(const fs::path& dir) {
    std::error_code error;
    for (const auto& name : temporaries_in(dir)) {
        if (fs::file_size(dir / name, error) >= (1u << 20) && !error) return true;
    }
    return false;
}

TEST(ConverterTerminated, WhileWritingLeavesNothing) {
    const TempDir dir;
    const auto picture = testing_support::make_noise_bmp8(2048, 2048, 1);
    std::wstring command = L"\"" + fs::u8path(KPAL_CONVERTER_PATH).wstring() + L"\"";
    for (int i = 0; i < 12; ++i) {
        const fs::path input = dir.path() / (std::to_string(i) + ".bmp");
        testing_support::write_bytes(input.string(), picture);
        command += L" \"" + input.wstring() + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process));
    ::CloseHandle(process.hThread);
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!caught && std::chrono::steady_clock::now() < deadline &&
           ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        caught = half_written(dir.path());
    }
    ::TerminateProcess(process.hProcess, 9);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    if (!caught) GTEST_SKIP() << "the batch ended before it could be caught writing";
    // The system deletes the file as it closes the ended program's handles.
    for (int i = 0; i < 500 && !temporaries_in(dir.path()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(temporaries_in(dir.path()).empty()) << "a temporary was left";
}

}  // namespace
