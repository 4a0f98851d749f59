// The pairing link as a QR code (libqrencode: level L, the smallest version
// that holds it, segments and mask as ISO/IEC 18004 chooses them) drawn as one
// line of SVG: a white square at least 260 px wide with a quiet zone of four
// modules, and one path of squares for the dark modules, row by row.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora {

// The SVG text of `text`'s QR code, or the encoder's reason when it refuses
// the text (too long for a version-40 level-L code).
Result<std::string> qr_svg(std::string_view text);

}  // namespace velmora
