// SPDX-License-Identifier: MIT
#include "token_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fpserve {

// Sorts a path by stat(), which follows symlinks: mode 0600 owned by the effective user is
// Private, while 0640 is Exposed.
TokenFileState tokenFileState(const std::string &path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TokenFileState::Missing;
    if ((st.st_mode & 077) != 0 || st.st_uid != geteuid()) return TokenFileState::Exposed;
    return TokenFileState::Private;
}

}  // namespace fpserve
