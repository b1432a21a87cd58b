#pragma once
// Helpers shared by the components that slide in and out: the off-screen
// start of a slide, and removing a component's own timed tasks.

#include <SDL_rect.h>
#include <SDL_render.h>

#include <string>
#include <vector>

namespace components {

// Slide directions: LEFT 0 enters from the right, RIGHT 1 from the left,
// UP 2 from below, DOWN 3 from above.
// The start point of a slide ending at dest, off screen by the memory
// parameters ScreenW and ScreenH.
SDL_Rect SlideStart(const SDL_Rect& dest, int direction);

// Removes and deletes every timed task whose related object is owner, so
// that none calls into a component being destroyed. Any thread.
void RemoveOwnTimedTasks(void* owner);

// Appends the texture loaded from imageName to images, null included, so
// indices stay aligned with the caller's numbering; nothing without a
// renderer or a name (with the console message). Draw thread.
void LoadImageInto(std::vector<SDL_Texture*>& images, const std::string& imageName, SDL_Renderer* renderer,
                   const std::string& componentName);

}  // namespace components
