#pragma once
// A picture chosen by index from a vector of textures, stretched into the
// component's rectangle, with an optional "data" texture drawn under it at an
// offset. The vector may be shared with other lists; the list never owns a
// texture.
//
// Threads: DisplayImage, the slide task and drawing run on the draw thread.
// No lock.

#include <string>
#include <vector>

#include "velk-sdl2/TGuiComponent.h"
#include "velk-sdl2/TTimedTaskHandler.h"

class TImageList : public TGuiComponent {
public:
    enum TAnimationDirection { LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3 };
    enum TAlignment { ALEFT = 0, ARIGHT = 1, AUP = 2, ADOWN = 3 };

    TImageList(SDL_Renderer* pRenderer, int x, int y, int w, int h, const std::string& ComponentName);
    ~TImageList() override;

    // Appends the loaded texture, null included, so indices stay aligned with
    // the caller's numbering. Nothing is appended without a renderer or name.
    void LoadImage(const std::string& imageName);
    void pushImage(SDL_Texture* image);
    std::vector<SDL_Texture*>* getImages() { return &Images; }
    void setImages(std::vector<SDL_Texture*>* images) {
        pImages = images ? images : &Images;
        MarkChanged();
    }
    int getCurrentImageIndex() const { return current_image_index; }

    // Draw thread only (checked).
    void DisplayImage(int imageNumber, Uint32 time);
    void DisplayImage(int imageNumber, Uint32 time, SDL_Texture* data, int offset_x, int offset_y);

    void SetAnimation(TAnimationDirection direction);
    void Hide();
    void SetResizeFactor(float factorX, float factorY);
    void SetFitProportionally(bool fit, TAlignment alignment);
    // Kept for callers; the slide period stays 30 ms.
    void SetAnimationInterval(Uint32) {}

    void draw() override;

private:
    // Steps 1-4 of choosing a picture; false when nothing changed.
    bool Choose(int imageNumber);
    void StartSlide(Uint32 time);
    void EnableSlideTask();
    void AnimateTask();
    void HideTask() { Hide(); }

    int current_image_index = -1;
    Uint32 mTimeUntilHide = 0;
    TAnimationDirection mDirection = LEFT;
    velk_sdl2::TTimedTaskHandler* pAniTask = nullptr;  // owned by the task manager; removed by the destructor
    bool mAnimationEnabled = false;
    bool mIsShowing = false;
    SDL_Rect mAnimationDestRect{0, 0, 0, 0};
    SDL_Rect mAnimationStartRect{0, 0, 0, 0};
    SDL_Texture* mpDataTexture = nullptr;  // not owned
    int mDataOffsetX = 0, mDataOffsetY = 0;
    float mResizeFactorX = 1.0f, mResizeFactorY = 1.0f;
    std::vector<SDL_Texture*> Images;
    std::vector<SDL_Texture*>* pImages = &Images;
    TAlignment mAlignment = ALEFT;
    bool mFitProportionally = false;
};
