#include "billboard/TRoundStatisticPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <span>

#include "common/MyUtilsFormat.h"
#include "common/Roulette.h"
#include "common/TDBManager.h"
#include "common/TLangMessages.h"
#include "common/TRNGManager.h"
#include "common/TRouletteBaseDBSrv.h"
#include "components/ComponentTasks.h"
#include "components/TGlyphLabel.h"
#include "components/TImageList.h"
#include "components/TSpriteAnimation.h"
#include "components/TStaticLayer.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TahMember.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;

namespace {

constexpr Uint32 kRerenderMs = 5000;
// How far the rim must move before the wheel is drawn turned again: a whole
// pixel, so a slow turn creeps a pixel at a time at half the rotations.
constexpr double kRimMovePx = 1.0;
constexpr int kLabelSize = 182;
// How long a frame waits for the turned copy being made ahead for it before
// making it itself: less than making it takes.
constexpr Uint32 kTurnAheadWaitMs = 20;

// The ten labels: default text, centre on the screen, turn in degrees.
struct LabelPlace {
    const char* name;
    const char* text;
    int cx, cy;
    double angle;
};
constexpr LabelPlace kLabels[10] = {
    {"pZeroPercent", "Zero %", 93, 510, 269},     {"pRedPercent", "Red %", 156, 289, 300},
    {"pBlackPercent", "Black %", 383, 121, 340},  {"pEvenPercent", "Even %", 680, 147, 24},
    {"pOddPercent", "Odd %", 885, 389, 72},       {"pLowPercent", "Low %", 865, 687, 115},
    {"pHighPercent", "High %", 640, 892, 159},    {"p1st12Percent", "1st12 %", 392, 903, 197},
    {"p2nd12Percent", "2nd12 %", 237, 823, 220},  {"p3rd12Percent", "3rd12 %", 129, 682, 244},
};

// Per-number corrections of a pillar's turn, added up, so the pillar sits on
// its pocket of the ring picture.
struct ShiftFix {
    double delta;
    std::initializer_list<int> numbers;
};

double PillarShift(int number, bool isDoubleZero) {
    static const ShiftFix kSingle[] = {
        {+0.5, {0}}, {+0.3, {26}}, {+0.5, {23, 21, 35, 3, 15, 19, 32, 4}}, {-0.5, {8, 23, 10, 24, 33}},
        {-0.2, {30, 1}},
    };
    static const ShiftFix kDouble[] = {
        {+0.2, {0}},      {-0.2, {15, 4, 23}},          {-0.3, {3, 16, 33}},
        {-0.4, {24}},     {-0.5, {36, 6, 21}},          {-0.6, {13, 1, 31, 18}},
        {-0.67, {8, 19}}, {-0.75, {37, 27, 10, 25, 29, 12}}, {+0.1, {2}},
        {+0.2, {28, 9, 26, 30, 11, 7, 20, 32, 17}},
    };
    double shift = isDoubleZero ? 4.9 : 7.0;
    for (const ShiftFix& fix : isDoubleZero ? std::span<const ShiftFix>(kDouble) : std::span<const ShiftFix>(kSingle))
        for (int n : fix.numbers)
            if (n == number) shift += fix.delta;
    return shift;
}

// The pixels of a texture, rows packed, in its own format; null when they
// cannot be read.
std::shared_ptr<const std::vector<Uint32>> ReadPixels(SDL_Renderer* renderer, SDL_Texture* texture) {
    Uint32 format = 0;
    int w = 0, h = 0;
    if (SDL_QueryTexture(texture, &format, nullptr, &w, &h) != 0 || SDL_BITSPERPIXEL(format) != 32) return nullptr;
    auto pixels = std::make_shared<std::vector<Uint32>>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    TTextureTarget target(renderer, texture);
    if (SDL_RenderReadPixels(renderer, nullptr, format, pixels->data(), w * 4) != 0) return nullptr;
    return pixels;
}

// count / total in hundredths of a percent; 0 without results.
int Share(int count, int total) {
    return total > 0 ? static_cast<int>(std::lround(static_cast<double>(count) / total * 10000.0)) : 0;
}

std::string PercentText(int hundredths) {
    return MyUtils::currency2string(hundredths / 100.0, 2) + "%";
}

}  // namespace

TRoundStatisticPanel::TRoundStatisticPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                           const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {
    // The artwork's first pillar stands at the tenth pocket from the zero.
    constexpr int kFirstPocket = 10;
    for (int pos = 0; pos < 37; ++pos) {
        mPosToNumbers[pos] = roulette::kSingleZeroOrder[(pos + kFirstPocket) % 37];
        mNumberToPos[mPosToNumbers[pos]] = pos;
    }
    for (int pos = 0; pos < 38; ++pos) {
        mPosToNumbers00[pos] = roulette::kDoubleZeroOrder[(pos + kFirstPocket) % 38];
        mNumberToPos00[mPosToNumbers00[pos]] = pos;
    }
    if (TApplication* app = pApp.load()) {
        pLangMessages = dynamic_cast<TLangMessages*>(app->GetModuleByName("LangMessages1"));
        mIsDoubleZero = static_cast<int>(app->GetParam("IS_DOUBLE_ZERO", 15)->AsInteger(0));
    }
}

TRoundStatisticPanel::~TRoundStatisticPanel() {
    RemoveTasks();
    if (pOuterCircleTexture) SDL_DestroyTexture(pOuterCircleTexture);
    if (mRotatingTexture) SDL_DestroyTexture(mRotatingTexture);
    if (mPillarsBack) SDL_DestroyTexture(mPillarsBack);
    if (mCache) SDL_DestroyTexture(mCache);
    // Image lists never own their pictures; these two loaded their own.
    for (TImageList* list : {pInnerCircle.get(), pCenterNumber})
        if (list)
            for (SDL_Texture* texture : *list->getImages())
                if (texture) SDL_DestroyTexture(texture);
}

void TRoundStatisticPanel::RemoveTasks() {
    components::RemoveOwnTimedTasks(this);
    if (TApplication* app = pApp.load()) app->UnregisterAllActionHandlersByRelatedObject(this, true);
    mRotationTask = nullptr;
}

int TRoundStatisticPanel::NumberToPos(int number) const {
    if (mIsDoubleZero) return number >= 0 && number < 38 ? mNumberToPos00[number] : -1;
    return number >= 0 && number < 37 ? mNumberToPos[number] : -1;
}

int TRoundStatisticPanel::PosToNumber(int place) const {
    if (mIsDoubleZero) return place >= 0 && place < 38 ? mPosToNumbers00[place] : -1;
    return place >= 0 && place < 37 ? mPosToNumbers[place] : -1;
}

int TRoundStatisticPanel::load() {
    TApplication* app = pApp.load();
    pDBMngr = app ? dynamic_cast<TDBManager*>(app->GetModuleByName("DBManager1")) : nullptr;
    if (!pDBMngr) {
        std::printf("Cannot get pDBMngr\n");
        return -1;
    }
    const std::string base = MyUtils::ImageDir() + "BILLBOARD/";
    const int langId = pLangMessages && pLangMessages->CurrentLanguageID > 0 ? pLangMessages->CurrentLanguageID : 11;
    const std::string texts = base + "TextImages/" + std::to_string(langId) + "/Statistics/";
    const std::string wheel = mIsDoubleZero ? "00_" : "";
    SDL_Renderer* renderer = GetRenderer();

    pOuterCircleTexture = MyUtils::LoadTexture(renderer, texts + wheel + "StatisticsOuter.png");
    BuildLabels(base);
    BuildPillars(base);

    pInnerCircle = std::make_unique<TImageList>(renderer, 0, 0, getWidth(), getHeight(), "pInnerCircle");
    pInnerCircle->LoadImage(texts + wheel + "StatisticsInner.png");
    pInnerCircle->DisplayImage(0, 0);
    pCenterNumber = new TImageList(renderer, 0, 0, getWidth(), getHeight(), "pCenterNumber");
    AddComponent(pCenterNumber);
    pCenterNumber->LoadImage(texts + "StatisticsCenter.png");
    pCenterNumber->DisplayImage(0, 0);

    if (renderer) {
        mRotatingTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, getWidth(),
                                             getHeight());
        mPillarsBack = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, getWidth(),
                                         getHeight());
        // Blended as when shown: until the first pillars picture is whole the
        // empty one lets the ring show, where a copy without blending would
        // blank the wheel's square.
        for (SDL_Texture* texture : {mRotatingTexture, mPillarsBack})
            if (texture) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    }

    mRotationTask = app->AddTimedTask(
        new TtthMember<TRoundStatisticPanel, int>(this, &TRoundStatisticPanel::UpdateRotation, 20,
                                                  TTimedTaskHandler::ENDLESS, "TRoundStatisticPanel::UpdateRotation, 20"),
        TASK_NORMAL);
    UpdateData();
    app->AddActionListener(
        "PowerUP",
        new TahMember<TRoundStatisticPanel, void>(this, &TRoundStatisticPanel::UpdateData,
                                                  TActionHandler::ahtExecuteEndless),
        ACTION_NORMAL);
    return 0;
}

void TRoundStatisticPanel::BuildLabels(const std::string& base) {
    TGlyphLabel** const fields[10] = {&pZeroPercent, &pRedPercent,  &pBlackPercent, &pEvenPercent,  &pOddPercent,
                                      &pLowPercent,  &pHighPercent, &p1st12Percent, &p2nd12Percent, &p3rd12Percent};
    const std::string font = base + "Fonts/HelveticaBold34px_StatisticsOuter";
    const int X = getX(), Y = getY();
    for (int i = 0; i < 10; ++i) {
        const LabelPlace& place = kLabels[i];
        auto* label = new TGlyphLabel(GetRenderer(), place.cx - kLabelSize / 2 - X, place.cy - kLabelSize / 2 - Y,
                                      kLabelSize, kLabelSize, place.text, font, place.name);
        AddComponent(label);
        label->SetAlignment(CENTER_CENTER);
        label->SetRotation(place.angle);
        *fields[i] = label;
    }
}

void TRoundStatisticPanel::BuildPillars(const std::string& base) {
    const int last = mIsDoubleZero ? 37 : 36;
    const double step = mIsDoubleZero ? 9.473 : 9.738;
    const std::string atlas = base + "/Statistics/" + (mIsDoubleZero ? "00_Pillar" : "Pillar");
    for (int n = 0; n <= last; ++n) {
        auto pillar = std::make_unique<TSpriteAnimation>(GetRenderer(), 0, mIsDoubleZero ? -1 : 0, getWidth(),
                                                         getHeight(), n == 0 ? atlas : std::string(),
                                                         TSpriteAnimation::NONE,
                                                         "pNumbersAnimation[" + std::to_string(n) + "]");
        // Every pillar shows number 0's frames; its SetFrame below waits for
        // its atlas, so they are complete before the others take them.
        if (n > 0) pillar->CopyData(pNumbersAnimation[0].get());
        pillar->SetFrame(100.0f, true);
        pillar->setAngle(NumberToPos(n) * step + PillarShift(n, mIsDoubleZero != 0));
        pNumbersAnimation[n] = std::move(pillar);
    }
}

TRoundStatisticPanel::TShares TRoundStatisticPanel::ComputeShares(const TStatistics& stats, bool isDoubleZero) {
    TShares s;
    auto hundredths = [](double percent) { return static_cast<int>(std::lround(percent * 100.0)); };
    s.red = hundredths(stats.red);
    s.black = hundredths(stats.black);
    s.green = hundredths(stats.green);
    s.odd = hundredths(stats.odd);
    s.even = hundredths(stats.even);
    s.zero = hundredths(stats.zero);
    // Rounding may leave the groups a hundredth off 100 %; one share of each absorbs it.
    s.red += 10000 - (s.red + s.black + s.green);
    s.odd += 10000 - (s.odd + s.even + s.zero);

    const int last = isDoubleZero ? 37 : 36;
    int low = 0, high = 0, dozen[3] = {0, 0, 0};
    std::array<int, 38> counts{};
    for (int n : stats.WinNumbers) {
        // Zero and "00" are in no half and no dozen.
        if (roulette::Half(n) == 0) ++low;
        if (roulette::Half(n) == 1) ++high;
        if (roulette::Dozen(n) >= 0) ++dozen[roulette::Dozen(n)];
        if (n >= 0 && n <= last) ++counts[n];
    }
    const int total = static_cast<int>(stats.WinNumbers.size());
    s.low = Share(low, total);
    s.high = Share(high, total);
    s.dozen1 = Share(dozen[0], total);
    s.dozen2 = Share(dozen[1], total);
    s.dozen3 = Share(dozen[2], total);
    if (total > 0) {
        // The zeros' share and any rounding show in the low half and the 2nd dozen.
        s.low += 10000 - (s.low + s.high);
        s.dozen2 += 10000 - (s.dozen1 + s.dozen2 + s.dozen3);
    }

    const int most = *std::max_element(counts.begin(), counts.end());
    const int least = *std::min_element(counts.begin(), counts.begin() + last + 1);
    // All equal (no results included): every pillar at frame 0, no division.
    if (most > least)
        for (int n = 0; n <= last; ++n)
            s.frames[n] = static_cast<int>(static_cast<double>(counts[n] - least) / (most - least) * 100.0);
    return s;
}

void TRoundStatisticPanel::UpdateData() {
    RNGData* current = TRNGManager::GetCurrent();
    // No wheel followed, or only the placeholder: nothing to ask about.
    if (!pDBMngr || !current || current->Instance.ID.empty() || current->Instance.Type == "VOID") return;
    const std::string wheelID = current->Instance.ID;

    struct Read {
        TStatistics stats;
        std::vector<int> GameIDs;
    };
    const std::optional<Read> read = pDBMngr->ExecuteRead<TRouletteBaseDBSrv, std::optional<Read>>(
        [wheelID](TRouletteBaseDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) -> std::optional<Read> {
            Read r;
            TStatistics& s = r.stats;
            if (srv->GetWinNumberStatistics(kResultCount, s.red, s.black, s.green, s.odd, s.even, s.zero, wheelID) != 0)
                return std::nullopt;
            if (srv->LoadWinNums(kResultCount, wheelID, s.WinNumbers, r.GameIDs) != 0) return std::nullopt;
            return r;
        },
        std::nullopt, TDBManager::kDisplayWaitMs);
    // A failed or late read keeps what is shown.
    if (read) ShowStatistics(read->stats, read->GameIDs);
}

void TRoundStatisticPanel::ShowStatistics(const TStatistics& stats, const std::vector<int>& gameIDs) {
    mWinNumbers = stats.WinNumbers;
    mGameIDs = gameIDs;
    {
        // The labels and pillars show only inside the wheel's square,
        // marked below: their own marks would take the whole screen.
        TQuietChanges quiet;
        ApplyShares(ComputeShares(stats, mIsDoubleZero != 0));
    }
    mStartUpdateTime = std::max<Uint64>(GetClock().GetTicks(), 1);  // 0 means "never refreshed"
    mPillarsMoving = true;
    // A picture half made (or being turned) shows some pillars at their old
    // heights: made anew.
    mNextPillar = -1;
    mSwapPasses = -1;
    mBackPixels.reset();
    MarkTurnedChanged();
}

void TRoundStatisticPanel::ApplyShares(const TShares& s) {
    const std::pair<TGlyphLabel*, int> labels[] = {
        {pZeroPercent, s.zero}, {pBlackPercent, s.black}, {pRedPercent, s.red},       {pEvenPercent, s.even},
        {pOddPercent, s.odd},   {pLowPercent, s.low},     {pHighPercent, s.high},     {p1st12Percent, s.dozen1},
        {p2nd12Percent, s.dozen2}, {p3rd12Percent, s.dozen3},
    };
    for (const auto& [label, value] : labels)
        if (label) label->SetText(PercentText(value));
    pNumberCountDown = s.frames;
    for (std::size_t n = 0; n < pNumbersAnimation.size(); ++n)
        if (pNumbersAnimation[n]) pNumbersAnimation[n]->SetFrame(s.frames[n], true);
}

int TRoundStatisticPanel::RimStepsPerPixel(int width, int height) {
    // The rim is the circle inscribed in the rectangle; a step turns it by
    // radius x step in radians.
    const double radius = std::min(width, height) / 2.0;
    const double rimPerStep = radius * (360.0 / kStepsPerTurn) * (std::numbers::pi / 180.0);
    return rimPerStep > 0 ? std::max(1, static_cast<int>(std::ceil(kRimMovePx / rimPerStep - 1e-9))) : 1;
}

int TRoundStatisticPanel::UpdateRotation() {
    // Whole steps, so a full turn ends exactly at 0 rather than drifting.
    mRotationStep = (mRotationStep + 1) % kStepsPerTurn;
    mAngle = mRotationStep * (360.0 / kStepsPerTurn);
    // A new turned picture only once the rim has moved a whole pixel: most
    // steps move it by a fraction of one, and each picture costs a rotation of
    // the whole wheel where the renderer rotates in software.
    const int moved = (mRotationStep - mDrawnStep + kStepsPerTurn) % kStepsPerTurn;
    if (moved < RimStepsPerPixel(mDestRect.w, mDestRect.h)) return 0;
    mDrawnStep = mRotationStep;
    mCacheStale = true;
    MarkTurnedChanged();
    return 0;
}

void TRoundStatisticPanel::MarkTurnedChanged() {
    MarkAreaChanged(TurnedRect());
}

SDL_Rect TRoundStatisticPanel::TurnedRect() const {
    // The turned picture stays inside the circle around the rectangle's
    // centre through its corners: only that square changes.
    const int side = static_cast<int>(std::ceil(std::hypot(mDestRect.w, mDestRect.h)));
    return {mDestRect.x + mDestRect.w / 2 - side / 2, mDestRect.y + mDestRect.h / 2 - side / 2, side, side};
}

void TRoundStatisticPanel::drawLogic() {
    DrawPillarsStep();
    TGuiComponent::drawLogic();
}

void TRoundStatisticPanel::DrawPillarsStep() {
    if (!mVisible || !mRotatingTexture || !mPillarsBack) return;
    if (mSwapPasses >= 0) return FinishPillarsAhead();
    if (mNextPillar < 0) {
        Uint64 since = mStartUpdateTime;  // IsTime takes it by reference
        // The pillars move only for a while after a refresh, and are drawn
        // again only while one of them still steps; otherwise the turning
        // texture keeps its picture.
        if (!mPillarsMoving || since == 0) return;
        // A picture takes several passes and may wait for the worker before
        // it shows, so the one begun last in the window can show pillars
        // from well before it closed: one more follows it then, or they
        // would stand short of their heights until the next refresh.
        const bool inWindow = !MyUtils::IsTime(since, kRerenderMs, false);
        if (!inWindow && !mLastBegunInWindow) return;
        mLastBegunInWindow = inWindow;
        mNextPillar = 0;
        mBackMoving = false;
    }
    SDL_Renderer* renderer = GetRenderer();
    {
        TTextureTarget target(renderer, mPillarsBack);
        if (mNextPillar == 0) {
            SDL_SetTextureBlendMode(mPillarsBack, SDL_BLENDMODE_NONE);
            SDL_RenderClear(renderer);
        }
        const int count = static_cast<int>(pNumbersAnimation.size());
        const int end = std::min(count, mNextPillar + std::max(1, mPillarsPerPass));
        // Drawn into the hidden picture: the square is marked when it is shown.
        TQuietChanges quiet;
        for (; mNextPillar < end; ++mNextPillar)
            if (auto& pillar = pNumbersAnimation[static_cast<std::size_t>(mNextPillar)]) {
                pillar->draw();
                mBackMoving = mBackMoving || !pillar->AtRest();
            }
        if (mNextPillar < count) return;
        if (pInnerCircle) pInnerCircle->draw();
    }
    mBackVersion = ++mPicturesMade;
    // The picture is whole: shown from now on, or once the worker turned it.
    if (!TurnPillarsAhead(renderer)) ShowPillarsPicture();
}

void TRoundStatisticPanel::ShowPillarsPicture() {
    std::swap(mRotatingTexture, mPillarsBack);
    SDL_SetTextureBlendMode(mRotatingTexture, SDL_BLENDMODE_BLEND);
    mPictureVersion = mBackVersion;
    if (mBackPixels) {
        mPicturePixels = std::move(mBackPixels);
        mPicturePixelsVersion = mPictureVersion;
    }
    mBackPixels.reset();
    mSwapPasses = -1;
    mNextPillar = -1;
    mPillarsMoving = mBackMoving;
    mCacheStale = true;
    MarkTurnedChanged();
}

bool TRoundStatisticPanel::TurnPillarsAhead(SDL_Renderer* renderer) {
    if (!mTurnAhead || !mBasePixels) return false;
    mBackPixels = ReadPixels(renderer, mPillarsBack);
    SDL_SetTextureBlendMode(mPillarsBack, SDL_BLENDMODE_BLEND);  // as it is shown
    if (!mBackPixels || !SubmitTurn(mDrawnStep, mBackVersion, mPillarsBack, mBackPixels)) {
        mBackPixels.reset();
        return false;
    }
    mSwapPasses = 0;
    AskTurns();
    return true;
}

void TRoundStatisticPanel::FinishPillarsAhead() {
    const TTurnAhead::TKey key{mDrawnStep, mBackVersion, mBaseVersion};
    ++mSwapPasses;
    std::vector<Uint32> turned = mTurnAhead ? mTurnAhead->Take(key, 0) : std::vector<Uint32>{};
    if (turned.empty()) {
        if (mSwapPasses >= kSwapPasses || !mTurnAhead) return ShowPillarsPicture();  // turned while drawn
        // The wheel may have turned on meanwhile: the picture at its step.
        if (!mTurnAhead->Pending(key) && !SubmitTurn(mDrawnStep, mBackVersion, mPillarsBack, mBackPixels))
            return ShowPillarsPicture();
        AskTurns();
        return;
    }
    ShowPillarsPicture();
    mTurned = std::move(turned);
    mTurnedKey = key;
    ++mTurnedAhead;
}

void TRoundStatisticPanel::draw() {
    if (!mVisible) return;
    if (mpParent) {
        mDestRect.x = mOrigPosX + mpParent->getX();
        mDestRect.y = mOrigPosY + mpParent->getY();
    }
    SDL_Renderer* renderer = GetRenderer();
    // A frame that draws only a rectangle away from the wheel needs none of
    // it: turning the wheel is the dearest copy of the screen.
    SDL_Rect clip{0, 0, 0, 0};
    const SDL_Rect bounds = TurnedRect();
    if (SDL_RenderIsClipEnabled(renderer)) {
        SDL_RenderGetClipRect(renderer, &clip);
        if (!SDL_HasIntersection(&clip, &bounds)) return;
    }
    if (DrawFromCache(renderer)) return;
    DrawWheel(renderer);
}

void TRoundStatisticPanel::DrawWheel(SDL_Renderer* renderer) {
    DrawTurned(renderer);
    DrawChildren();
}

void TRoundStatisticPanel::DrawTurned(SDL_Renderer* renderer) {
    if (pOuterCircleTexture) SDL_RenderCopy(renderer, pOuterCircleTexture, nullptr, &mDestRect);
    if (mRotatingTexture)
        SDL_RenderCopyEx(renderer, mRotatingTexture, nullptr, &mDestRect, DrawnAngle(), nullptr, SDL_FLIP_NONE);
}

void TRoundStatisticPanel::DrawChildren() {
    // The children place themselves from mDestRect, which a cached picture
    // moves to its own origin.
    for (const auto& child : GuiComponentList)
        if (child->isVisible()) DrawScaled(*child, mAlpha);
}

void TRoundStatisticPanel::SetUnderlay(TStaticLayer* underlay) {
    mpUnderlay = underlay;
    mCacheStale = true;
    MarkChanged();
}

bool TRoundStatisticPanel::DrawFromCache(SDL_Renderer* renderer) {
    if (!mpUnderlay || !mpUnderlay->isVisible() || !mpUnderlay->Picture() || mAlpha < 255) return false;
    // The wheel's square on the layer: the layer's pixels under it, then the
    // wheel, make one opaque picture.
    const SDL_Rect layer = mpUnderlay->getDestRect();
    const SDL_Rect square = TurnedRect();
    SDL_Rect area{0, 0, 0, 0};
    if (!SDL_IntersectRect(&layer, &square, &area)) return false;
    const bool stale = mCacheStale || HasChanged() || !SDL_RectEquals(&area, &mCacheRect) ||
                       mUnderlayCompositions != mpUnderlay->Compositions();
    if (stale) {
        if (!TStaticLayer::FitTarget(renderer, mCache, area.w, area.h)) return false;
        ClearChanged();
        mCacheStale = false;
        // The layer and ring under the wheel are what a copy made ahead
        // turns the wheel over: a new one makes those copies stale.
        if (!SDL_RectEquals(&area, &mCacheRect) || mUnderlayCompositions != mpUnderlay->Compositions()) {
            mBasePixels.reset();
            ++mBaseVersion;
        }
        mCacheRect = area;
        mUnderlayCompositions = mpUnderlay->Compositions();
        // The wheel turned over the base: kept from the last picture of this
        // state, or made ahead by the worker, or else turned here.
        const TTurnAhead::TKey shown = ShownKey();
        if (mTurnedKey != shown && mTurnAhead && mBasePixels) {
            std::vector<Uint32> ahead = mTurnAhead->Take(shown, kTurnAheadWaitMs);
            if (!ahead.empty()) {
                mTurned = std::move(ahead);
                mTurnedKey = shown;
                ++mTurnedAhead;
            }
        }
        const bool kept = mTurnedKey == shown && !mTurned.empty() &&
                          SDL_UpdateTexture(mCache, nullptr, mTurned.data(), area.w * 4) == 0;
        const SDL_Rect home = mDestRect;
        mDestRect.x -= area.x;
        mDestRect.y -= area.y;
        {
            TTextureTarget target(renderer, mCache);
            if (!kept) {
                SDL_Texture* under = mpUnderlay->Picture();
                const SDL_Rect from{area.x - layer.x, area.y - layer.y, area.w, area.h};
                SDL_SetTextureBlendMode(under, SDL_BLENDMODE_NONE);
                SDL_RenderCopy(renderer, under, &from, nullptr);
                const bool ahead = TTurnAhead::Suits(renderer);
                if (!mBasePixels && ahead) {
                    if (pOuterCircleTexture) SDL_RenderCopy(renderer, pOuterCircleTexture, nullptr, &mDestRect);
                    mBasePixels = ReadPixels(renderer, mCache);
                    if (mRotatingTexture)
                        SDL_RenderCopyEx(renderer, mRotatingTexture, nullptr, &mDestRect, DrawnAngle(), nullptr,
                                         SDL_FLIP_NONE);
                } else {
                    DrawTurned(renderer);
                }
                if (ahead && mBasePixels) {
                    if (auto turned = ReadPixels(renderer, mCache)) {
                        mTurned = *turned;
                        mTurnedKey = shown;
                    }
                }
            }
            DrawChildren();
        }
        mDestRect = home;
        TurnNextAhead(renderer);
        ++mCompositions;
    }
    SDL_SetTextureBlendMode(mCache, SDL_BLENDMODE_NONE);
    SDL_RenderCopy(renderer, mCache, nullptr, &mCacheRect);
    return true;
}

void TRoundStatisticPanel::TurnNextAhead(SDL_Renderer* renderer) {
    if (!mBasePixels || !mRotatingTexture || !mCache || !TTurnAhead::Suits(renderer)) return;
    Uint32 baseFormat = 0, pictureFormat = 0;
    int baseW = 0, baseH = 0, pictureW = 0, pictureH = 0;
    SDL_QueryTexture(mCache, &baseFormat, nullptr, &baseW, &baseH);
    SDL_QueryTexture(mRotatingTexture, &pictureFormat, nullptr, &pictureW, &pictureH);
    if (!mTurnAhead || !mTurnAhead->Fits(baseW, baseH, baseFormat, pictureW, pictureH, pictureFormat))
        mTurnAhead = std::make_unique<TTurnAhead>(baseW, baseH, baseFormat, pictureW, pictureH, pictureFormat);
    if (!mTurnAhead->Ready()) return;
    if (mPicturePixelsVersion != mPictureVersion || !mPicturePixels) {
        mPicturePixels = ReadPixels(renderer, mRotatingTexture);
        mPicturePixelsVersion = mPictureVersion;
    }
    AskTurns();
}

void TRoundStatisticPanel::AskTurns() {
    if (!mTurnAhead) return;
    const int next = (mDrawnStep + RimStepsPerPixel(mDestRect.w, mDestRect.h)) % kStepsPerTurn;
    const int shown = mPictureVersion, back = mBackVersion, base = mBaseVersion, step = mDrawnStep;
    mTurnAhead->Keep([&](const TTurnAhead::TKey& key) {
        return key.base == base && (key.step == step || key.step == next) &&
               (key.picture == shown || (mSwapPasses >= 0 && key.picture == back));
    });
    // A pillars picture waiting to be shown first, at this step and the next.
    if (mSwapPasses >= 0 && mBackPixels) {
        SubmitTurn(step, back, mPillarsBack, mBackPixels);
        SubmitTurn(next, back, mPillarsBack, mBackPixels);
    }
    // Pixels read from an older picture would be turned under this one's version.
    if (mPicturePixelsVersion == shown) SubmitTurn(next, shown, mRotatingTexture, mPicturePixels);
}

bool TRoundStatisticPanel::SubmitTurn(int step, int version, SDL_Texture* texture,
                                      const std::shared_ptr<const std::vector<Uint32>>& picture) {
    if (!mTurnAhead || !mTurnAhead->Ready() || !mBasePixels || !picture) return false;
    TTurnAhead::TJob job;
    job.key = {step, version, mBaseVersion};
    job.base = mBasePixels;
    job.picture = picture;
    SDL_GetTextureBlendMode(texture, &job.blend);
    SDL_GetTextureScaleMode(texture, &job.scale);
    SDL_GetTextureColorMod(texture, &job.mod.r, &job.mod.g, &job.mod.b);
    SDL_GetTextureAlphaMod(texture, &job.mod.a);
    // Where the wheel lands in the kept picture.
    job.dest = {mDestRect.x - mCacheRect.x, mDestRect.y - mCacheRect.y, mDestRect.w, mDestRect.h};
    job.angle = step * (360.0 / kStepsPerTurn);  // as DrawnAngle gives it then
    mTurnAhead->Submit(std::move(job));
    return true;
}

bool TRoundStatisticPanel::TEST_TurnAheadSettled() const {
    if (!mTurnAhead) return true;
    const int next = (mDrawnStep + RimStepsPerPixel(mDestRect.w, mDestRect.h)) % kStepsPerTurn;
    return !mTurnAhead->Pending({next, mPictureVersion, mBaseVersion}) &&
           !mTurnAhead->Pending({mDrawnStep, mBackVersion, mBaseVersion});
}

const TSpriteAnimation* TRoundStatisticPanel::TEST_Pillar(int number) const {
    return number >= 0 && number < 38 ? pNumbersAnimation[number].get() : nullptr;
}

const TGlyphLabel* TRoundStatisticPanel::TEST_Label(int index) const {
    const TGlyphLabel* const labels[10] = {pZeroPercent, pRedPercent,  pBlackPercent, pEvenPercent,  pOddPercent,
                                           pLowPercent,  pHighPercent, p1st12Percent, p2nd12Percent, p3rd12Percent};
    return index >= 0 && index < 10 ? labels[index] : nullptr;
}
