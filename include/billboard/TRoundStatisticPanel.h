#pragma once
// The statistics of the followed wheel over its last 201 results as a slowly
// turning wheel: one pillar per number at its place in the wheel order, as
// high as the number came up often, an inner circle turning with them, a
// fixed outer ring with ten percentage labels and a fixed centre picture.
//
// Threads: load, drawLogic, draw and the layout's UpdateData run on the
// draw thread; the rotation task and the "PowerUP" refresh run in the main
// loop's logic section, which never overlaps a draw pass, so no lock. UpdateData waits
// for the database at most TDBManager::kDisplayWaitMs; on a time-out or a
// failed read what is shown keeps its values.

#include <SDL_render.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "velk-sdl2/TGuiComponent.h"
#include "billboard/TTurnAhead.h"

class TDBManager;
class TLangMessages;
class TImageList;
class TGlyphLabel;
class TSpriteAnimation;
class TStaticLayer;
namespace velk_sdl2 {
class TTimedTaskHandler;
}

class TRoundStatisticPanel : public TGuiComponent {
public:
    // What one refresh reads: the shares in percent and the results.
    struct TStatistics {
        double red = 0, black = 0, green = 0, odd = 0, even = 0, zero = 0;
        std::vector<int> WinNumbers;  // oldest first
    };
    // What the labels and pillars show after a refresh.
    struct TShares {
        int red = 0, black = 0, green = 0, odd = 0, even = 0, zero = 0;  // hundredths of a percent
        int low = 0, high = 0, dozen1 = 0, dozen2 = 0, dozen3 = 0;
        std::array<int, 38> frames{};  // pillar frame 0..100 per number (37 = "00")
    };

    TRoundStatisticPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                         const std::string& ComponentName);
    // Withdraws the rotation task and the "PowerUP" listener, then frees the
    // textures, the inner circle and the pillars.
    ~TRoundStatisticPanel() override;

    // Builds the panel (draw thread, when the layout adds it); 0, or -1
    // without the database module.
    int load() override;
    // Re-reads the followed wheel's statistics and results and updates the
    // labels and pillars. Without a followed wheel nothing changes.
    void UpdateData();
    // Shows statistics read elsewhere (the layout's one read of a new
    // result), as UpdateData does with its own.
    void ShowStatistics(const TStatistics& stats, const std::vector<int>& gameIDs);
    // How many results a refresh reads.
    static constexpr int kResultCount = 201;
    // Rotation steps in a full turn: 0.01 degrees a step.
    static constexpr int kStepsPerTurn = 36000;
    // One rotation step (0.01 degrees); 0. The wheel is marked changed, and
    // drawn at the new angle, only once its rim has moved by a whole pixel
    // since the angle it was last drawn at.
    int UpdateRotation();
    // Steps after which the rim of a wheel of that size has moved by at
    // least one pixel.
    static int RimStepsPerPixel(int width, int height);
    // Each pass while the pillars step after a refresh draws the next
    // kPillarsPerPass of them into a second picture; the pass that completes
    // it (the inner circle over the pillars) shows it. So no one frame pays
    // for every pillar's turned copy. Pictures begin within 5 s of the
    // refresh, and once more after that while the one begun last showed a
    // pillar still stepping.
    void drawLogic() override;
    void draw() override;
    static constexpr int kPillarsPerPass = 8;
    // Passes a whole pillars picture waits for the worker to turn it; after
    // them the pass turns it itself.
    static constexpr int kSwapPasses = 8;
    // The static layer right under the wheel (not owned; null for none): the
    // wheel then keeps one picture of itself over that layer's pixels and
    // copies it until it turns, its pillars step, a label changes or the
    // layer is composed again.
    void SetUnderlay(TStaticLayer* underlay);

    // The wheel order of this panel's wheel: the place of a number (37 =
    // "00") and the number at a place; -1 outside the wheel.
    int NumberToPos(int number) const;
    int PosToNumber(int place) const;
    // Everything a refresh computes from the shares and the results.
    static TShares ComputeShares(const TStatistics& stats, bool isDoubleZero);

    // ---- Test hooks ----
    double TEST_Angle() const { return mAngle; }
    double TEST_DrawnAngle() const { return DrawnAngle(); }
    const TSpriteAnimation* TEST_Pillar(int number) const;
    const TGlyphLabel* TEST_Label(int index) const;  // in the table order: zero, red, black, even, odd, low, high, dozens
    Uint64 TEST_StartUpdateTime() const { return mStartUpdateTime; }
    // Pillars drawn a pass (the whole wheel at once: as many as there are).
    void TEST_SetPillarsPerPass(int count) { mPillarsPerPass = count; }
    // A picture of the pillars is being made.
    bool TEST_PillarsUnderWay() const { return mNextPillar >= 0; }
    int TEST_CachedPictures() const { return mCompositions; }
    // Kept pictures made from a turned copy made ahead.
    int TEST_TurnedAhead() const { return mTurnedAhead; }
    // A whole pillars picture waits for the worker to turn it.
    bool TEST_PillarsBeingTurned() const { return mSwapPasses >= 0; }
    // The copy made ahead for the next turn step is done (or none is asked).
    bool TEST_TurnAheadSettled() const;

private:
    void BuildLabels(const std::string& base);
    void BuildPillars(const std::string& base);
    void ApplyShares(const TShares& shares);
    // One pass's share of the pillars' next picture (see drawLogic).
    void DrawPillarsStep();
    void RemoveTasks();
    // The angle the wheel is drawn at: the stepped angle when it last moved
    // the rim visibly.
    double DrawnAngle() const { return mDrawnStep * (360.0 / kStepsPerTurn); }
    // The screen square the turned wheel can cover.
    SDL_Rect TurnedRect() const;
    // The turned wheel shows something new: only its square is drawn again.
    void MarkTurnedChanged();
    // The ring, the turned wheel and the children at mDestRect.
    void DrawWheel(SDL_Renderer* renderer);
    // The ring and the turned wheel at mDestRect.
    void DrawTurned(SDL_Renderer* renderer);
    // What the kept picture shows now: the turn step, the pillars picture
    // shown and the base under them.
    TTurnAhead::TKey ShownKey() const { return {mDrawnStep, mPictureVersion, mBaseVersion}; }
    void DrawChildren();
    // Where the renderer is the software one: asks the worker for the kept
    // picture of the next turn step (the one UpdateRotation shows next).
    void TurnNextAhead(SDL_Renderer* renderer);
    // Asks the worker for what the next passes may show, drops the rest:
    // a pillars picture waiting at this step and the next, the picture
    // shown at the next step.
    void AskTurns();
    // Asks the worker to turn picture (pixels of texture, of picture
    // version) over the base at step; false when there is no worker.
    bool SubmitTurn(int step, int version, SDL_Texture* texture,
                    const std::shared_ptr<const std::vector<Uint32>>& picture);
    // A whole pillars picture is shown: it becomes the turning texture.
    void ShowPillarsPicture();
    // The pillars picture made is turned on the worker before it is shown;
    // false when it cannot be (shown at once then).
    bool TurnPillarsAhead(SDL_Renderer* renderer);
    // A pass while the worker turns the pillars picture: shows it once
    // turned, or after kSwapPasses passes as the pass turns it.
    void FinishPillarsAhead();

    // Copies the kept picture, made again first when stale; false when
    // there is no layer under the wheel to keep one on.
    bool DrawFromCache(SDL_Renderer* renderer);

    // ---- Constant after construction ----
    TLangMessages* pLangMessages = nullptr;
    int mIsDoubleZero = 0;
    std::array<int, 37> mPosToNumbers{};
    std::array<int, 37> mNumberToPos{};
    std::array<int, 38> mPosToNumbers00{};
    std::array<int, 38> mNumberToPos00{};

    // ---- Draw thread and main-loop logic (never at once) ----
    TDBManager* pDBMngr = nullptr;
    SDL_Texture* pOuterCircleTexture = nullptr;        // owned
    std::unique_ptr<TImageList> pInnerCircle;          // not a child
    TImageList* pCenterNumber = nullptr;               // child
    TGlyphLabel *pZeroPercent = nullptr, *pBlackPercent = nullptr, *pRedPercent = nullptr,
                *pEvenPercent = nullptr, *pOddPercent = nullptr, *pLowPercent = nullptr,
                *pHighPercent = nullptr, *p1st12Percent = nullptr, *p2nd12Percent = nullptr,
                *p3rd12Percent = nullptr;               // children
    std::array<std::unique_ptr<TSpriteAnimation>, 38> pNumbersAnimation;  // not children
    double mAngle = 0.0;
    int mRotationStep = 0;  // mAngle in whole steps
    int mDrawnStep = 0;     // the step the wheel is drawn at
    Uint64 mStartUpdateTime = 0;
    bool mPillarsMoving = true;  // a pillar still steps towards its height
    std::vector<int> mWinNumbers;
    std::vector<int> mGameIDs;
    std::array<int, 38> pNumberCountDown{};
    SDL_Texture* mRotatingTexture = nullptr;           // owned: the pillars and inner circle shown
    SDL_Texture* mPillarsBack = nullptr;               // owned: their next picture, while made
    int mNextPillar = -1;                              // the next pillar drawn into it; -1 none under way
    bool mLastBegunInWindow = false;                   // the picture begun last began within 5 s of a refresh
    bool mBackMoving = false;                          // a pillar drawn into it still steps
    int mPillarsPerPass = kPillarsPerPass;
    TStaticLayer* mpUnderlay = nullptr;                // not owned
    SDL_Texture* mCache = nullptr;                     // owned: the wheel over the layer
    SDL_Rect mCacheRect{0, 0, 0, 0};                   // where mCache goes on the screen
    int mUnderlayCompositions = -1;                    // the layer's count mCache was made over
    bool mCacheStale = true;
    int mCompositions = 0;
    // The next kept picture made ahead on a worker (software renderer only):
    // the layer and ring under the wheel (mBasePixels, version mBaseVersion)
    // and the pillars picture shown (mPicturePixels, of mPictureVersion).
    std::unique_ptr<TTurnAhead> mTurnAhead;
    std::shared_ptr<const std::vector<Uint32>> mBasePixels, mPicturePixels;
    int mBaseVersion = 0;
    int mPictureVersion = 0;  // the pillars picture shown
    int mBackVersion = 0;     // the whole pillars picture waiting to be shown
    int mPicturesMade = 0;    // pillars pictures made: each a version of its own
    int mPicturePixelsVersion = -1;
    int mTurnedAhead = 0;
    // The kept picture without the children, of mTurnedKey's state: a new
    // label is drawn over it again without turning the wheel.
    std::vector<Uint32> mTurned;
    TTurnAhead::TKey mTurnedKey;
    // The next pillars picture while the worker turns it; mSwapPasses the
    // passes it has waited, -1 none under way.
    std::shared_ptr<const std::vector<Uint32>> mBackPixels;
    int mSwapPasses = -1;
    velk_sdl2::TTimedTaskHandler* mRotationTask = nullptr;  // owned by the task manager
};
