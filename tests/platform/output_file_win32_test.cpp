// SPDX-License-Identifier: GPL-3.0-or-later
// converter.exe ended by TerminateProcess while it writes: its temporary is
// marked to be deleted with its handle, so the one it was writing goes.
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

// A temporary that holds some of its bytes: well after it was made and
// marked, and before it is complete; empty when there is none.
std::wstring half_written(const fs::path& dir) {
    std::error_code error;
    for (const auto& name : temporaries_in(dir)) {
        if (fs::file_size(dir / name, error) >= (1u << 20) && !error) return name;
    }
    return {};
}

TEST(ConverterTerminated, TheTemporaryBeingWrittenGoes) {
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
    std::wstring caught;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (caught.empty() && std::chrono::steady_clock::now() < deadline &&
           ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        caught = half_written(dir.path());
    }
    ::TerminateProcess(process.hProcess, 9);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    if (caught.empty()) GTEST_SKIP() << "the batch ended before it could be caught writing";
    // The system deletes the file as it closes the ended program's handles.
    // (Another worker may have been ended in the moment between making its
    // temporary and marking it, which is not what this looks at.)
    for (int i = 0; i < 500 && fs::exists(dir.path() / caught); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(dir.path() / caught)) << "the temporary being written was left";
}

}  // namespace
