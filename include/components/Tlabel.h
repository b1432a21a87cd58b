#pragma once
// One line (or two, split at the first blank) of UTF-8 text rendered with a
// TrueType font, placed in the label's box by an alignment, with an optional
// drop shadow and an optional slide in and out.
//
// Threads: setters only store values (and mark the label changed when the
// value differs); the textures are rebuilt by the next draw on the draw
// thread. The slide task runs on the main loop, which never
// runs during a draw pass. No lock.

#include <SDL_ttf.h>

#include <string>

#include "components/TAlignment.h"
#include "velk-sdl2/TGuiComponent.h"
#include "velk-sdl2/TTimedTaskHandler.h"

// Told when the label's text becomes empty (with the null texture).
class LabelChangedListener {
public:
    virtual ~LabelChangedListener() = default;
    virtual void LabelChanged(SDL_Texture* texture) = 0;
};

class Tlabel : public TGuiComponent {
public:
    enum TAnimationDirection { LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3 };

    // The font is the caller's and must outlive the label.
    Tlabel(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& defaultText,
           TTF_Font* pFont, SDL_Color fontColor, const std::string& ComponentName);
    ~Tlabel() override;

    // The same text again is no change.
    void SetText(const std::string& newText);
    // The last text given, rendered or not.
    const std::string& GetText() const { return mNewText; }
    void SetFont(TTF_Font* font);
    void SetColor(SDL_Color color);
    void SetShadow(bool shadow, int offset, SDL_Color color);
    // Two lines at the first blank (a line break in the text always splits).
    void SplitText(bool split);
    // Places the text now; re-renders only for a different alignment.
    void SetAlignment(TAlignment align);
    void SetLabelChangedListener(LabelChangedListener* listener) { mpLabelChangedListener = listener; }

    // The rebuild (draw thread); draw calls it.
    void updateCachedTextures();
    void draw() override;

    // The slide (the display never switches it on).
    void SetAnimation(TAnimationDirection direction);
    void ShowFor(Uint32 time);
    void Hide();

    SDL_Texture* ShadowTexture() const { return mpShadowTexture; }

private:
    void RenderOneLine();
    void RenderTwoLines(const std::string& line1, const std::string& line2);
    void AnimateTask();
    void EnableSlideTask();

    std::string mText;
    std::string mNewText;
    SDL_Rect mLabelRect;
    TTF_Font* mpFont;  // not owned
    SDL_Color mColor;
    LabelChangedListener* mpLabelChangedListener = nullptr;  // not owned
    bool mDrawShadow = false;
    int mShadowOffset = 2;
    SDL_Color mShadowColor{64, 64, 64, 255};
    bool mSplitText = false;
    bool mSomethingChanged = true;
    bool mAnimationEnabled = false;
    bool mIsShowing = false;
    SDL_Rect mAnimationDestRect{0, 0, 0, 0};
    SDL_Rect mAnimationStartRect{0, 0, 0, 0};
    TAlignment mAlign = LEFT_CENTER;
    Uint32 mTimeUntilHide = 0;
    TAnimationDirection mDirection = LEFT;
    velk_sdl2::TTimedTaskHandler* pAniTask = nullptr;  // owned by the task manager; removed by the destructor
    SDL_Texture* mpShadowTexture = nullptr;            // owned
};
