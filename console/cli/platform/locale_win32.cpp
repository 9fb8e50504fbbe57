// SPDX-License-Identifier: MIT
#include "clock_locale.h"

namespace fprun {

bool LocaleIsUtf8() { return false; }

}  // namespace fprun
