// The renderer that draws the application's window. Where the display's OpenGL is itself drawn by
// the processor (Mesa's llvmpipe, softpipe or its older rasteriser: a display without a graphics
// driver, such as a virtual X server), SDL's OpenGL renderer gains nothing over its software one,
// and before its first frame it compiles its shaders: on a first start, with no shader cache yet,
// the window stays empty a few hundred milliseconds longer. There the software renderer draws,
// into the window's X image.
#pragma once

#include <SDL.h>

namespace quentava {

// A renderer for `window`, or null when none can be made. SDL_RENDER_DRIVER, when set, chooses.
SDL_Renderer* MakeWindowRenderer(SDL_Window* window);

// True when an OpenGL renderer string (GL_RENDERER) names one of Mesa's software rasterisers.
bool IsSoftwareRasteriser(const char* renderer);

}  // namespace quentava
