/*
 * Plays a full-screen jackpot win: an intro animation once, then a looping one, with the won
 * amount fading in over them. Show starts a run, and takes the amount at once if the levels are
 * already known; otherwise a later ShowAmount call can supply it. draw moves everything forward,
 * one step per pass, so fades are counted in passes rather than in time. Hide only raises a flag:
 * draw then fades the picture out and calls ResetAnimations, which hides the panel and unloads the
 * frames.
 */
#include "billboard/TJackpotWinPanel.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "billboard/TMoney.h"
#include "common/MyUtilsFormat.h"
#include "common/TLangMessages.h"
#include "components/TGlyphLabel.h"
#include "components/TSpriteAnimation.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"

using namespace velk_sdl2;

namespace {

constexpr TLogType kWinLogWarning = 5;
constexpr int kAmountFromFrame = 26;  // the amount appears from this intro frame on
constexpr int kFadeInStep = 10;
constexpr int kFadeOutStep = 20;

int ReadWinSetting(TApplication& app, const char* name) {
    return static_cast<int>(app.GetParam(name, 15)->AsInteger(0));
}

}  // namespace

TJackpotWinPanel::TJackpotWinPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                   const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {}

TJackpotWinPanel::~TJackpotWinPanel() = default;

// Returns -1 without an application, leaving the animations and the label null; the other methods
// test for that.
int TJackpotWinPanel::load() {
    TApplication* app = pApp.load();
    if (!app) return -1;
    pLangMessages = dynamic_cast<TLangMessages*>(app->GetModuleByName("LangMessages1"));
    CreditCurrency = ReadWinSetting(*app, "BILL_CREDIT_TO_CURRENCY");
    CurrencyCredit = ReadWinSetting(*app, "BILL_CURRENCY_TO_CREDIT");
    ShowCurrencySign = ReadWinSetting(*app, "J_DISPLAY_SHOW_CURRENCY_SIGN");
    CurrencyString = app->GetParam("BILL_CURRENCY", 15)->AsString();

    SDL_Renderer* renderer = GetRenderer();
    const std::string dir = MyUtils::ImageDir() + "BILLBOARD/Jackpot/WinAnimation/";
    // Full-screen frames shown only while a win is: cut when shown, given
    // back once hidden.
    mpIntroSpriteBG = std::make_unique<TSpriteAnimation>(renderer, getX(), getY(), getWidth(), getHeight(),
                                                         dir + "Intro4", TSpriteAnimation::ONCE, "mpIntroSpriteBG",
                                                         TSpriteAnimation::WHEN_SHOWN);
    mpLoopSpriteBG = std::make_unique<TSpriteAnimation>(renderer, getX(), getY(), getWidth(), getHeight(),
                                                        dir + "Loop4", TSpriteAnimation::LOOP, "mpLoopSpriteBG",
                                                        TSpriteAnimation::WHEN_SHOWN);
    // The amount's font lies in the edition's own folder, not under BILLBOARD.
    mpWinValue = std::make_unique<TGlyphLabel>(renderer, 275, 485, 1355, 277, "",
                                               MyUtils::ImageDir() + "/Fonts/HelveticaBlack200px_JackpotGold",
                                               "mpWinValue");
    mpWinValue->SetAlignment(CENTER_CENTER);
    // The label's own alpha is the fade counter draw reads back on each pass, so it has to start
    // at 0.
    mpWinValue->setAlpha(0);
    mpWinValue->SetResizeOnlyDown(true);
    return 0;
}

// Gives the text only if exactly one level reads WIN and both rates are positive. Otherwise it
// returns an empty string and puts the reason in problem, which may be null.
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

// Takes the amount once per Show: further calls return at once, so the figure cannot change while
// it is on display. The flag is set before the text is worked out, so a failed attempt counts too
// and leaves the amount blank.
void TJackpotWinPanel::ShowAmount(const TGameFollower::TJackpotLevels& levels) {
    if (mAmountTaken) return;
    mAmountTaken = true;
    // A level the read did not cover has no status, which is not "WIN".
    const TLevelStatus none;
    // Hands out a reference, so the empty status has to be a local that outlives the calls.
    const auto level = [&](std::size_t i) -> const TLevelStatus& { return i < levels.size() ? levels[i] : none; };
    std::string problem;
    const std::string text = AmountText(level(0), level(1), &problem);
    // Rather no amount than a wrong one before the public.
    if (!problem.empty())
        if (TApplication* app = pApp.load())
            app->WriteLog(kWinLogWarning, 0, "Jackpot win shown without an amount: " + problem);
    if (mpWinValue) mpWinValue->SetText(text);
}

int TJackpotWinPanel::Show(const std::optional<TGameFollower::TJackpotLevels>& levels) {
    // Reopens ShowAmount for this win and clears the previous text, so an old amount cannot appear
    // if no levels came along.
    mAmountTaken = false;
    if (mpWinValue) mpWinValue->SetText("");
    if (levels) ShowAmount(*levels);
    // Both cut side by side, so the loop is ready when the intro ends.
    for (TSpriteAnimation* animation : {mpIntroSpriteBG.get(), mpLoopSpriteBG.get()})
        if (animation) animation->Load();
    _setVisible(true);
    isHiding = false;
    return 0;
}

// The panel stays visible until draw has faded it out, so it needs further draw passes to
// disappear.
int TJackpotWinPanel::Hide() {
    isHiding = true;
    return 0;
}

void TJackpotWinPanel::ResetAnimations() {
    _setVisible(false);
    for (TSpriteAnimation* animation : {mpIntroSpriteBG.get(), mpLoopSpriteBG.get()}) {
        if (!animation) continue;
        animation->ResetAnimation();
        animation->Unload();
    }
    if (mpWinValue) mpWinValue->setAlpha(0);
    isHiding = false;
}

void TJackpotWinPanel::draw() {
    // Its pictures play and fade on every pass while it is shown.
    MarkChanged();
    // Cleared before the early return, so it tells whether this very pass drew the label.
    mLabelDrawn = false;
    if (!mpIntroSpriteBG || !mpLoopSpriteBG || !mpWinValue) return;
    int alpha = mpWinValue->alpha();
    bool drawLabel = false;
    if (!isHiding && !mpIntroSpriteBG->FinishPlaying()) {
        mpIntroSpriteBG->draw();
        if (mpIntroSpriteBG->GetCurrentFrame() >= kAmountFromFrame) {
            // From 0 the amount reaches 250 after 25 passes, and the 26th is capped at 255.
            alpha = std::min(alpha + kFadeInStep, 255);
            drawLabel = true;
        }
    } else {
        // Once the intro is over the amount goes straight to 255, even if its fade-in was
        // unfinished. While hiding, 255 drops by 20 a pass to 15, then to 0 on the 13th. Hiding
        // during the intro also comes here, so the loop replaces it at the label's current alpha.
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
    // If hiding starts before the amount has appeared, alpha is already 0 and the panel closes on
    // that first pass.
    if (isHiding && mpWinValue->alpha() <= 0) ResetAnimations();
}
