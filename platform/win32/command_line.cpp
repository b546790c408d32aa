// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as Windows gives it: UTF-16, split the way the C runtime
// splits it (CommandLineToArgvW), held as UTF-8. The argv the C runtime made
// from it in the ANSI code page is not used: it would lose every character
// outside that code page.
#include "platform/command_line.hpp"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <memory>

#include "platform/win32/console.hpp"
#include "platform/win32/wide.hpp"

namespace platform {
namespace {

struct LocalDeleter {
    void operator()(wchar_t** p) const noexcept { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> arguments(int, char**) {
    // Both programs read their arguments first: the console is made ready
    // before they write a line.
    win32::prepare_console();
    std::vector<std::string> out;
    int count = 0;
    std::unique_ptr<wchar_t*, LocalDeleter> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    for (int i = 1; argv && i < count; ++i) out.push_back(win32::narrow(argv.get()[i]));
    return out;
}

}  // namespace platform
