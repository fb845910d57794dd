// The compositor's input function takes a reference to the picture and copies no pixels: its cost
// does not grow with the picture size.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include "app/orchestrator/module_loader.h"
#include "media/video/ffmpeg_handles.h"

namespace {

using namespace quentava;

// The benchmark library may call this function several times for one argument while it settles the
// iteration count. Everything outside the loop over state is therefore repeated but left out of
// the timing.
void CompositorInput(benchmark::State& state) {
    // Static, so the table is built on the first call and shared by all later runs and sizes.
    static ModuleTable table(QUENTAVA_STAGE_LIB);
    ModuleApi* display = table.Get(MODULE_VIDEO_DISPLAY);
    auto draw = reinterpret_cast<int (*)(int, int, SDL_Renderer*, SDL_Texture*)>(
        display->getNConfig(nullptr, "draw"));
    CHandle<SDL_Surface, SDL_FreeSurface> surface(
        SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888));
    // Draws into the surface's memory, so it is declared after the surface: locals are destroyed
    // in reverse order and the renderer goes first.
    CHandle<SDL_Renderer, SDL_DestroyRenderer> renderer(SDL_CreateSoftwareRenderer(surface.get()));

    void* session = display->createSession();
    display->setJConfig(session, "canvas", R"({"x":0,"y":0,"z":0,"w":1,"h":1})");
    draw(64, 64, renderer.get(), nullptr);  // the session takes pictures from now on

    int side = static_cast<int>(state.range(0));
    video::FramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = side;
    // Keeps 16:9: 64 gives 64x36, 1280 gives 1280x720 and 3840 gives 3840x2160.
    picture->height = side * 9 / 16;
    av_frame_get_buffer(picture.get(), 0);
    // The descriptor carries only the picture's address. The picture stays owned here and outlives
    // the session, which is deleted below.
    BufDesc desc{.decoded = {BUF_DECODED_FRAME, picture.get(), 0, 0, 0, 0}};
    BufCallBack input = display->getCallback(session);
    for (auto _ : state)
        benchmark::DoNotOptimize(input(session, &desc, nullptr, 0, nullptr));
    state.SetLabel(std::to_string(picture->width) + "x" + std::to_string(picture->height));

    display->deleteSession(session);
    draw(64, 64, renderer.get(), nullptr);
}
BENCHMARK(CompositorInput)->Arg(64)->Arg(1280)->Arg(3840);

}  // namespace

BENCHMARK_MAIN();
