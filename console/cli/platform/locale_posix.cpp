// SPDX-License-Identifier: MIT
#include "clock_locale.h"

#include <langinfo.h>

#include <cstring>

namespace fprun {

bool LocaleIsUtf8() {
    const char *codeset = nl_langinfo(CODESET);
    // The match is exact: a codeset spelled "utf8" would give false.
    return codeset && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace fprun
