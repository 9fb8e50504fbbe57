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

// What fpemu holds of the module: defined whole here, so that its type
// information lives in every program that uses it, not in the module only
// (a checked build looks it up in fpemu itself).
class TapePictures {
public:
    virtual ~TapePictures() = default;
    // Renders and saves one document (replacing a file of the same name
    // whole); false with a reason in *error.
    virtual bool write(const PaperDocument &document, std::string *path, std::string *error) = 0;
};

class TapePngWriter final : public TapePictures {
public:
    // Images go to <dir> (created if missing) as NNNN-<kind>.png, NNNN the
    // document's number. A process without a Qt application gets one on the
    // offscreen platform, so no display is needed.
    explicit TapePngWriter(std::string dir);
    ~TapePngWriter() override;

    bool write(const PaperDocument &document, std::string *path, std::string *error) override;

private:
    std::string dir_;
};

// The module's one entry point, looked up by this name: a writer for <dir>
// (the caller deletes it), or null.
extern "C" using TapePngFactory = TapePictures *(const char *dir);
inline constexpr char kTapePngFactory[] = "fpemu_tape_png_writer";
inline constexpr char kTapePngModule[] = "fpemu-tape-png.so";

// The module's entry point, loaded once (fpemu runs without Qt: only
// pictures need it); null, with the reason in *why, when it cannot be had.
TapePngFactory *LoadTapePngFactory(std::string *why);

}  // namespace fpemu
