/* SPDX-License-Identifier: MIT */
// Ports by the names fprun takes ("COMn", a device path, socket:// or
// rfc2217:// addresses): the one device that two spellings may stand for,
// and names fit for a report.
#pragma once

#include <string>
#include <vector>

namespace fprun {

// What <name> reaches, for telling two spellings of one device apart:
// COMn (any case, leading zeros) and the device it is mapped to give the
// same key, and so do two paths to one device.
std::string PortIdentity(const std::string &name);

// <text> with every byte that is no part of well-formed UTF-8 replaced by
// U+FFFD, for reports that must stay well-formed whatever a path holds.
std::string WellFormedUtf8(const std::string &text);

}  // namespace fprun
