// SPDX-License-Identifier: GPL-3.0-or-later
// The console a Windows program writes its lines to.
#pragma once

namespace platform::win32 {

// Makes stderr reach a console and show UTF-8, once per process: a windowed
// program (the viewer) whose stderr leads nowhere writes to the console of
// the program that started it, if there is one; a console shows the UTF-8
// lines as such (its code page is put back at exit).
void prepare_console();

}  // namespace platform::win32
