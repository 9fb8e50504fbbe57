// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tape_png.h"

namespace fpemu {

// Beside this program (a build tree), else where the package installs it.
TapePngFactory *LoadTapePngFactory(std::string *why) {
    static std::string failure;
    // Runs once per process: later calls get the same factory, or the same failure text, and a
    // failed load is not tried again.
    static TapePngFactory *const factory = []() -> TapePngFactory * {
        std::vector<std::string> places;
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            // readlink adds no terminator, so the length comes from n; "/opt/x/fpemu" is then cut
            // to "/opt/x/".
            std::string dir(self, static_cast<size_t>(n));
            dir.erase(dir.find_last_of('/') + 1);
            places.push_back(dir + kTapePngModule);
        }
#ifdef FPEMU_MODULE_DIR
        places.push_back(std::string(FPEMU_MODULE_DIR) + "/" + kTapePngModule);
#endif
        for (const std::string &place : places) {
            // Only an absent file sends the search on to the next place; one that is there but
            // does not load ends it, so its own error gets reported.
            if (::access(place.c_str(), F_OK) != 0) continue;
            void *module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                failure = dlerror();
                return nullptr;
            }
            // The module is never closed, which keeps the returned entry valid.
            if (void *entry = ::dlsym(module, kTapePngFactory)) return reinterpret_cast<TapePngFactory *>(entry);
            failure = place + ": no " + kTapePngFactory;
            return nullptr;
        }
        failure = std::string("the pictures need ") + kTapePngModule +
                  " (Debian package fpemu-pictures), which is not installed";
        return nullptr;
    }();
    if (!factory && why) *why = failure;
    return factory;
}

}  // namespace fpemu
