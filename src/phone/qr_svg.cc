/*
 * Encodes a text as a QR code and draws its dark modules as one SVG path on a white square, in
 * whole pixels per module.
 */
#include "phone/qr_svg.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velmora {
namespace {

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

constexpr int kQuietModules = 4;
constexpr int kMinPixels = 260;

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  const std::string owned(text);  // the encoder wants a terminated string
  // Cleared so that an error left by an earlier call is not reported as the encoder's.
  errno = 0;
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  if (!code) {
    const int err = errno != 0 ? errno : EINVAL;
    return Result<std::string>::Err(std::strerror(err), ErrorKind::kInvalid);
  }
  const int n = code->width;
  const int side = n + 2 * kQuietModules;
  // Rounds up to reach the minimum width: n = 25 gives side 33, u = 292 / 33 = 8 and a width of
  // 264.
  const int u = (kMinPixels + side - 1) / side;
  const std::string s = std::to_string(u * side);
  std::string out;
  out.reserve(256 + static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 12);
  out += R"(<?xml version="1.0" standalone="yes"?>)";
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + s + R"(" height=")" + s +
         R"(" viewBox="0 0 )" + s + " " + s + R"(" shape-rendering="crispEdges">)";
  out += R"(<rect x="0" y="0" width=")" + s + R"(" height=")" + s + R"(" fill="#ffffff"/>)";
  out += R"(<path fill="#1d140e" d=")";
  const std::string us = std::to_string(u);
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      // Bit 0 of a module byte says whether it is dark; the other bits describe its role.
      if ((code->data[row * n + col] & 1) == 0) continue;
      const std::string x = std::to_string((col + kQuietModules) * u);
      const std::string y = std::to_string((row + kQuietModules) * u);
      // H and V are absolute and lead back to the start: the first module at u = 8 is "M32
      // 32h8v8H32V32".
      out += "M" + x + " " + y + "h" + us + "v" + us + "H" + x + "V" + y;
    }
  }
  out += R"("/></svg>)";
  return Result<std::string>::Ok(std::move(out));
}

}  // namespace velmora
