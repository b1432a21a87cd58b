#include "billboard/TJackpotWinPanel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "billboard/TMoney.h"
#include "common/MyUtilsFormat.h"
#include "common/TDBManager.h"
#include "common/TLangMessages.h"
#include "components/TGlyphLabel.h"
#include "components/TSpriteAnimation.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"

using namespace velk_sdl2;

namespace {

constexpr TLogType kLogWarning = 5;
constexpr int kAmountFromFrame = 26;  // the amount appears from this intro frame on
constexpr int kFadeInStep = 10;
constexpr int kFadeOutStep = 20;

int ReadInt(TApplication& app, const char* name) {
    return static_cast<int>(app.GetParam(name, 15)->AsInteger(0));
}

}  // namespace

TJackpotWinPanel::TJackpotWinPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                   const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {}

TJackpotWinPanel::~TJackpotWinPanel() = default;

int TJackpotWinPanel::load() {
    TApplication* app = pApp.load();
    if (app) {
        pLangMessages = dynamic_cast<TLangMessages*>(app->GetModuleByName("LangMessages1"));
        pDBMngr = dynamic_cast<TDBManager*>(app->GetModuleByName("DBManager1"));
    }
    if (!pDBMngr) {
        std::printf("Cannot get pDBMngr\n");
        return -1;
    }
    CreditCurrency = ReadInt(*app, "BILL_CREDIT_TO_CURRENCY");
    CurrencyCredit = ReadInt(*app, "BILL_CURRENCY_TO_CREDIT");
    ShowCurrencySign = ReadInt(*app, "J_DISPLAY_SHOW_CURRENCY_SIGN");
    CurrencyString = app->GetParam("BILL_CURRENCY", 15)->AsString();

    SDL_Renderer* renderer = GetRenderer();
    const std::string dir = MyUtils::ImageDir() + "BILLBOARD/Jackpot/WinAnimation/";
    mpIntroSpriteBG = std::make_unique<TSpriteAnimation>(renderer, getX(), getY(), getWidth(), getHeight(),
                                                         dir + "Intro4", TSpriteAnimation::ONCE, "mpIntroSpriteBG");
    mpLoopSpriteBG = std::make_unique<TSpriteAnimation>(renderer, getX(), getY(), getWidth(), getHeight(),
                                                        dir + "Loop4", TSpriteAnimation::LOOP, "mpLoopSpriteBG");
    // The amount's font lies in the edition's own folder, not under BILLBOARD.
    mpWinValue = std::make_unique<TGlyphLabel>(renderer, 275, 485, 1355, 277, "",
                                               MyUtils::ImageDir() + "/Fonts/HelveticaBlack200px_JackpotGold",
                                               "mpWinValue");
    mpWinValue->SetAlignment(CENTER_CENTER);
    mpWinValue->setAlpha(0);
    mpWinValue->SetResizeOnlyDown(true);
    return 0;
}

bool TJackpotWinPanel::ReadLevels(TLevelStatus& level1, TLevelStatus& level2) {
    if (!pDBMngr) return false;
    using Levels = std::pair<TLevelStatus, TLevelStatus>;
    const std::optional<Levels> levels = pDBMngr->ExecuteSync<std::optional<Levels>>(
        [](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) -> std::optional<Levels> {
            Levels read;
            for (auto [name, level] : {std::pair{"LEVEL1", &read.first}, std::pair{"LEVEL2", &read.second}}) {
                long in = 0, out = 0, win = 0, timeout = 0;
                std::string caption;
                // A level without a row has no status, which is not "WIN".
                level->read = srv->jGetStatus(name, level->PotValueCents, level->JackpotStatus, in, out, win, timeout,
                                              caption) == 0;
            }
            return read;
        },
        std::nullopt, TDBManager::kDisplayWaitMs);
    if (!levels) return false;
    level1 = levels->first;
    level2 = levels->second;
    return true;
}

std::string TJackpotWinPanel::AmountText(const TLevelStatus& level1, const TLevelStatus& level2,
                                         std::string* problem) {
    auto fail = [problem](const char* why) {
        if (problem) *problem = why;
        return std::string();
    };
    const bool win1 = level1.JackpotStatus == "WIN", win2 = level2.JackpotStatus == "WIN";
    if (win1 && win2) return fail("both jackpot levels read WIN");
    if (!win1 && !win2) return fail("no jackpot level reads WIN");
    // Without both rates no amount is known; "0" would be a wrong one.
    if (CreditCurrency <= 0 || CurrencyCredit <= 0) return fail("BILL_CREDIT_TO_CURRENCY or BILL_CURRENCY_TO_CREDIT is missing");
    const int64_t won = win1 ? level1.PotValueCents : level2.PotValueCents;
    TMoneySettings settings;
    settings.CreditCurrency = CreditCurrency;
    settings.CurrencyCredit = CurrencyCredit;
    settings.ShowCurrencySign = ShowCurrencySign;
    settings.CurrencyString = CurrencyString;
    return TMoney(settings).WonText(won, pLangMessages ? pLangMessages->GetMessage2(1011, "Credit") : std::string("Credit"));
}

int TJackpotWinPanel::Show() {
    TLevelStatus level1, level2;
    std::string problem;
    std::string text;
    if (ReadLevels(level1, level2))
        text = AmountText(level1, level2, &problem);
    else
        problem = "the jackpot levels could not be read";
    // Rather no amount than a wrong one before the public.
    if (!problem.empty())
        if (TApplication* app = pApp.load())
            app->WriteLog(kLogWarning, 0, "Jackpot win shown without an amount: " + problem);
    if (mpWinValue) mpWinValue->SetText(text);
    _setVisible(true);
    isHiding = false;
    return 0;
}

int TJackpotWinPanel::Hide() {
    isHiding = true;
    return 0;
}

void TJackpotWinPanel::ResetAnimations() {
    _setVisible(false);
    if (mpIntroSpriteBG) mpIntroSpriteBG->ResetAnimation();
    if (mpLoopSpriteBG) mpLoopSpriteBG->ResetAnimation();
    if (mpWinValue) mpWinValue->setAlpha(0);
    isHiding = false;
}

void TJackpotWinPanel::draw() {
    // Its pictures play and fade on every pass while it is shown.
    MarkChanged();
    mLabelDrawn = false;
    if (!mpIntroSpriteBG || !mpLoopSpriteBG || !mpWinValue) return;
    int alpha = mpWinValue->alpha();
    bool drawLabel = false;
    if (!isHiding && !mpIntroSpriteBG->FinishPlaying()) {
        mpIntroSpriteBG->draw();
        if (mpIntroSpriteBG->GetCurrentFrame() >= kAmountFromFrame) {
            alpha = std::min(alpha + kFadeInStep, 255);
            drawLabel = true;
        }
    } else {
        alpha = isHiding ? std::max(alpha - kFadeOutStep, 0) : 255;
        mpLoopSpriteBG->setAlpha(alpha);
        mpLoopSpriteBG->draw();
        drawLabel = true;
    }
    if (drawLabel) {
        mpWinValue->setAlpha(alpha);
        mpWinValue->draw();
        mLabelDrawn = true;
    }
    if (isHiding && mpWinValue->alpha() <= 0) ResetAnimations();
}
