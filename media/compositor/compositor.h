// libcompositor: shows video under the page. Each session is one render rectangle that keeps the
// newest picture it was given; the application's main thread draws them all, by ascending z, with
// the page on top, through copyTxt2Render.
#pragma once

#include <SDL.h>

#include <array>

#include "media/compositor/display_session.h"
#include "media/contract/module.h"

namespace quentava::compositor {

// What is to be shown changed (a picture arrived, a rectangle was placed, made or deleted): the
// application is asked for a draw pass with an SDL event of the type its main loop draws on,
// SDL_USEREVENT + 1, which SDL takes from any thread and which wakes a loop that sleeps. One event
// stands for every change until the next draw pass takes the request.
void RequestDraw();
// The draw pass, before it looks at the sessions: later changes ask again.
void TakeDrawRequest();

struct Compositor {
    using Session = DisplaySession;
    static constexpr const char* kHelp =
        "COMPOSITOR 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n\t canvas\t\t(G)(R) : {'hwnd':0, "
        "'x':0.0, 'y':0.0, 'z':0.0, 'w':0.0, 'h':0.0}\n";
    static constexpr contract::Bind kBind = contract::Bind::kSink;
    // Sessions own textures of the main thread's renderer: the draw pass frees them.
    static constexpr bool kDeferredDelete = true;

    static void Init();
    static void Created(Session&) { RequestDraw(); }
    static void Marked() { RequestDraw(); }
    static long DrawAddress(Session*);
    static int SetCanvas(Session* session, const cJSON& json);
    static int Input(Session* session, const BufDesc* desc, const uint8_t* data, int len,
                     void* extra);

    static constexpr std::array<contract::SetNKey<Session>, 0> kSetN{};
    static constexpr std::array<contract::GetNKey<Session>, 1> kGetN{
        {{"draw", contract::Scope::kModule, &DrawAddress}}};
    static constexpr std::array<contract::SetJKey<Session>, 1> kSetJ{
        {{"canvas", contract::Scope::kAny, &SetCanvas}}};  // checks the members first
};

using Module = contract::Module<Compositor>;

}  // namespace quentava::compositor

// The draw function: draws every session into its rectangle of a width x height target, then the
// page (when given) over the whole target, and presents. Main thread only; returns 0.
extern "C" __attribute__((visibility("default"))) int copyTxt2Render(int width, int height,
                                                                     SDL_Renderer* renderer,
                                                                     SDL_Texture* page);

// The same answer as getNConfig(session, "draw").
extern "C" __attribute__((visibility("default"))) long INL_NCONFIG_get_draw(void* session);
