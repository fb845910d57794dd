// A display module that draws only the page: the renderer's fill colour, the page texture over it,
// then present. Tests put it where the application looks for its display module, so that the page
// can be seen and measured without the video pipeline.
#include <SDL.h>

namespace {

int DrawPage(int, int, SDL_Renderer* renderer, SDL_Texture* page) {
    SDL_RenderClear(renderer);
    if (page != nullptr) SDL_RenderCopy(renderer, page, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) long getNConfig(void* session, const char* key) {
    if (session == nullptr && key != nullptr && SDL_strcmp(key, "draw") == 0) {
        return reinterpret_cast<long>(&DrawPage);
    }
    return -1;
}
