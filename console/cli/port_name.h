/* SPDX-License-Identifier: MIT */
// Ports by the names fprun takes ("COMn", a device path, socket:// or
// rfc2217:// addresses), opened on the calling thread's current driver
// context, and the one device that two spellings may stand for.
#pragma once

#include <string>
#include <vector>

namespace fprun {

// Makes <names> openable by OpenPortNamed from any thread. Called once, on
// the main thread, before any other thread calls into the driver.
void PreparePortNames(const std::vector<std::string> &names);

// Opens <name> (one of those prepared) at <speed> on the current context:
// InitFPport's handle or -1, with GetOpenError telling why.
int OpenPortNamed(const std::string &name, int speed);

// What <name> reaches, for telling two spellings of one device apart:
// COMn (any case, leading zeros) and the device it is mapped to give the
// same key, and so do two paths to one device.
std::string PortIdentity(const std::string &name);

// <text> with every byte that is no part of well-formed UTF-8 replaced by
// U+FFFD, for reports that must stay well-formed whatever a path holds.
std::string WellFormedUtf8(const std::string &text);

}  // namespace fprun
