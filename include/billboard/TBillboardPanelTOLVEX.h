#pragma once
// The TOLVEX edition's main panel (1280 x 720): shares of the last results,
// the wheel's live video or a local roll video stopped on the winning
// pocket, hot and cold numbers, the last 30 results, the lucky number, the
// gold jackpot as rolling digits, a full-screen jackpot-win video and the
// error screen. UpdateGraphics, every 20 ms, follows the wheel.
//
// Threads: load, UpdateGraphics and the drawing on the draw thread;
// ShowJackpotWin on the main loop while it holds the draw lock (never during
// a tick). Every member below is touched on those terms only, so no lock.
//
// The wheel and the reads of a new result come from the game follower (one
// snapshot a tick, one bounded read per result); past the display bound the
// values shown stay as they were.

#include <SDL_ttf.h>

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "billboard/TBillboardPanel.h"
#include "billboard/TGameFollower.h"

class TImageList;
class TProgressBar;
class TScrollingComponent;
class Tlabel;

class TBillboardPanelTOLVEX : public TBillboardPanel {
public:
    TBillboardPanelTOLVEX(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                          const std::string& ComponentName);
    // Removes the update task, deletes the children, then frees the pictures
    // and fonts they used.
    ~TBillboardPanelTOLVEX() override;
    TBillboardPanelTOLVEX(const TBillboardPanelTOLVEX&) = delete;
    TBillboardPanelTOLVEX& operator=(const TBillboardPanelTOLVEX&) = delete;

    // Builds the screen; 0, or -1 without the database module.
    int load() override;
    // One tick of the display; always 0.
    int UpdateGraphics() override;
    // The service key's toggle of the jackpot-win screen.
    void ShowJackpotWin() { mShowJackpot = !mShowJackpot; }

    // 2 green (0 and 37), 1 red, 0 black, -1 no number.
    static int numToColor(int num);
    // The roll video's pocket position of a number 0..36; -1 otherwise.
    static int NumberToPosition(int number);
    // The roll video's picture at which the ball lies in the pocket of number.
    static int PausePicture(int number);
    // The clip of a result: "0.mp4", "07.mp4", "17.mp4"; empty for 37 and
    // anything outside 0..36.
    static std::string ClipName(int number);
    // The 38 winning-number pictures of the roll-and-pictures mode under B.
    static std::vector<std::string> WinNumberPictures(const std::string& B, bool doubleZero);
    // Shares in percent as hundredths, each group forced to sum to 10000:
    // red absorbs red + black + green, odd absorbs odd + even + zero.
    struct Shares {
        double red = 0, black = 0, green = 0, odd = 0, even = 0, zero = 0;
    };
    static Shares ToHundredths(Shares percent);
    // This edition's two money texts, which place the currency their own
    // way: the jackpot's minimum bet ("Jackpot " + minBetWord + ": " and
    // "EUR 1,00" after the sign mode 1, "1,00 EUR" after any other, whole
    // credits and the credit caption in credit mode), and a won pot
    // ("EUR 25.012,34" in every mode but credits, "2501234 credit" there).
    static std::string MinBetTextFor(const TMoney& money, int64_t cents, const std::string& minBetWord,
                                     const std::string& creditCaption);
    static std::string WonTextFor(const TMoney& money, int64_t potCents, const std::string& creditWord);

    // ---- Test hooks ----
    enum class TEST_VideoMode { None, Stream, RollClips, RollPictures };
    TEST_VideoMode TEST_Mode() const;
    TImageList* TEST_History(int place) const { return pilHistoryNumber[place]; }
    TImageList* TEST_Hot(int k) const { return pilHotNumber[k]; }
    TImageList* TEST_Cold(int k) const { return pilColdNumber[k]; }
    TImageList* TEST_WinNumber() const { return pilWinNumber; }
    TImageList* TEST_LuckyNumber() const { return pilLuckyNumber; }
    TImageList* TEST_StatusMessage() const { return pilStatusMessage; }
    TVideoControl2* TEST_RollVideo() const { return pRollVideo; }
    TVideoControl2* TEST_LiveVideo() const { return pLiveVideo; }
    TVideoControl2* TEST_ClipVideo() const { return pVideoWinNumber; }
    TVideoControl2* TEST_JackpotVideo() const { return pJackpotVideo; }
    TControlCyphers2* TEST_Cypher() const { return pControlCypher; }
    std::array<int, 4> TEST_Crops() const { return {mVideoCropTop, mVideoCropBottom, mVideoCropLeft, mVideoCropRight}; }
    Tlabel* TEST_Label(const std::string& name) const;
    const std::vector<int>& TEST_WinHistory() const { return mWinHistory; }
    const std::vector<int>& TEST_HotCold() const { return mHotCold; }
    int TEST_NewestShownResult() const override;
    int TEST_WinReadsFailed() const override { return mFollower.TEST_WinReadsFailed(); }
    // Ticks started and ended so far, so a test can wait for the next one
    // instead of sleeping: one that ends as TEST_Ticks() + 1 began after now.
    int TEST_Ticks() const { return mTEST_Ticks.load(); }
    int TEST_TicksDone() const { return mTEST_TicksDone.load(); }

private:
    // The shares read (percent: red, black, green, odd, even, zero) as Shares.
    static Shares SharesOf(const std::array<double, 6>& percent);
    void LoadStatisticsLabels();
    void LoadVideo();
    // The local roll (clips or pictures by the skin); started at once unless a camera opened.
    void LoadLocalRoll(bool cameraOpened);
    void LoadRollClips(const std::string& D);
    void LoadRollPictures(const std::string& D);
    // Loads and shows the local roll video, once.
    void StartRoll();
    void LoadNumberLists();
    void LoadJackpotArea();
    void LoadOverlays();
    TImageList* AddPictureList(const std::string& name, const SDL_Rect& r);
    Tlabel* AddLabel(const std::string& name, const SDL_Rect& r, const std::string& text, TTF_Font* font,
                     SDL_Color colour);
    // The panel's font of that size (opened once, closed with the panel).
    TTF_Font* Font(int points);
    // The six share labels from the shares.
    void ShowShares();
    void TakeShares(const Shares& hundredths);
    std::string JackpotWonText(int64_t potCents);
    std::string MinBetText();

    // The tick's steps.
    // The live camera or, while it is down, the local video.
    void FollowLiveVideo();
    void NewResult(const TGameFollower::TTick& tick);
    void HeldRoll();
    void ShowHistory();
    void ShowHotCold();
    void FollowPhase(int phase);
    void ShowClipAtWrap();
    void JackpotWin(const TGameFollower::TTick& tick);
    void JackpotValues(const TGameSnapshot& game);

    // ---- Draw thread only; children owned through the component list ----
    std::array<TImageList*, 30> pilHistoryNumber{};
    std::array<TImageList*, 5> pilHotNumber{};
    std::array<TImageList*, 5> pilColdNumber{};
    TImageList* pilCurrencySign = nullptr;
    TImageList* pilLuckyNumberFrame = nullptr;
    TImageList* pilWinNumber = nullptr;
    TScrollingComponent* pScrollingComponent = nullptr;  // never made
    Tlabel* plLastWinHistory = nullptr;
    bool mShowJackpot = false;  // also the main loop, under the draw lock
    bool mSharesKnown = false;  // a read of the shares came: until then the labels are empty
    bool mLocalVideoLoaded = false;  // the local video is what the panel shows
    TVideoControl2* pLiveVideo = nullptr;  // the camera stream beside a local video; null without one
    std::string mRollPath;                 // the local roll video
    bool mRollStarted = false;
    TProgressBar* pProgressBar = nullptr;  // never made
    std::array<int, 37> mNumbersToPos{};
    bool mVideoPaused = false;
    int mWinNumber = -1;
    velk_sdl2::TTimedTaskHandler* mUpdateTask = nullptr;  // owned by the task manager
    std::vector<SDL_Texture*> mOwnedPictures;             // of the lists that share them
    std::map<int, TTF_Font*> mFonts;                      // owned, by size
    std::string B;  // the image folder's BILLBOARD folder, with its slash
    TGameFollower mFollower;
    std::atomic<int> mTEST_Ticks{0}, mTEST_TicksDone{0};  // written by the draw thread's tick, read by tests
};
