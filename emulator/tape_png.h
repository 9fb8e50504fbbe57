/* SPDX-License-Identifier: MIT */
// Pictures of the paper tape: each finished document as a PNG image of a
// white strip with the text in a monospace font, the way the printer would
// have printed it. Needs Qt's GUI module (fonts and the PNG writer), so it
// is a module of its own that fpemu loads when pictures are asked for: the
// emulator itself neither builds nor runs with Qt.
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
    // Virtual, as write(): fpemu reaches both through the object it got from
    // the module, never by name.
    virtual ~TapePngWriter();

    // Renders and saves one document (replacing a file of the same name
    // whole); false with a reason in *error.
    virtual bool write(const PaperDocument &document, std::string *path, std::string *error);

private:
    std::string dir_;
};

// The module's one entry point, looked up by this name: a writer for <dir>
// (the caller deletes it), or null.
extern "C" using TapePngFactory = TapePngWriter *(const char *dir);
inline constexpr char kTapePngFactory[] = "fpemu_tape_png_writer";
inline constexpr char kTapePngModule[] = "fpemu-tape-png.so";

}  // namespace fpemu
