/*
 * Shows one image from a list it does not own and animates it by a timed task. DisplayImage picks
 * the texture and its starting rectangle; UpdateImage then shifts position, angle and colour a
 * little on each call and asks for a redraw. With no image selected the task keeps running but
 * does nothing.
 */
#include "components/TRotatingImage.h"

#include <cmath>

#include "components/ComponentTasks.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TtthMember.h"

TRotatingImage::TRotatingImage(SDL_Renderer* pRenderer, int x, int y, int w, int h, const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, w, h, ComponentName) {
    mDestRect = {0, 0, 0, 0};
    // Without an application object there is no task, and the image stays still.
    if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load())
        mpTask = app->AddTimedTask(
            new velk_sdl2::TtthMember<TRotatingImage, int>(this, &TRotatingImage::UpdateImage, 10,
                                                           velk_sdl2::TTimedTaskHandler::ENDLESS,
                                                           "TRotatingImage::UpdateImage, 10"),
            velk_sdl2::TASK_NORMAL);
}

TRotatingImage::~TRotatingImage() {
    // The task calls into this object, so it has to be gone before the members are.
    components::RemoveOwnTimedTasks(this);
    mpTargetTexture = nullptr;  // a pointer into the vector, not ours
}

void TRotatingImage::LoadImage(const std::string& imageName) {
    components::LoadImageInto(*pImages, imageName, GetRenderer(), mName);
}

void TRotatingImage::DisplayImage(int imageNumber) {
    const int n = static_cast<int>(pImages->size());
    if (imageNumber > n || imageNumber == current_image_index) return;
    current_image_index = imageNumber;
    mpTargetTexture = imageNumber >= 0 && imageNumber < n ? (*pImages)[imageNumber] : nullptr;
    MarkChanged();
    if (!mpTargetTexture) return;
    int w = 0, h = 0;
    SDL_QueryTexture(mpTargetTexture, nullptr, nullptr, &w, &h);
    mDestRect = {640 - w / 2, 360 - h / 2, w / 3, h / 3};
}

int TRotatingImage::UpdateImage() {
    if (!mpTargetTexture) return 0;
    // Position and angle wrap: x goes from 1279 to 0, the angle from 359 to 0.
    mDestRect.x = (mDestRect.x + 1) % 1280;
    mDestRect.y = (mDestRect.y + 1) % 720;
    mAngle = static_cast<int>(std::trunc(mAngle + 1)) % 360;
    ++R, ++B, ++alpha;
    // SDL stores these values in the texture, so whatever else draws the same texture is tinted
    // too.
    SDL_SetTextureColorMod(mpTargetTexture, R, G, B);
    SDL_SetTextureAlphaMod(mpTargetTexture, alpha);
    MarkChanged();
    return 0;
}
