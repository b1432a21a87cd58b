#pragma once
// A table of the last 20 completed jackpots (amount, winners, time) under
// three red headings on a background picture, refreshed from the database
// every 10 s while visible; it can slide in and out. Nothing in the program
// constructs it.
//
// Threads: load, draw and UpdateGraphics run on the draw thread; UpdateValues
// and the slide steps run in the main loop's logic section, which never
// overlaps a draw pass, so the captions need no lock. Database reads wait at
// most TDBManager::kDisplayWaitMs; a failed read leaves the rows as they are.

#include <SDL_render.h>
#include <SDL_ttf.h>

#include <array>
#include <string>

#include "velk-sdl2/TGuiComponent.h"

class TDBManager;
class Tlabel;
namespace velk_sdl2 {
class TTimedTaskHandler;
}

// One table row: the captions and the labels showing them (children).
struct TLine {
    std::string caption1, caption2, caption3;
    Tlabel *label1 = nullptr, *label2 = nullptr, *label3 = nullptr;
};

class TJackpotHistoryPanel : public TGuiComponent {
public:
    static constexpr int kRows = 20;

    TJackpotHistoryPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                         const std::string& ComponentName);
    // Withdraws its tasks, closes the fonts and frees the background.
    ~TJackpotHistoryPanel() override;

    int load() override;
    // The 10-second refresh of the captions; nothing while invisible.
    void UpdateValues();
    // Copies every caption into its label; 0.
    virtual int UpdateGraphics();
    void draw() override;
    virtual void startMoving(bool toDest);
    void moveToDestPos();
    void moveFromDestPos();

    // ---- Test hooks ----
    const TLine& TEST_Row(int i) const { return mHistoryTableData[i]; }

private:
    // Reads the history into the captions; false when the read failed.
    bool ReadHistory();
    // Both axes at (x, y): travelling out when back is false, home when true.
    bool Arrived(int x, int y, bool back) const;
    void RemoveTasks();

    // ---- Draw thread and main-loop logic (never at once) ----
    velk_sdl2::TTimedTaskHandler* mTtthMove = nullptr;            // owned by the task manager
    velk_sdl2::TTimedTaskHandler* mTtthUpdateGraphics = nullptr;  // owned by the task manager
    velk_sdl2::TTimedTaskHandler* mTtthUpdateValues = nullptr;    // owned by the task manager
    TDBManager* pDBMngr = nullptr;
    SDL_Texture* pBackgroundTexture = nullptr;  // owned
    TTF_Font* plFont = nullptr;                 // owned
    TTF_Font* plFontStat = nullptr;             // owned
    std::array<TLine, kRows> mHistoryTableData;
};
