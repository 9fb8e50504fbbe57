/* SPDX-License-Identifier: MIT */
// Pictures of the paper tape: each finished document as a PNG image of a
// white strip with the text in a monospace font, the way the printer would
// have printed it. Needs Qt's GUI module (fonts and the PNG writer); the
// emulator itself builds without it.
#pragma once

#include <string>

#include "paper_tape.h"

namespace fpemu {

class TapePngWriter {
public:
    // Images go to <dir> (created if missing) as NNNN-<kind>.png, NNNN the
    // document's number. A process without a Qt application gets one on the
    // offscreen platform, so no display is needed.
    explicit TapePngWriter(std::string dir);

    // Renders and saves one document (replacing a file of the same name
    // whole); false with a reason in *error.
    bool write(const PaperDocument &document, std::string *path, std::string *error);

private:
    std::string dir_;
};

}  // namespace fpemu
