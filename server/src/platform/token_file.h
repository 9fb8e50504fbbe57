// SPDX-License-Identifier: MIT
// Whether the token file may be trusted: who owns it and who may read it.
#pragma once

#include <string>

namespace fpserve {

enum class TokenFileState {
    Private,   // a regular file of this user's that nobody else may read
    Missing,   // absent, unreadable or not a regular file
    Exposed,   // another owner's, or open to the group or the others
};

TokenFileState tokenFileState(const std::string &path);

}  // namespace fpserve
