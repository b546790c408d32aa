// SPDX-License-Identifier: GPL-3.0-or-later
// The program runner of tests/support/run_program.hpp on Windows: the
// program's stdout and stderr through pipes, stdin from NUL, a time limit,
// the environment changed for the program only.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <thread>

#include "tests/support/run_program.hpp"

namespace testing_support {
namespace {

// The first call measures and the second fills. The length is given explicitly, so no terminator
// is counted and the result has exactly n characters.
std::wstring widen(const std::string& text) {
    // MultiByteToWideChar fails on a length of 0, so empty text never reaches it.
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument quoted so that CommandLineToArgvW gives it back as it is.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument still gets its quotes; without them it would vanish from the command line
    // and the later arguments would move up by one.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is known, because they are literal unless
    // a quote follows them.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The test's environment with the changes of `env`, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::string>& env) {
    // Names compare without regard to case, as Windows treats them, so a change to "path" replaces
    // an inherited "Path" rather than adding a second variable.
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
        [](const std::wstring& a, const std::wstring& b) {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(),
                [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
        });
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a row of null-terminated strings ended by an empty one.
    for (const wchar_t* p = block; p && *p; p += std::wcslen(p) + 1) {
        const std::wstring entry = p;
        // The search starts at index 1 because Windows keeps per-drive folders under names that
        // begin with '=', such as "=C:=C:\work"; here the name is "=C:".
        const auto eq = entry.find(L'=', 1);
        if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    if (block) ::FreeEnvironmentStringsW(block);
    for (const std::string& e : env) {
        // "-NAME" removes a variable and "NAME=value" sets one; an entry of neither form is
        // ignored.
        if (!e.empty() && e[0] == '-') {
            vars.erase(widen(e.substr(1)));
        } else if (const auto eq = e.find('='); eq != std::string::npos) {
            vars[widen(e.substr(0, eq))] = widen(e.substr(eq + 1));
        }
    }
    std::wstring out;
    for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
    // This second null ends the block.
    return out + L'\0';
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Clearing h lets a handle be closed early without the destructor closing it again.
    void reset() {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so both are passed
        // over.
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = nullptr;
    }
};

// Reads until ReadFile fails, which happens once the last write end of the pipe is closed.
void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

// Runs the program with stdin from input_path (NUL when empty).
ProgramResult run_from(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, int timeout_seconds,
                       const std::string& working_dir, const std::string& input_path) {
    ProgramResult result;
    // Inheritable, so that the program can use its ends of the pipes. The read ends are made
    // private again below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return result;
    Handle out_r(out_read), out_w(out_write);
    if (!::CreatePipe(&err_read, &err_write, &inherit, 0)) return result;
    Handle err_r(err_read), err_w(err_write);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const std::wstring in_name = input_path.empty() ? L"NUL" : widen(input_path);
    Handle null_in(::CreateFileW(in_name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr));

    std::wstring command_line = quoted(widen(program));
    for (const std::string& a : args) command_line += L" " + quoted(widen(a));
    std::wstring environment = environment_block(env);
    const std::wstring directory = widen(working_dir);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.h;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable buffer. With no separate
    // application name, the program is taken from the first quoted part.
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, environment.data(),
                          directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        return result;
    }
    Handle process_handle(process.hProcess), thread_handle(process.hThread);
    // The write ends belong to the program now; the pipes end with it.
    out_w.reset();
    err_w.reset();
    // Both pipes are emptied while the program runs: if one filled up, the program would block on
    // writing and run into the time limit.
    std::thread out_reader(drain, out_read, std::ref(result.out));
    std::thread err_reader(drain, err_read, std::ref(result.err));
    // A wait that ends in anything but the program's exit counts as a timeout. The second wait
    // lets the killed program finish before the readers are joined.
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout_seconds) * 1000) !=
        WAIT_OBJECT_0) {
        result.timed_out = true;
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    // The readers write into result, so both must end before it is returned.
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    // After a timeout the code would be the 1 given to TerminateProcess, not the program's own, so
    // it is not reported.
    if (!result.timed_out && ::GetExitCodeProcess(process.hProcess, &code))
        result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int timeout_seconds,
                          const std::string& working_dir) {
    // The empty input path selects NUL as stdin.
    return run_from(program, args, env, timeout_seconds, working_dir, {});
}

ProgramResult run_program_with_input(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& input_path,
                                     const std::vector<std::string>& env, int timeout_seconds,
                                     const std::string& working_dir) {
    return run_from(program, args, env, timeout_seconds, working_dir, input_path);
}

ProgramResult run_converter(const std::vector<std::string>& args, int timeout_seconds) {
    return run_program(KPAL_CONVERTER_PATH, args, {}, timeout_seconds);
}

}  // namespace testing_support
