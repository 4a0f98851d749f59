// How the window's web view paints on a machine without a GPU. WebKitGTK
// paints the page with Skia on the GPU whenever OpenGL is there, and without
// a GPU that OpenGL is Mesa's software rasteriser (llvmpipe): every rounded
// corner, shadow and glyph then goes through an emulated shader, and a state
// that changes the approvals panel takes two to three times longer to show
// than with Skia painting on the CPU. The web view's processes read their
// choice from the environment when they start, so it is made in the app's
// own environment before any thread or web process exists.
#pragma once

#include <string>

namespace velmora {

// True when `dri_dir` (normally /dev/dri) holds no render node this user
// may open for reading and writing: no GPU that OpenGL could use.
bool lacks_render_node(const std::string& dri_dir);

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 when there is no render node and
// the variable is not set already (a user's own choice, either way, stays).
// Call only before any thread exists: it changes the environment.
void prefer_cpu_painting_without_gpu(const std::string& dri_dir = "/dev/dri");

}  // namespace velmora
