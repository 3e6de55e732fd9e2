#pragma once
#include <webkit2/webkit2.h>

namespace pelora {

// Where OpenGL is drawn by the processor only, the web view draws the page without it: it then
// repaints only what changed, where composing the whole window with a software rasteriser would
// cost the processor a large part of a core for every frame, even for a blinking caret.
// Elsewhere the web view keeps its own choice. Before the first page loads.
void choose_render_mode(WebKitSettings* settings);

}  // namespace pelora
