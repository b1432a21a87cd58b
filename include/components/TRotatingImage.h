#pragma once
// A demonstration picture: one texture of a vector shown at a third of its
// size around the middle of a 1280 x 720 screen, which a 10 ms task keeps
// moving, turning and re-tinting.
//
// Threads: the task runs on the main loop, never during a draw pass; drawing
// on the draw thread. The textures are never destroyed by the component.

#include <string>
#include <vector>

#include "velk-sdl2/TGuiComponent.h"
#include "velk-sdl2/TTimedTaskHandler.h"

class TRotatingImage : public TGuiComponent {
public:
    TRotatingImage(SDL_Renderer* pRenderer, int x, int y, int w, int h, const std::string& ComponentName);
    // Ends its task with it.
    ~TRotatingImage() override;

    void LoadImage(const std::string& imageName);
    void setImages(std::vector<SDL_Texture*>* images) { pImages = images ? images : &Images; }
    void DisplayImage(int imageNumber);
    // One step of the drift; 0.
    int UpdateImage();

private:
    int current_image_index = -1;
    Uint8 R = 50, G = 200, B = 0, alpha = 0;
    std::vector<SDL_Texture*> Images;
    std::vector<SDL_Texture*>* pImages = &Images;
    velk_sdl2::TTimedTaskHandler* mpTask = nullptr;  // owned by the task manager
};
