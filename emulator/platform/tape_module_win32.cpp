// SPDX-License-Identifier: MIT
#include "tape_png.h"

namespace fpemu {

// The pictures need Qt, which fpemu for Windows is built without.
TapePngFactory *LoadTapePngFactory(std::string *why) {
    if (why) *why = "no pictures on Windows";
    return nullptr;
}

}  // namespace fpemu
