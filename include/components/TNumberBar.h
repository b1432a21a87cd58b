#pragma once
// A row (or column) of roulette results as "buttons": a background picture
// by the number's colour, the number in a bitmap font and optionally a tag
// ("12x") beside it. The first button is the larger one and holds the newest
// result. Everything is rendered into the bar's own target texture when the
// content changes; a frame is one copy of it.
//
// Threads: everything that renders (AddNumber, ReverseOrder, EnableTagLabel,
// UpdateGraphics, draw) runs on the draw thread; the setters only store. No
// lock. Background textures belong to whoever set them.

#include <memory>
#include <string>
#include <vector>

#include "components/TGlyphLabel.h"
#include "velk-sdl2/TGuiComponent.h"

class TNumberBar : public TGuiComponent {
public:
    enum TBarAlignment { LEFT = 0, RIGHT = 1, TOP = 2, BOTTOM = 3 };

    struct TButton {
        std::string text;                // empty: no entry, not drawn
        SDL_Texture* texture = nullptr;  // not owned
        int x = 0, y = 0, w = 0, h = 0;  // inside the target texture; fixed
        int tag = 0;
        int offset = 0;                  // shift across the bar's axis
    };

    TNumberBar(SDL_Renderer* pRenderer, int x, int y, int w, int h, int Count, int NormalGap, int FirstGap,
               int NormalBtnW, int NormalBtnH, int FirstBtnW, int FirstBtnH, bool Vertical,
               const std::string& XMLFilename, const std::string& ComponentName);
    ~TNumberBar() override;

    // Adds the tag label and widens the target texture; once, after construction.
    void EnableTagLabel(const std::string& XMLFilename, TBarAlignment align);
    // Pushes a result in front; the last one falls off. Always 0.
    int AddNumber(int Number, int Tag);
    // 0 no colour, 1 green, 2 black, 3 red.
    static int GetColorFromNumber(int Number);
    // Empties every button; the picture stays until the next push (no change).
    void ClearAll();
    void ReverseOrder();
    void UpdateGraphics();
    void draw() override;

    void SetRedBlackOffset(int OffsetInPixels) {
        mOffsetInPix = OffsetInPixels;
        MarkChanged();
    }
    void SetRedImage(SDL_Texture* image) { mRedImage = image; MarkChanged(); }
    void SetGreenImage(SDL_Texture* image) { mGreenImage = image; MarkChanged(); }
    void SetBlackImage(SDL_Texture* image) { mBlackImage = image; MarkChanged(); }
    void SetRedImageL(SDL_Texture* image) { mRedImageL = image; MarkChanged(); }
    void SetGreenImageL(SDL_Texture* image) { mGreenImageL = image; MarkChanged(); }
    void SetBlackImageL(SDL_Texture* image) { mBlackImageL = image; MarkChanged(); }
    int NumbersToDraw() const { return mNumbersToDraw; }

    // ---- Read-only view, for tests ----
    const std::vector<TButton>& TEST_Buttons() const { return mButtons; }

protected:
    // Its one picture, where draw puts it.
    bool KnownArea(SDL_Rect* area) const override {
        if (!GuiComponentList.empty()) return false;
        *area = DrawnRect();
        return true;
    }

private:
    // The background and shift of a button holding number; large for the first.
    void Colour(TButton& button, int number, bool large) const;
    void MakeTarget(int w, int h);
    SDL_Rect DrawnRect() const { return {mDestRect.x, mDestRect.y, mTargetWidth, mTargetHeight}; }

    bool mVertical;
    std::unique_ptr<TGlyphLabel> mpLabel;
    std::unique_ptr<TGlyphLabel> mpTagLabel;
    TBarAlignment mTagAlign = RIGHT;
    std::vector<TButton> mButtons;
    SDL_Texture* mRedImage = nullptr;  // the backgrounds: not owned
    SDL_Texture* mBlackImage = nullptr;
    SDL_Texture* mGreenImage = nullptr;
    SDL_Texture* mRedImageL = nullptr;
    SDL_Texture* mBlackImageL = nullptr;
    SDL_Texture* mGreenImageL = nullptr;
    int mNumbersToDraw;
    int mOffsetInPix = 0;
    int mTargetWidth, mTargetHeight;
};
