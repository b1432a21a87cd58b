/*
 * Helpers for components: they work out where a slide begins, remove an owner's timed tasks and
 * load an image into a texture list. The first two reach the application through velk_sdl2::pApp
 * and cope with its absence.
 */
#include "components/ComponentTasks.h"

#include <cstdio>

#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"

namespace components {

// Puts the rectangle just outside one screen edge: 0 right, 1 left, 2 bottom, 3 top. One 200 wide
// starts at x = -200 for direction 1; other values return dest unchanged. Without an application
// the screen size counts as 0.
SDL_Rect SlideStart(const SDL_Rect& dest, int direction) {
    SDL_Rect start = dest;
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    auto screen = [app](const char* name) { return app ? static_cast<int>(app->GetParam(name, 15)->AsInteger(0)) : 0; };
    switch (direction) {
        case 0:
            start.x = screen("ScreenW");
            break;
        case 1:
            start.x = -dest.w;
            break;
        case 2:
            start.y = screen("ScreenH");
            break;
        case 3:
            start.y = -dest.h;
            break;
        default:
            break;
    }
    return start;
}

void RemoveOwnTimedTasks(void* owner) {
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    if (!app) return;
    while (velk_sdl2::TTimedTaskHandler* task = app->GetTimedTask(owner)) app->RemoveTimedTask(task, true);
}

void LoadImageInto(std::vector<SDL_Texture*>& images, const std::string& imageName, SDL_Renderer* renderer,
                   const std::string& componentName) {
    if (!renderer) {
        std::printf("Component %s: The renderer was not yes set!!!\n", componentName.c_str());
        return;
    }
    if (imageName.empty()) {
        std::printf("The image name is empy\n");
        return;
    }
    images.push_back(MyUtils::LoadTexture(renderer, imageName));
}

}  // namespace components
