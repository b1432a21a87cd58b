/*
 * Shows a table of past jackpots (amount, winner, time) on a panel that can slide in and out.
 * load() needs the database module; it reads the rows, builds the labels from them and starts two
 * endless tasks. One task refreshes the captions in mHistoryTableData from the database, the other
 * copies those captions into the labels, so the two meet only in that table. startMoving() adds a
 * further task that steps the panel until Arrived() holds. The tasks call back into the panel, so
 * the destructor removes them before it frees what they use.
 */
#include "billboard/TJackpotHistoryPanel.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/MyUtilsFormat.h"
#include "common/TDBManager.h"
#include "components/ComponentTasks.h"
#include "components/Tlabel.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;

namespace {

constexpr SDL_Color kHeadingColour{255, 0, 0, 255};
constexpr SDL_Color kRowColour{255, 255, 255, 255};

}  // namespace

TJackpotHistoryPanel::TJackpotHistoryPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                           const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {}

TJackpotHistoryPanel::~TJackpotHistoryPanel() {
    RemoveTasks();
    // The labels draw with the fonts: they go first.
    GuiComponentList.clear();
    // TTF_OpenFont gives null when it fails, so a font is closed only if it was opened.
    if (plFont) TTF_CloseFont(plFont);
    if (plFontStat) TTF_CloseFont(plFontStat);
    if (pBackgroundTexture) SDL_DestroyTexture(pBackgroundTexture);
}

void TJackpotHistoryPanel::RemoveTasks() {
    components::RemoveOwnTimedTasks(this);
    // The removed tasks must not be reached again: startMoving() and the move steps test mTtthMove
    // before they use it.
    mTtthMove = mTtthUpdateGraphics = mTtthUpdateValues = nullptr;
}

int TJackpotHistoryPanel::load() {
    TApplication* app = pApp.load();
    pDBMngr = app ? dynamic_cast<TDBManager*>(app->GetModuleByName("DBManager1")) : nullptr;
    // Stops before a label or task exists, so a panel without its database stays empty.
    if (!pDBMngr) {
        std::printf("Cannot get pDBSrv\n");
        return -1;
    }
    const std::string base = MyUtils::ImageDir();
    pBackgroundTexture = MyUtils::LoadTexture(GetRenderer(), base + "/BILLBOARD/_JackpotHistoryS.jpg");
    const std::string font = base + "/BILLBOARD/AppFontBold.otf";
    plFont = TTF_OpenFont(font.c_str(), 45);
    plFontStat = TTF_OpenFont(font.c_str(), 20);
    // Read before the labels are built, so they start with these captions. A false result is not
    // fatal here: UpdateValues() reads again later.
    ReadHistory();

    const struct {
        const char *text, *name;
        int x;
    } headings[] = {{"Jackpot", "plJackpotValue", 20},
                    {"Jackpot Winners", "plJackpotWinners", 450},
                    {"Jackpot Time", "plJackpotTime", 1000}};
    for (const auto& h : headings) {
        auto* label = new Tlabel(GetRenderer(), h.x, 30, 101, 22, h.text, plFont, kHeadingColour, h.name);
        AddComponent(label);
        label->setAlpha(255);
    }
    for (int i = 0; i < kRows; ++i) {
        TLine& row = mHistoryTableData[i];
        const int y = 100 + 30 * i;
        const std::string n = std::to_string(i);
        const struct {
            // The address of the row's own label field: the loop below stores the new label
            // through it, where UpdateGraphics() looks for it.
            Tlabel** label;
            const std::string& caption;
            const std::string name;
            int x;
            TAlignment align;
        } cells[] = {{&row.label1, row.caption1, "plLineValue_" + n, 20, RIGHT_CENTER},
                     {&row.label2, row.caption2, "plLineWinner_" + n, 320, LEFT_CENTER},
                     {&row.label3, row.caption3, "plLineTime_" + n, 1150, RIGHT_CENTER}};
        for (const auto& cell : cells) {
            auto* label = new Tlabel(GetRenderer(), cell.x, y, 101, 22, cell.caption, plFontStat, kRowColour, cell.name);
            label->SetAlignment(cell.align);
            AddComponent(label);
            label->setAlpha(200);
            *cell.label = label;
        }
    }

    mTtthUpdateGraphics = app->AddTimedTask(
        new TtthMember<TJackpotHistoryPanel, int>(this, &TJackpotHistoryPanel::UpdateGraphics, 200,
                                                  TTimedTaskHandler::ENDLESS,
                                                  "TJackpotHistoryPanel::UpdateGraphics, 200"),
        TASK_DRAW);
    // Runs once for about 50 passes of the label task (10000 against 200), so most passes set
    // unchanged captions.
    mTtthUpdateValues = app->AddTimedTask(
        new TtthMember<TJackpotHistoryPanel, void>(this, &TJackpotHistoryPanel::UpdateValues, 10000,
                                                   TTimedTaskHandler::ENDLESS,
                                                   "TJackpotHistoryPanel::UpdateValues, 10000"),
        TASK_NORMAL);
    return 0;
}

// Returns false with the captions untouched when there is no database or the read gives null. An
// empty history still counts as read: it returns true and changes no row.
bool TJackpotHistoryPanel::ReadHistory() {
    if (!pDBMngr) return false;
    struct History {
        std::vector<int> values;
        std::vector<std::string> winners, times;
    };
    // A pointer rather than std::optional: GCC 12 at -O1 takes the optional's
    // vectors for maybe uninitialized when it is passed through the task.
    const std::shared_ptr<const History> history = pDBMngr->ExecuteRead<std::shared_ptr<const History>>(
        [](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) -> std::shared_ptr<const History> {
            auto h = std::make_shared<History>();
            // A nonzero code drops the whole result, so a partly filled history never reaches the
            // captions.
            if (srv->jGetHistory("", h->values, h->winners, h->times) != 0) return nullptr;
            return h;
        },
        nullptr, TDBManager::kDisplayWaitMs);
    if (!history) return false;
    // Rows past the jackpots read keep what they showed.
    const std::size_t rows = std::min<std::size_t>(kRows, history->values.size());
    // Only the length of values bounds the loop, so winners and times must be at least as long.
    for (std::size_t i = 0; i < rows; ++i) {
        // The values are in hundredths: 12345 becomes 123.45. Dividing by 100.0 rather than 100
        // keeps the fraction.
        mHistoryTableData[i].caption1 = MyUtils::double2string(history->values[i] / 100.0);
        mHistoryTableData[i].caption2 = history->winners[i];
        mHistoryTableData[i].caption3 = history->times[i];
    }
    return true;
}

void TJackpotHistoryPanel::UpdateValues() {
    // A hidden panel costs no database read; its captions stay as last read.
    if (!mVisible) return;
    try {
        ReadHistory();
    } catch (...) {
        // A refresh that fails leaves the rows for the next one.
    }
}

int TJackpotHistoryPanel::UpdateGraphics() {
    try {
        for (const TLine& row : mHistoryTableData)
            for (auto [label, caption] : {std::pair{row.label1, &row.caption1}, std::pair{row.label2, &row.caption2},
                                          std::pair{row.label3, &row.caption3}})
                if (label) label->SetText(*caption);
    } catch (...) {
        // The pass ends; the next one tries again.
    }
    return 0;
}

void TJackpotHistoryPanel::draw() {
    // With a parent, the position is an offset from it, worked out at each draw so the panel
    // follows: 50 inside a parent at 200 gives 250.
    if (mpParent) {
        mDestRect.x = mOrigPosX + mpParent->getX();
        mDestRect.y = mOrigPosY + mpParent->getY();
    }
    // Painted before the base class draws, which would otherwise end up underneath.
    if (pBackgroundTexture) SDL_RenderCopy(GetRenderer(), pBackgroundTexture, &mSrcRect, &mDestRect);
    TGuiComponent::draw();
}

void TJackpotHistoryPanel::startMoving(bool toDest) {
    TApplication* app = pApp.load();
    if (!app) return;
    // A replaced slide task goes at once, so none outlives the panel.
    if (mTtthMove) app->RemoveTimedTask(mTtthMove, true);
    // Shown before the slide in; on the way out, moveFromDestPos() hides it only after the last
    // step.
    if (toDest) Show();
    mTtthMove = app->AddTimedTask(
        new TtthMember<TJackpotHistoryPanel, void>(
            this, toDest ? &TJackpotHistoryPanel::moveToDestPos : &TJackpotHistoryPanel::moveFromDestPos, 10,
            TTimedTaskHandler::ENDLESS,
            toDest ? "TJackpotHistoryPanel::moveToDestPos, 10" : "TJackpotHistoryPanel::moveFromDestPos, 10"),
        TASK_NORMAL);
}

// Example with mIncreaseX true and a slide from 0 to 300: going in, x is done at 300 or more;
// going back, xForward turns false and x is done at 0 or less. A step that overshoots therefore
// still ends the slide.
bool TJackpotHistoryPanel::Arrived(int x, int y, bool back) const {
    // Towards larger values an axis has arrived at or beyond the target;
    // the way back mirrors the test.
    const bool xForward = mIncreaseX != back, yForward = mIncreaseY != back;
    const bool xDone = xForward ? getX() >= x : getX() <= x;
    const bool yDone = yForward ? getY() >= y : getY() <= y;
    // Both axes must be done; one that does not move already meets its test.
    return xDone && yDone;
}

void TJackpotHistoryPanel::moveToDestPos() {
    if (Arrived(mDestPosX, mDestPosY, false)) {
        // Only disabled, as this runs inside that very task; the pointer stays set so
        // startMoving() can remove it.
        if (mTtthMove) mTtthMove->Disable();
        return;
    }
    TGuiComponent::moveToDestPos();
}

void TJackpotHistoryPanel::moveFromDestPos() {
    // The target is now the original position, with the direction test mirrored by the last
    // argument.
    if (Arrived(mOrigPosX, mOrigPosY, true)) {
        if (mTtthMove) mTtthMove->Disable();
        Hide();
        return;
    }
    TGuiComponent::moveFromDestPos();
}
