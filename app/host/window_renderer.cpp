#include "app/host/window_renderer.h"

#include <SDL_opengl.h>

#include <cstring>
#include <initializer_list>

namespace quentava {
namespace {

// Asks OpenGL who draws, through a hidden window and a context of its own. Under a virtual X
// server the window takes some 30 to 40 ms (it loads the driver), the context a few more; neither
// compiles a shader.
bool OpenGlDrawnBySoftware() {
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) return false;
    bool software = false;
    if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
        using GetString = const GLubyte*(APIENTRY*)(GLenum);
        auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const GLubyte* name = get_string != nullptr ? get_string(GL_RENDERER) : nullptr;
        software = name != nullptr && IsSoftwareRasteriser(reinterpret_cast<const char*>(name));
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
    return software;
}

}  // namespace

bool IsSoftwareRasteriser(const char* renderer) {
    for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer"}) {
        if (std::strstr(renderer, name) != nullptr) return true;
    }
    return false;
}

SDL_Renderer* MakeWindowRenderer(SDL_Window* window) {
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // The software path hands its picture to the window's X image, so only X11 displays are asked;
    // other video drivers (SDL's off-screen one, say) get the renderers as SDL offers them.
    const char* video = SDL_GetCurrentVideoDriver();
    bool software =
        chosen != nullptr && *chosen != '\0'
            ? SDL_strcasecmp(chosen, "software") == 0
            : video != nullptr && std::strcmp(video, "x11") == 0 && OpenGlDrawnBySoftware();
    SDL_Renderer* renderer = nullptr;
    if (!software) {
        renderer =
            SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    // Without an accelerated renderer the software one serves. Its picture goes to the window's
    // X image, not through an OpenGL renderer of SDL's own (which would compile the shaders this
    // choice avoids); SDL_FRAMEBUFFER_ACCELERATION, when set, still decides. It does not wait for
    // the display: the render handler paces it.
    if (renderer == nullptr) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    return renderer;
}

}  // namespace quentava
