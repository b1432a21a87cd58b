/*
 * Shows a roulette table's state on a 1280x720 screen: past results, hot and cold numbers, shares,
 * a video of the wheel and the jackpot. load builds the children first and only then registers the
 * timed task, because each tick writes to those children without checking most of them.
 * UpdateGraphics asks mFollower once per tick what has changed and hands that one answer to the
 * helpers, which update the lists, the labels and the video. The picture comes from the wheel's
 * own source or from a local roll, and mLocalVideoLoaded tells which of the two is in use.
 */
#include "billboard/TBillboardPanelTOLVEX.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "common/MyUtilsFormat.h"
#include "common/Roulette.h"
#include "common/TLangMessages.h"
#include "components/TControlCyphers2.h"
#include "components/TImageList.h"
#include "components/TVideoControl2.h"
#include "components/Tlabel.h"
#include "velk-sdl2/MyUtilsFile.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/MyUtilsUTF8.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TahMember.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;

namespace {

constexpr TLogType kTOLVEXLogInfo = 513;
constexpr TLogType kLogError = 516;
// Six rows of five on the screen. ShowHistory, LoadNumberLists and the read in load all count with
// it, so pilHistoryNumber must have room for this many lists.
constexpr int kHistoryLength = 30;
// Goes into the follower's options and into load's own read, so the numbers at start-up and those
// after a result rest on the same count.
constexpr int kTOLVEXHotColdCount = 200;
constexpr int kStatisticsCount = 201;
// How long the roll stays held on the winning pocket in the mode with pictures; HeldRoll keeps the
// number's picture up for as long as the hold lasts.
constexpr Uint32 kPauseLengthMs = 5000;

// Where the children stand on the 1280x720 screen. A row of children gives
// its first one's place and the step to the next.
struct TTOLVEXPlaces {
    SDL_Rect Screen;
    SDL_Rect StatsCaption;
    SDL_Rect StatCaption, StatValue;  // at each row's y
    int StatRowY[6];                  // red, green, black, odd, zero, even
    SDL_Rect StreamVideo;
    SDL_Rect RollClip;     // the roll and the result clips, local video mode with clips
    SDL_Rect RollPicture;  // the roll and the result pictures, local video mode with pictures
    SDL_Rect HotFirst;
    int HotStep;
    SDL_Rect ColdFirst;
    // Negative, because the cold row is laid out from the right: its lists stand at x 981, 923,
    // 865, 807 and 749, while the hot row runs from 242 up to 474.
    int ColdStep;
    SDL_Rect LastWinCaption;
    SDL_Rect HistoryFirst;
    int HistoryStep, HistoryPerRow;
    SDL_Rect LuckyNumber;  // its frame and its number
    SDL_Rect CurrencyBefore, CurrencyAfter;
    SDL_Rect JackpotDigits;
    SDL_Rect JackpotMinBet;
    SDL_Rect JackpotWonCaption, JackpotWonValue;
    SDL_Rect ErrorMessage;
};
// The designated initialisers have to follow the order in which the struct declares its fields.
// StatCaption and StatValue have y 0, since LoadStatisticsLabels adds the row's own y to them.
constexpr TTOLVEXPlaces kTOLVEX{
    .Screen = {0, 0, 1280, 720},
    .StatsCaption = {1056, 380, 210, 50},
    .StatCaption = {1056, 0, 105, 22},
    .StatValue = {1158, 0, 101, 22},
    .StatRowY = {455, 500, 545, 590, 635, 678},
    .StreamVideo = {243, 395, 792, 325},
    .RollClip = {242, 400, 800, 320},
    .RollPicture = {242, 480, 800, 205},
    .HotFirst = {242, 395, 55, 55},
    .HotStep = 58,
    .ColdFirst = {981, 395, 55, 55},
    .ColdStep = -58,
    .LastWinCaption = {8, 380, 223, 50},
    .HistoryFirst = {11, 447, 41, 41},
    .HistoryStep = 44,
    .HistoryPerRow = 5,
    .LuckyNumber = {588, 365, 101, 101},
    .CurrencyBefore = {5, 175, 137, 183},
    .CurrencyAfter = {1130, 175, 137, 183},
    .JackpotDigits = {145, 175, 990, 175},
    .JackpotMinBet = {1049, 355, 226, 20},
    .JackpotWonCaption = {240, 200, 800, 145},
    .JackpotWonValue = {240, 400, 800, 145},
    .ErrorMessage = {145, 355, 990, 175},
};
constexpr int kTOLVEXStreamCropTop = 125;  // the camera picture's top rows lie outside the box

const SDL_Color kSilver{189, 190, 192, 255};
const SDL_Color kShadow{64, 64, 64, 255};
const SDL_Color kTOLVEXWhite{255, 255, 255, 255};
const SDL_Color kBrightRed{255, 0, 0, 255};

// Reads the atomic application pointer, which can be null, so callers test the result before use.
TApplication* TOLVEXApp() { return pApp.load(); }

// Without an application the message is dropped.
void Log(TLogType type, const std::string& text) {
    if (TApplication* app = TOLVEXApp()) app->WriteLog(type, text);
}

// A share as text: "48,65%" (the installation's separators).
std::string Percent(double hundredths) { return MyUtils::currency2string(hundredths / 100.0, 2) + "%"; }

// A new result reads the hot and cold numbers and the shares; the gold
// level's win is shown.
TGameFollower::TOptions TOLVEXOptions(bool doubleZero) {
    // load calls this a second time, so the follower works with the value mIsDoubleZero has then
    // and not with the one it had in the constructor.
    return TGameFollower::TOptions::Edition(31, 40, doubleZero, 0, kTOLVEXHotColdCount, kStatisticsCount, 1);
}

}  // namespace

TBillboardPanelTOLVEX::TBillboardPanelTOLVEX(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                             const std::string& ComponentName)
    : TBillboardPanel(pRenderer, x, y, width, height, ComponentName), mFollower(TOLVEXOptions(mIsDoubleZero != 0)) {
    // Filled once for 0 to 36. NewResult indexes this table directly, so it must check the
    // number's range first.
    for (int n = 0; n <= 36; ++n) mNumbersToPos[n] = NumberToPosition(n);
}

// The order matters: the timed task and the action handlers are removed before anything they use,
// then the children, and last the textures and fonts the children draw with.
TBillboardPanelTOLVEX::~TBillboardPanelTOLVEX() {
    if (TApplication* app = TOLVEXApp()) {
        if (mUpdateTask) app->RemoveTimedTask(mUpdateTask, true);
        app->UnregisterAllActionHandlersByRelatedObject(this, true);
    }
    mUpdateTask = nullptr;
    // The children go first: they draw with the pictures and fonts below.
    GuiComponentList.clear();
    pilLuckyNumber = pilStatusMessage = nullptr;
    plErrorMessage = plStatsLabel = plMinBet = plJackpotLabel = plJackpotValue = nullptr;
    plRedStat = plGreenStat = plBlackStat = plOddStat = plZeroStat = plEvenStat = nullptr;
    plRedStatLabel = plGreenStatLabel = plBlackStatLabel = plOddStatLabel = plZeroStatLabel = plEvenStatLabel = nullptr;
    pControlCypher = nullptr;
    pJackpotVideo = pRollVideo = pVideoWinNumber = pLiveVideo = nullptr;
    // Lists of one family share a vector of textures, so the textures are destroyed from here,
    // where each family was entered once, and not list by list.
    for (SDL_Texture* picture : mOwnedPictures)
        if (picture) SDL_DestroyTexture(picture);
    for (auto& font : mFonts)
        if (font.second) TTF_CloseFont(font.second);
}

// ---- Small pure helpers ----

int TBillboardPanelTOLVEX::numToColor(int num) {
    return static_cast<int>(roulette::Colour(num));
}

// Turns a number into its place in the roll video, counted in pockets from the video's start.
// Pocket index 0 gives 2, index 34 gives 36, and index 35 wraps round to 0. A number without a
// pocket gives -1. The lookup is made for the single-zero wheel, hence the 37.
int TBillboardPanelTOLVEX::NumberToPosition(int number) {
    // The roll video starts two pockets before the zero.
    const int pocket = roulette::PocketIndex(number, false);
    return pocket < 0 ? -1 : (pocket + 2) % 37;
}

// Ten pictures of the roll belong to each pocket, and the ball lies in it on the last of them:
// position 0 gives picture 10, position 2 gives 30 and position 36 gives 370. An unknown number
// gives -1.
int TBillboardPanelTOLVEX::PausePicture(int number) {
    const int position = NumberToPosition(number);
    return position < 0 ? -1 : (position + 1) * 10;
}

// The zero has a name of one digit, the others have two: 0 gives "0.mp4", 7 gives "07.mp4" and 36
// gives "36.mp4". Numbers outside 0 to 36, and so also 37 for the double zero, give an empty name.
std::string TBillboardPanelTOLVEX::ClipName(int number) {
    if (number < 0 || number > 36) return {};
    if (number == 0) return "0.mp4";
    char name[16];
    std::snprintf(name, sizeof name, "%02d.mp4", number);
    return name;
}

// Gives 38 paths whose index is the number to show, so that DisplayImage can take a result as it
// is. Index 37 is "00.jpg" on a double-zero wheel and "37.jpg" otherwise.
std::vector<std::string> TBillboardPanelTOLVEX::WinNumberPictures(const std::string& B, bool doubleZero) {
    const std::string folder = B + "status/" + (doubleZero ? "00/" : "0/");
    std::vector<std::string> pictures;
    for (int n = 0; n <= 37; ++n)
        pictures.push_back(folder + (doubleZero && n == 37 ? std::string("00") : std::to_string(n)) + ".jpg");
    return pictures;
}

// Turns percentages into whole hundredths of a percent and makes each group add up to exactly 100
// %.
TBillboardPanelTOLVEX::Shares TBillboardPanelTOLVEX::ToHundredths(Shares p) {
    Shares h{std::round(p.red * 100), std::round(p.black * 100), std::round(p.green * 100),
             std::round(p.odd * 100), std::round(p.even * 100), std::round(p.zero * 100)};
    // Rounding each share alone can miss the total, and red takes up the difference. Red 48.65,
    // black 48.65 and green 2.71 give 4865 + 4865 + 271 = 10001, so red becomes 4864. Odd does the
    // same for the group of odd, even and zero.
    h.red += 10000 - (h.green + (h.red + h.black));
    h.odd += 10000 - (h.even + (h.odd + h.zero));
    return h;
}

// The array is taken by position: red, black, green, odd, even, zero. This differs from the order
// of the rows on the screen, where green comes before black and zero before even.
TBillboardPanelTOLVEX::Shares TBillboardPanelTOLVEX::SharesOf(const std::array<double, 6>& p) {
    return Shares{p[0], p[1], p[2], p[3], p[4], p[5]};
}

// Opens each size once and keeps it until the destructor closes it, so callers must not close the
// font. A failed open is kept as null too: it is reported once and not tried again. B must be set
// before the first call, since the path is built from it.
TTF_Font* TBillboardPanelTOLVEX::Font(int points) {
    auto found = mFonts.find(points);
    if (found != mFonts.end()) return found->second;
    TTF_Font* font = TTF_OpenFont((B + "AppFontBold.otf").c_str(), points);
    if (!font) std::printf("Cannot open font %sAppFontBold.otf: %s\n", B.c_str(), TTF_GetError());
    mFonts[points] = font;
    return font;
}

// The panel's component list holds the new child; the returned pointer is only for using it and
// stops being valid when the destructor clears that list. AddLabel works the same way.
TImageList* TBillboardPanelTOLVEX::AddPictureList(const std::string& name, const SDL_Rect& r) {
    auto* list = new TImageList(GetRenderer(), r.x, r.y, r.w, r.h, name);
    AddComponent(list);
    return list;
}

Tlabel* TBillboardPanelTOLVEX::AddLabel(const std::string& name, const SDL_Rect& r, const std::string& text,
                                        TTF_Font* font, SDL_Color colour) {
    auto* label = new Tlabel(GetRenderer(), r.x, r.y, r.w, r.h, text, font, colour, name);
    AddComponent(label);
    return label;
}

// The cast gives null when the component found under this name is not a Tlabel.
Tlabel* TBillboardPanelTOLVEX::TEST_Label(const std::string& name) const {
    return dynamic_cast<Tlabel*>(FindComponentByName(name));
}

// A hidden local roll waiting behind a working camera counts as Stream, because mLocalVideoLoaded
// is tested before the kind of local roll.
TBillboardPanelTOLVEX::TEST_VideoMode TBillboardPanelTOLVEX::TEST_Mode() const {
    if (!pRollVideo) return TEST_VideoMode::None;
    if (!mLocalVideoLoaded) return TEST_VideoMode::Stream;
    return pVideoWinNumber ? TEST_VideoMode::RollClips : TEST_VideoMode::RollPictures;
}

// ShowHistory puts the last entry of a full history into list 0. The index of its picture is the
// number itself, and -1 means that nothing is shown.
int TBillboardPanelTOLVEX::TEST_NewestShownResult() const {
    return pilHistoryNumber[0] ? pilHistoryNumber[0]->getCurrentImageIndex() : -1;
}

// ---- Building the screen ----

int TBillboardPanelTOLVEX::load() {
    TApplication* app = TOLVEXApp();
    mFollower.SetOptions(TOLVEXOptions(mIsDoubleZero != 0));
    // Leaves before a child is built or the tick is registered, so after -1 the panel has nothing
    // that runs.
    if (!FindDatabaseModule()) {
        std::printf("Cannot get pDBMngr\n");
        return -1;
    }
    B = MyUtils::ImageDir() + "/BILLBOARD/";
    pBackgroundTexture = MyUtils::LoadTexture(GetRenderer(), B + "Billboard.jpg");

    const std::string wheel = mFollower.Wheel().ID;
    if (!wheel.empty()) {
        // The shares are read ahead of the labels because LoadStatisticsLabels ends by showing
        // them. If the read fails, mSharesKnown stays false and the figures stay blank.
        TGameFollower::TReadRequest shares;
        shares.WheelID = wheel;
        shares.SharesCount = kStatisticsCount;
        const TGameFollower::TReading reading = mFollower.Read(shares);
        if (reading.ok) TakeShares(ToHundredths(SharesOf(reading.Shares)));
    }
    // Must come before LoadStatisticsLabels and LoadOverlays, which both pass this font to their
    // labels.
    plFontStat = TTF_OpenFont((B + "AppFontBold.otf").c_str(), 22);
    LoadStatisticsLabels();
    LoadVideo();

    if (!wheel.empty()) {
        TGameFollower::TReadRequest lists;
        lists.WheelID = wheel;
        lists.HotColdCount = kTOLVEXHotColdCount;
        lists.HistoryCount = kHistoryLength;
        // A read that failed or came late leaves the lists empty (nothing
        // shown) until a result's read brings them.
        const TGameFollower::TReading reading = mFollower.Read(lists);
        if (reading.ok) {
            mHotCold = reading.HotCold;
            mWinHistory = reading.WinNums;
            mIDHistory = reading.GameIDs;
        }
        // The standing result is already in the history: not new at the first tick.
        mFollower.RememberNewest(mWinHistory, mIDHistory);
    }
    LoadNumberLists();
    if (JackpotEnable != 0) LoadJackpotArea();
    // Exists only in the mode with pictures. It is raised here, after the number lists and the
    // jackpot area and before LoadOverlays adds the full-screen children.
    if (pilWinNumber) BringComponentToFront(pilWinNumber);
    // LoadOverlays opens the video from this path, so it has to be set first.
    mJackpotVideoPath = B + "JackpotWin.mp4";
    LoadOverlays();

    if (app) {
        // Registered last: from the first tick on, UpdateGraphics uses the lists and labels
        // created above.
        mUpdateTask = app->AddTimedTask(
            new TtthMember<TBillboardPanelTOLVEX, int>(this, &TBillboardPanelTOLVEX::UpdateGraphics, 20,
                                                       TTimedTaskHandler::ENDLESS,
                                                       "TBillboardPanel::UpdateGraphics, 500"),
            TASK_DRAW);
        app->AddActionListener("ShowJackpotWin",
                               new TahMember<TBillboardPanelTOLVEX, void>(this, &TBillboardPanelTOLVEX::ShowJackpotWin,
                                                                          TActionHandler::ahtExecuteEndless),
                               ACTION_NORMAL);
    }
    return 0;
}

void TBillboardPanelTOLVEX::LoadStatisticsLabels() {
    const auto message = [this](int id, const char* fallback) {
        return pLangMessages ? pLangMessages->GetMessage2(id, fallback) : std::string(fallback);
    };
    plStatsLabel = AddLabel("plStatsLabel", kTOLVEX.StatsCaption, MyUtils::ToUppercase(message(624, "Statistics")),
                            Font(28), kSilver);
    plStatsLabel->SetAlignment(CENTER_CENTER);
    plStatsLabel->SetShadow(true, 2, kShadow);

    struct Row {
        const char* caption;
        const char* value;
        int id;
        const char* fallback;
        Tlabel** captionLabel;
        Tlabel** valueLabel;
    };
    // The rows stand in the order of StatRowY, and the loop pairs the two by index, so a row moved
    // in one must be moved in the other. Each row also holds the addresses of the members that
    // receive its two labels.
    const Row rows[] = {
        {"plRedStatLabel", "plRedStat", 1550, "Red", &plRedStatLabel, &plRedStat},
        {"plGreenStatLabel", "plGreenStat", 1551, "Green", &plGreenStatLabel, &plGreenStat},
        {"plBlackStatLabel", "plBlackStat", 1552, "Black", &plBlackStatLabel, &plBlackStat},
        {"plOddStatLabel", "plOddStat", 1553, "Odd", &plOddStatLabel, &plOddStat},
        {"plZeroStatLabel", "plZeroStat", 1554, "Zero", &plZeroStatLabel, &plZeroStat},
        {"plEvenStatLabel", "plEventStat", 1555, "Even", &plEvenStatLabel, &plEvenStat},
    };
    for (int i = 0; i < 6; ++i) {
        const Row& row = rows[i];
        const int y = kTOLVEX.StatRowY[i];
        *row.captionLabel = AddLabel(row.caption, Moved(kTOLVEX.StatCaption, 0, y),
                                     MyUtils::ToLowercase(message(row.id, row.fallback)) + ":", plFontStat, kSilver);
        (*row.captionLabel)->SetAlignment(RIGHT_CENTER);
        *row.valueLabel = AddLabel(row.value, Moved(kTOLVEX.StatValue, 0, y), "", plFontStat, kSilver);
        (*row.valueLabel)->setAlpha(160);
        (*row.valueLabel)->SetAlignment(RIGHT_CENTER);
    }
    ShowShares();
}

void TBillboardPanelTOLVEX::TakeShares(const Shares& h) {
    // Stays set after the first good read, so a later read that fails leaves the last figures on
    // the screen and not blanks.
    mSharesKnown = true;
    RedPercent = h.red;
    BlackPercent = h.black;
    GreenPercent = h.green;
    OddPercent = h.odd;
    EvenPercent = h.even;
    ZeroPercent = h.zero;
}

void TBillboardPanelTOLVEX::ShowShares() {
    // No share read yet: no figures rather than 0 %.
    const auto text = [this](double hundredths) { return mSharesKnown ? Percent(hundredths) : std::string(); };
    // Writes to the six value labels without a check, so it may run only after
    // LoadStatisticsLabels has created them.
    plRedStat->SetText(text(RedPercent));
    plGreenStat->SetText(text(GreenPercent));
    plBlackStat->SetText(text(BlackPercent));
    plOddStat->SetText(text(OddPercent));
    plZeroStat->SetText(text(ZeroPercent));
    plEvenStat->SetText(text(EvenPercent));
}

void TBillboardPanelTOLVEX::LoadVideo() {
    // Three outcomes are told apart below. A source that opens and is no camera becomes the roll
    // video itself. A camera is kept in pLiveVideo with a local roll beside it, whether or not it
    // has opened yet. Anything else is removed, and the local roll is all there is.
    const std::string url = mFollower.Wheel().VideoURL;
    const SDL_Rect& box = kTOLVEX.StreamVideo;
    auto* stream = new TVideoControl2(GetRenderer(), box.x, box.y, box.w, box.h, "pStreamVideo");
    AddComponent(stream);
    // An empty source is refused by the video element itself; it opens a
    // stream within its own deadlines, so a silent camera cannot hold the load.
    const bool opened = stream->LoadVideo(url, true, 1, false) == 0;
    // A camera stream keeps being opened again by the element: the local
    // video stands in while it is down (the tick switches between them).
    const bool camera = stream->GetStreamState() != TVideoControl2::StreamState::None;
    if (opened || camera) {
        stream->CropVideo(kTOLVEXStreamCropTop, 0, 0, 0);
        stream->DisableAudio();
        stream->Show();
    }
    if (opened && !camera) {
        pRollVideo = stream;
        mLocalVideoLoaded = false;
        return;
    }
    if (camera) pLiveVideo = stream;
    else RemoveComponent(stream, true);
    LoadLocalRoll(opened);
}

void TBillboardPanelTOLVEX::LoadLocalRoll(bool cameraOpened) {
    // The presence of roll.mp4 alone decides the mode. Both loaders set pRollVideo and mRollPath
    // but open no file, which is left to StartRoll.
    const std::string D = mIsDoubleZero != 0 ? "00" : "0";
    if (MyUtils::FileExists(B + "status/" + D + "/videos/roll.mp4"))
        LoadRollClips(D);
    else
        LoadRollPictures(D);
    // A camera that opened keeps the local roll unloaded until it is first needed.
    mLocalVideoLoaded = !cameraOpened;
    if (mLocalVideoLoaded) StartRoll();
    else pRollVideo->Hide();
}

void TBillboardPanelTOLVEX::StartRoll() {
    if (mRollStarted || !pRollVideo) return;
    // Set before the attempt, so a roll that cannot be loaded is logged once and not tried again
    // at each switch from the camera.
    mRollStarted = true;
    // With clips the whole roll is decoded ahead and cropped; with pictures
    // it plays at the forced rate, uncropped.
    const bool clips = pVideoWinNumber != nullptr;
    if (pRollVideo->LoadVideo(mRollPath, false, clips ? 30 : 500, !clips) == 0) {
        if (clips) pRollVideo->CropVideo(mVideoCropTop, mVideoCropBottom, mVideoCropLeft, mVideoCropRight);
        pRollVideo->LoopVideo();
        pRollVideo->Show();
    } else {
        Log(kLogError, std::string("billboard:load: Can not load ") +
                           (clips ? "Roll+NumberAnimation" : "Roll+Images") + " video " + mRollPath);
    }
}

void TBillboardPanelTOLVEX::FollowLiveVideo() {
    if (!pLiveVideo) {
        // The wheel's clip, refused by its reader after the load: the local
        // video stands in, as for a clip missing at load. The refused
        // element stays empty on the panel.
        if (pRollVideo && !mLocalVideoLoaded && !pRollVideo->IsLoaded()) {
            pRollVideo->FreeVideo(true);
            pRollVideo->Hide();
            // Sets mLocalVideoLoaded to true and pRollVideo to a new element, so the condition
            // above cannot hold again and the change is made once.
            LoadLocalRoll(false);
        }
        return;
    }
    const TVideoControl2::StreamState state = pLiveVideo->GetStreamState();
    // A camera that is still connecting counts as live, so the local roll is not brought in while
    // the connection is being made.
    const bool live = state == TVideoControl2::StreamState::Playing || state == TVideoControl2::StreamState::Connecting;
    // Nothing to do while the picture in use already fits the camera's state; the code below runs
    // only on a change.
    if (live == !mLocalVideoLoaded) return;
    // The local video and its result pictures stand in only while the camera is down.
    mLocalVideoLoaded = !live;
    if (!live) {
        StartRoll();
        // StartRoll shows the roll only on its first call. On later failures of the camera it
        // returns at once, and the hidden roll has to be shown here.
        if (pRollVideo->IsLoaded()) pRollVideo->Show();
        return;
    }
    // The roll, the result clip and the result picture all belong to the local video, so they
    // leave the screen together when the camera is back.
    pRollVideo->Hide();
    if (pVideoWinNumber) pVideoWinNumber->Hide();
    if (pilWinNumber) pilWinNumber->DisplayImage(-1, 0);
}

void TBillboardPanelTOLVEX::LoadRollClips(const std::string& D) {
    const std::string R = B + "status/" + D + "/videos/roll.mp4";
    Log(kTOLVEXLogInfo, "billboard:load: Using Roll+NumberAnimation(found: " + R + ")");
    // Reads one crop width from the application's parameters, or takes the default text when there
    // is no application or no parameter. The descriptions say how many pixels are cut from that
    // side, the visible part being 800x320, which is the size of RollClip.
    const auto crop = [](const char* name, const char* value, const char* caption, const char* description) {
        TApplication* app = TOLVEXApp();
        TAppParam* param =
            app ? app->GetOrSetParam(name, value, caption, description, PARAM_READ_GLOBAL_WRITE_GLOBAL, false) : nullptr;
        return static_cast<int>(param ? param->AsInteger(0) : std::atoi(value));
    };
    mVideoCropTop = crop("BILLBOARD_CROP_VIDEO_TOP", "270", "Billboard crop status videos top",
                         "Za koliko pikslov odrezemo videe zgoraj (vidnega je 800x320).");
    mVideoCropBottom = crop("BILLBOARD_CROP_VIDEO_BOTTOM", "50", "Billboard crop status videos bottom",
                            "Za koliko pikslov odrezemo videe spodaj(vidnega je 800x320).");
    mVideoCropLeft = crop("BILLBOARD_CROP_VIDEO_LEFT", "0", "Billboard crop status videos left",
                          "Za koliko pikslov odrezemo videe levo (vidnega je 800x320).");
    mVideoCropRight = crop("BILLBOARD_CROP_VIDEO_RIGHT", "0", "Billboard crop status videos right",
                           "Za koliko pikslov odrezemo videe desno (vidnega je 800x320).");
    const SDL_Rect& box = kTOLVEX.RollClip;
    pRollVideo = new TVideoControl2(GetRenderer(), box.x, box.y, box.w, box.h, "pLocalVideo");
    AddComponent(pRollVideo);
    mRollPath = R;
    // Lies in the same box as the roll and stays hidden and empty until NewResult loads a clip
    // into it. The same crop values serve both videos, so the clip can take the roll's place
    // without a jump in the picture.
    pVideoWinNumber = new TVideoControl2(GetRenderer(), box.x, box.y, box.w, box.h, "pVideoWinVideo");
    AddComponent(pVideoWinNumber);
    pVideoWinNumber->Hide();
}

void TBillboardPanelTOLVEX::LoadRollPictures(const std::string& D) {
    Log(kTOLVEXLogInfo, "billboard:load: Using Roll+Images mode(because " + B + "status/" + D +
                      "/videos/roll.mp4 was not found)");
    const std::string A = B + "status/" + D + "/roll.avi";
    const SDL_Rect& box = kTOLVEX.RollPicture;
    pRollVideo = new TVideoControl2(GetRenderer(), box.x, box.y, box.w, box.h, "pLocalVideo");
    AddComponent(pRollVideo);
    mRollPath = A;
    // Only this mode creates pilWinNumber, and HeldRoll does nothing without it. The list has the
    // roll's box, so the number's picture covers the held roll.
    pilWinNumber = AddPictureList("pilWinNumber", box);
    for (const std::string& picture : WinNumberPictures(B, mIsDoubleZero != 0)) pilWinNumber->LoadImage(picture);
    mOwnedPictures.insert(mOwnedPictures.end(), pilWinNumber->getImages()->begin(), pilWinNumber->getImages()->end());
}

void TBillboardPanelTOLVEX::LoadNumberLists() {
    // The first list of a kind loads the 38 pictures; the others share its vector.
    const auto family = [this](TImageList** lists, int count, const std::string& folder,
                               const std::function<std::string(int)>& name, const std::function<SDL_Rect(int)>& place) {
        for (int k = 0; k < count; ++k) {
            lists[k] = AddPictureList(name(k), place(k));
            if (k > 0) {
                // Needs list 0 to be filled already, which the order of the loop ensures. The
                // textures are entered in mOwnedPictures only for list 0, so the destructor
                // destroys each of them once.
                lists[k]->setImages(lists[0]->getImages());
                continue;
            }
            for (int n = 0; n <= 37; ++n) lists[0]->LoadImage(B + folder + "/" + std::to_string(n) + ".gif");
            mOwnedPictures.insert(mOwnedPictures.end(), lists[0]->getImages()->begin(), lists[0]->getImages()->end());
        }
    };
    family(pilHotNumber.data(), 5, "hot", [](int k) { return "pilHotNumber_" + std::to_string(k); },
           [](int k) { return Moved(kTOLVEX.HotFirst, kTOLVEX.HotStep * k, 0); });
    family(pilColdNumber.data(), 5, "cold", [](int k) { return "pilColdNumber_" + std::to_string(k); },
           [](int k) { return Moved(kTOLVEX.ColdFirst, kTOLVEX.ColdStep * k, 0); });
    plLastWinHistory = AddLabel("plLastWinHistory", kTOLVEX.LastWinCaption,
                                MyUtils::ToUppercase(pLangMessages ? pLangMessages->GetMessage2(1549, "Last win")
                                                                   : std::string("Last win")),
                                Font(28), kSilver);
    plLastWinHistory->SetAlignment(CENTER_CENTER);
    plLastWinHistory->SetShadow(true, 2, kShadow);
    family(
        pilHistoryNumber.data(), kHistoryLength, "history",
        [](int i) { return "pilHistoryNumber[" + std::to_string(i % 5) + "," + std::to_string(i / 5) + "]"; },
        [](int i) {
            const int row = kTOLVEX.HistoryPerRow;
            // List 7 falls in column 2 and row 1, so it stands at x 11 + 88 = 99 and y 447 + 44 =
            // 491. The last list, 29, ends at y 708, still on the screen.
            return Moved(kTOLVEX.HistoryFirst, kTOLVEX.HistoryStep * (i % row), kTOLVEX.HistoryStep * (i / row));
        });

    pilLuckyNumberFrame = AddPictureList("pilLuckyNumberFrame", kTOLVEX.LuckyNumber);
    pilLuckyNumberFrame->LoadImage(B + "lucky_number/luckyNumber_frameT.png");
    pilLuckyNumber = AddPictureList("pilLuckyNumber", kTOLVEX.LuckyNumber);
    for (int n = 0; n <= 37; ++n) pilLuckyNumber->LoadImage(B + "lucky_number/" + std::to_string(n) + ".gif");
    for (TImageList* list : {pilLuckyNumberFrame, pilLuckyNumber})
        mOwnedPictures.insert(mOwnedPictures.end(), list->getImages()->begin(), list->getImages()->end());
}

void TBillboardPanelTOLVEX::LoadJackpotArea() {
    // Credit mode (2) shows whole credits without a currency picture.
    if (ShowCurrencySign == 0 || ShowCurrencySign == 1) {
        pilCurrencySign = AddPictureList("pCurrencySign",
                                         ShowCurrencySign == 0 ? kTOLVEX.CurrencyBefore : kTOLVEX.CurrencyAfter);
        pilCurrencySign->LoadImage(B + "cyphers/Euro.png");
        mOwnedPictures.insert(mOwnedPictures.end(), pilCurrencySign->getImages()->begin(),
                              pilCurrencySign->getImages()->end());
        pilCurrencySign->DisplayImage(0, 0);
    }
    const SDL_Rect& digits = kTOLVEX.JackpotDigits;
    // Created only here, so the pot may be drawn only if JackpotEnable was set when load ran;
    // UpdateGraphics tests the same condition.
    pControlCypher = new TControlCyphers2(GetRenderer(), digits.x, digits.y, digits.w, digits.h, 9,
                                          B + "cyphers/trak_tlx_720_crop.png", B + "cyphers/dot.gif",
                                          B + "cyphers/comma.gif", "pControlCypher Gold");
    pControlCypher->SetResize(true);
    pControlCypher->SetAlignment(RIGHT_CENTER);
    pControlCypher->ShowLeadingZeros(true);
    pControlCypher->SetGaps(28, 38);
    AddComponent(pControlCypher);
    pControlCypher->SetDecimalPlaces(Money().JackpotDecimalPlaces());
    pControlCypher->SetMultiplier(1.0);
    ShowPot(pControlCypher, mFollower.Wheel().Game, 0);

    plMinBet = AddLabel("plMinBet", kTOLVEX.JackpotMinBet, "min bet: xx", Font(16), kTOLVEXWhite);
    plMinBet->setAlpha(160);
    plMinBet->SetAlignment(CENTER_CENTER);
    plMinBet->SetText(MinBetText());
}

std::string TBillboardPanelTOLVEX::MinBetText() {
    const auto message = [this](int id, const char* fallback, int language = -1) {
        return pLangMessages ? pLangMessages->GetMessage2(id, fallback, language) : std::string(fallback);
    };
    // Credits need the rates; without them nothing, rather than 0.
    if (Money().CreditMode() && !RatesAvailable()) return "";
    const std::string J = MyUtils::ToLowercase(message(1526, "Min Bet"));
    return MinBetTextFor(Money(), JackpotMinBetCents[0], J, message(709, "", 11));
}

// Works only from its arguments, so the wording can be checked without a panel. Credit mode leaves
// the amount to StakeText; otherwise the currency stands before the amount in mode 1 and after it
// in the other modes.
std::string TBillboardPanelTOLVEX::MinBetTextFor(const TMoney& money, int64_t cents, const std::string& minBetWord,
                                                 const std::string& creditCaption) {
    const std::string head = "Jackpot " + minBetWord + ": ";
    if (money.CreditMode()) return head + money.StakeText(cents, creditCaption);
    const std::string& currency = money.Settings().CurrencyString;
    const std::string amount = TMoney::AmountText(cents);
    // Mode 1 puts the currency before the amount here (after it on the other editions).
    if (money.Settings().ShowCurrencySign == 1) return head + currency + " " + amount;
    return head + amount + " " + currency;
}

// Outside credit mode the pot first goes through WholeCreditCents, and the currency stands before
// the amount whatever ShowCurrencySign says.
std::string TBillboardPanelTOLVEX::WonTextFor(const TMoney& money, int64_t potCents, const std::string& creditWord) {
    if (money.CreditMode()) return money.WonText(potCents, creditWord);
    return money.Settings().CurrencyString + " " + TMoney::AmountText(money.WholeCreditCents(potCents));
}

void TBillboardPanelTOLVEX::LoadOverlays() {
    const SDL_Rect& screen = kTOLVEX.Screen;
    pJackpotVideo = new TVideoControl2(GetRenderer(), screen.x, screen.y, screen.w, screen.h, "pJackpotVideo");
    AddComponent(pJackpotVideo);
    pJackpotVideo->DisableAudio();
    pJackpotVideo->Hide();
    // Loaded now and kept hidden, so that JackpotWin only has to show it when a win comes.
    pJackpotVideo->LoadVideo(mJackpotVideoPath, true, 30, false);
    pJackpotVideo->LoopVideo();
    BringComponentToFront(pJackpotVideo);

    TTF_Font* big = Font(120);
    // The value label starts with an empty text, which JackpotWin reads as "no amount shown yet".
    for (auto [label, name, place, text] :
         {std::tuple{&plJackpotLabel, "plJackpotLabel", kTOLVEX.JackpotWonCaption, "JACKPOT WON"},
          std::tuple{&plJackpotValue, "plJackotValue", kTOLVEX.JackpotWonValue, ""}}) {
        *label = AddLabel(name, place, text, big, kTOLVEXWhite);
        (*label)->SetAlignment(CENTER_CENTER);
        (*label)->SetShadow(true, 5, kShadow);
        (*label)->Hide();
    }
    pilStatusMessage = AddPictureList("pilStatusMessage", screen);
    pilStatusMessage->LoadImage(B + "status/StatusError.png");
    mOwnedPictures.insert(mOwnedPictures.end(), pilStatusMessage->getImages()->begin(),
                          pilStatusMessage->getImages()->end());
    plErrorMessage = AddLabel("plErrorMessage", kTOLVEX.ErrorMessage, "", plFontStat, kBrightRed);
    plErrorMessage->SetAlignment(CENTER_CENTER);
    plErrorMessage->Hide();
}

// ---- The tick ----

int TBillboardPanelTOLVEX::UpdateGraphics() {
    ++mTEST_Ticks;
    // Told to the follower before its tick, so a win called up by ShowJackpot is already taken
    // into account in the answer used below.
    mFollower.SetServiceWin(mShowJackpot);
    const TGameFollower::TTick tick = mFollower.Tick();
    if (tick.ResultAppeared) mWinNum = static_cast<int16_t>(tick.Number);
    // The same game and number again (a link glitch, the result standing at
    // start-up) is not a new result.
    if (tick.NewResult) {
        NewResult(tick);
    } else if (tick.Reading && tick.Reading->ok) {
        // A failed read asked again: what is shown catches up.
        mHotCold = tick.Reading->HotCold;
        TakeShares(ToHundredths(SharesOf(tick.Reading->Shares)));
        ShowShares();
    }
    // Follows the handling of a new result and comes before HeldRoll, so the hold is judged on the
    // roll that is in use after a possible switch.
    FollowLiveVideo();
    HeldRoll();
    // Replaces the number set above with the one in the wheel's snapshot. It has to stand before
    // FollowPhase, which sets mWinNum to -1 when it shows the error message.
    mWinNum = tick.Wheel.Game.WinNumber;
    ShowHistory();
    ShowHotCold();
    FollowPhase(tick.Phase);
    ShowClipAtWrap();
    JackpotWin(tick);
    // JackpotValues draws into pControlCypher, which load creates under this same condition.
    if (JackpotEnable != 0) JackpotValues(tick.Wheel.Game);
    ++mTEST_TicksDone;
    return 0;
}

void TBillboardPanelTOLVEX::NewResult(const TGameFollower::TTick& tick) {
    const int number = tick.Number;
    // Past the display bound the values shown stay as they were.
    if (tick.Reading && tick.Reading->ok) {
        mHotCold = tick.Reading->HotCold;
        TakeShares(ToHundredths(SharesOf(tick.Reading->Shares)));
    }
    mWinHistory.push_back(number);
    // Drops the oldest result from the front, so the newest is always at the back; with 30 entries
    // kept, the 31st pushes out the first.
    if (static_cast<int>(mWinHistory.size()) > kHistoryLength) mWinHistory.erase(mWinHistory.begin());
    CountShownResult(number);
    ShowShares();

    // While the wheel's own source is in use there is nothing local to change. A 37 also ends
    // here: it is already in the history, but the roll has only the pockets 0 to 36.
    if (!mLocalVideoLoaded || number < 0 || number > 36 || !pRollVideo) return;
    if (pVideoWinNumber) {
        const std::string D = mIsDoubleZero != 0 ? "00" : "0";
        // The previous clip is released before the new one is loaded. The new clip stays hidden,
        // and ShowClipAtWrap brings it in when the roll reaches its end.
        pVideoWinNumber->FreeVideo(true);
        pVideoWinNumber->LoadVideo(MyUtils::ImageDir() + "/BILLBOARD/status/" + D + "/videos/" + ClipName(number), true,
                                   30, false);
        pVideoWinNumber->CropVideo(mVideoCropTop, mVideoCropBottom, mVideoCropLeft, mVideoCropRight);
        pVideoWinNumber->Hide();
        return;
    }
    // The ball lies in a pocket every ten pictures of the roll: held on that
    // picture, however long the file holds any picture before it.
    pRollVideo->PauseOnPicture((mNumbersToPos[number] + 1) * 10, kPauseLengthMs);
    // Only notes the number. Its picture appears once HeldRoll has seen the roll stand still,
    // which can be many ticks later.
    mWinNumber = number;
}

void TBillboardPanelTOLVEX::HeldRoll() {
    if (!pRollVideo || !pilWinNumber) return;
    // mVideoPaused is the state seen at the previous tick. The number's picture therefore appears
    // one tick after the hold is first seen, and goes at the tick that finds the roll no longer
    // paused.
    if (mVideoPaused) {
        if (mWinNumber >= 0) pilWinNumber->DisplayImage(mWinNumber, 0);
        if (!pRollVideo->IsPaused()) {
            mWinNumber = -1;
            pilWinNumber->DisplayImage(-1, 0);
            pRollVideo->PauseOff();
            mVideoPaused = false;
        }
    }
    mVideoPaused = pRollVideo->IsPaused();
}

void TBillboardPanelTOLVEX::ShowHistory() {
    // Fills the lists from the far end: of 30 results, entry 29, the newest, goes to list 0 and
    // entry 0, the oldest, to list 29. A list without a result gets -1, which shows nothing.
    const int n = static_cast<int>(mWinHistory.size());
    for (int j = 0; j < kHistoryLength; ++j)
        pilHistoryNumber[kHistoryLength - 1 - j]->DisplayImage(j < n ? mWinHistory[j] : -1, 0);
}

void TBillboardPanelTOLVEX::ShowHotCold() {
    // One list serves both rows: cold numbers are taken from its front and hot ones from its back.
    // With 37 entries the cold row shows entries 0 to 4 and the hot row 36 down to 32. Places
    // beyond the list's length are left empty.
    const int n = static_cast<int>(mHotCold.size());
    for (int k = 0; k < 5; ++k) {
        pilColdNumber[k]->DisplayImage(k < n ? mHotCold[k] : -1, 0);
        pilHotNumber[k]->DisplayImage(k < n ? mHotCold[n - 1 - k] : -1, 0);
    }
}

void TBillboardPanelTOLVEX::FollowPhase(int phase) {
    // Phases up to 50, except 0, take the message away. Phase 0 and those from 51 on go further
    // down, where the error is shown only if FollowRestartPhase does not deal with the phase
    // itself.
    if (phase <= 50 && phase != 0) {
        pilStatusMessage->DisplayImage(-1, 0);
        plErrorMessage->Hide();
        return;
    }
    if (FollowRestartPhase(phase)) return;
    pilStatusMessage->DisplayImage(0, 0);
    plErrorMessage->SetText(pLangMessages ? pLangMessages->GetMessage2(788, "Please call support!")
                                          : std::string("Please call support!"));
    plErrorMessage->Show();
    mWinNum = -1;
}

void TBillboardPanelTOLVEX::ShowClipAtWrap() {
    if (!mLocalVideoLoaded || !pRollVideo || !pVideoWinNumber) return;
    // The clip replaces the roll only at the end of a loop, so the picture does not break off in
    // mid-turn. A clip that has finished is still visible, and that test keeps it from being shown
    // a second time.
    if (pVideoWinNumber->IsLoaded() && !pVideoWinNumber->IsPlaying() && !pVideoWinNumber->isVisible() &&
        pRollVideo->HasLoopEnded())
        pVideoWinNumber->Show();
}

std::string TBillboardPanelTOLVEX::JackpotWonText(int64_t potCents) {
    const std::string credit = pLangMessages ? pLangMessages->GetMessage2(1011, "Credit") : std::string("Credit");
    return WonTextFor(Money(), potCents, credit);
}

void TBillboardPanelTOLVEX::JackpotWin(const TGameFollower::TTick& tick) {
    // The win screen stands for as long as either source asks for it: mShowJackpot or a win of
    // level 1 reported by the follower.
    const bool W = mShowJackpot || tick.JackpotWinLevel == 1;
    if (W) {
        pJackpotVideo->Show();
        // The amount shows once the follower has read it (asked again while
        // the screen stands); until then, or without the rates that convert
        // it, the screen has none.
        const bool amountCame = plJackpotValue->GetText().empty() && tick.JackpotWinCents && RatesAvailable();
        if (amountCame) {
            plJackpotValue->SetText(JackpotWonText(*tick.JackpotWinCents));
            plJackpotValue->Show();
        }
        // The labels are raised when the screen appears and again when the amount arrives, not at
        // every tick. This puts them over the full-screen video, with the caption uppermost.
        if (amountCame || !plJackpotLabel->isVisible()) {
            plJackpotLabel->Show();
            BringComponentToFront(plJackpotValue);
            BringComponentToFront(plJackpotLabel);
        }
        return;
    }
    // The screen goes at once; a video that never plays (missing or not
    // decodable) must not keep it. The video is rewound for the next win
    // wherever it stood.
    if (plJackpotLabel->isVisible() || plJackpotValue->isVisible() || pJackpotVideo->isVisible()) {
        // Emptying the text lets the next win show its own amount. Once all three children are
        // hidden the condition fails, so the rewind is done once per win.
        plJackpotValue->SetText("");
        plJackpotValue->Hide();
        plJackpotLabel->Hide();
        pJackpotVideo->Hide();
        pJackpotVideo->Rewind();
    }
}

void TBillboardPanelTOLVEX::JackpotValues(const TGameSnapshot& game) {
    mLuckyNumber = game.JackpotLuckyNumber;
    // The bounds match the 38 pictures loaded for the lucky number. Outside a jackpot game, or
    // with a number out of range, frame and number are blanked together so that no empty frame is
    // left.
    if (game.IsJackpotGame == 1 && mLuckyNumber >= 0 && mLuckyNumber <= 37) {
        pilLuckyNumberFrame->DisplayImage(0, 0);
        pilLuckyNumber->DisplayImage(mLuckyNumber, 0);
    } else {
        pilLuckyNumberFrame->DisplayImage(-1, 0);
        pilLuckyNumber->DisplayImage(-1, 0);
    }
    ShowPot(pControlCypher, game, 0);
}
