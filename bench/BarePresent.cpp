// The anchor of bench/display-cpu: a bare SDL window of the screen's size
// that clears and presents at a fixed rate and does nothing else, with the
// renderer SDL_RENDER_DRIVER names (SDL's own choice otherwise).
//
//   bare_present WIDTH HEIGHT FPS
//
// Runs until it is told to end (SIGTERM or SIGINT).
#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t gQuit = 0;

void OnSignal(int) { gQuit = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_present WIDTH HEIGHT FPS\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]), fps = std::atoi(argv[3]);
    if (w <= 0 || h <= 0 || fps <= 0) {
        std::fprintf(stderr, "bare_present: sizes and rate must be positive\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bare_present: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("bare", 0, 0, w, h, SDL_WINDOW_BORDERLESS);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!renderer) {
        std::fprintf(stderr, "bare_present: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    const Uint32 frameMs = 1000u / static_cast<Uint32>(fps);
    Uint64 next = SDL_GetTicks64();
    while (!gQuit) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) gQuit = 1;
        }
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        next += frameMs;
        const Uint64 now = SDL_GetTicks64();
        if (next > now)
            SDL_Delay(static_cast<Uint32>(next - now));
        else
            next = now;
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
