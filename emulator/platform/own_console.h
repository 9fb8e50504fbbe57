/* SPDX-License-Identifier: MIT */
// Started from Explorer (a double click), fpemu has a console window of its
// own, which closes the moment it exits: whatever it said would flash by
// unread. Such a console is kept open until a key is pressed. Never from a
// command prompt, a script or a test: their console is shared, or there is
// none. Elsewhere than on Windows there is no such console.
#pragma once

namespace fpemu {

// Whether fpemu is alone on a console window made for it.
bool OwnConsole();

// Until a key goes down (Shift, Ctrl and Alt alone do not count), or the
// console is gone.
void WaitForKey();

}  // namespace fpemu
