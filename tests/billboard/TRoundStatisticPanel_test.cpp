// The statistics wheel against the test database: the shares and pillar
// heights of seeded results, the wheel orders, the rotation, a database that
// does not answer, and what the panel leaves behind when it goes.

#include "billboard/TRoundStatisticPanel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "components/TGlyphLabel.h"
#include "components/TSpriteAnimation.h"
#include "components/TStaticLayer.h"
#include "tests/billboard/PanelFixture.h"
#include "tests/support/WaitFor.h"

namespace {

using panel_test::PanelFixture;

class RoundStatisticPanel : public PanelFixture {
protected:
    // A loaded panel for a single-zero or double-zero wheel.
    std::unique_ptr<TRoundStatisticPanel> Panel(bool doubleZero) {
        mApp.SetParam("IS_DOUBLE_ZERO", doubleZero ? "1" : "0", PARAM_CACHE);
        auto panel = std::make_unique<TRoundStatisticPanel>(mRenderer, 33, 46, 931, 930, "pStatisticsPanel");
        EXPECT_EQ(panel->load(), 0);
        return panel;
    }
    // The ten label texts in the ring's order.
    static std::vector<std::string> Labels(const TRoundStatisticPanel& panel) {
        std::vector<std::string> texts;
        for (int i = 0; i < 10; ++i) texts.push_back(panel.TEST_Label(i)->GetText());
        return texts;
    }
    // One draw pass of the loop: the logic, then the drawing.
    static void Pass(TGuiComponent& component) {
        component.drawLogic();
        component.draw();
    }

    // A screen of a static layer with a gradient and the wheel over it,
    // optionally keeping its picture over the layer.
    struct Stack {
        std::unique_ptr<TGuiComponent> root;
        TRoundStatisticPanel* panel = nullptr;
    };
    Stack Build(bool kept, const char* name) {
        if (!mGradient) {
            SDL_Surface* gradient = SDL_CreateRGBSurfaceWithFormat(0, 64, 36, 32, SDL_PIXELFORMAT_ARGB8888);
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 64; ++x)
                    static_cast<Uint32*>(gradient->pixels)[y * gradient->pitch / 4 + x] =
                        0xFF000000u | Uint32(x * 4) << 16 | Uint32(y * 7) << 8 | 0x30;
            mGradient = SDL_CreateTextureFromSurface(mRenderer, gradient);
            SDL_FreeSurface(gradient);
        }
        Stack s;
        s.root = std::make_unique<TGuiComponent>(mRenderer, 0, 0, kScreenW, kScreenH, "root");
        auto* layer = new TStaticLayer(mRenderer, 0, 0, kScreenW, kScreenH, "layer");
        s.root->AddComponent(layer);
        layer->SetBackground(mGradient);
        s.panel = new TRoundStatisticPanel(mRenderer, 33, 46, 931, 930, name);
        s.root->AddComponent(s.panel);  // loads it
        if (kept) s.panel->SetUnderlay(layer);
        return s;
    }
    // One pass of the stack, drawn within clip; the screen's pixels.
    std::vector<Uint32> Frame(Stack& s, const SDL_Rect* clip = nullptr) {
        SDL_RenderSetClipRect(mRenderer, nullptr);
        SDL_RenderClear(mRenderer);
        s.root->drawLogic();
        SDL_RenderSetClipRect(mRenderer, clip);
        s.root->draw();
        SDL_RenderSetClipRect(mRenderer, nullptr);
        std::vector<Uint32> pixels(kScreenW * kScreenH);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kScreenW * 4);
        return pixels;
    }
    // Until the worker has made what the wheel asked of it.
    static void WaitTurned(const Stack& s) {
        ASSERT_TRUE(velk_test::WaitFor([&] { return s.panel->TEST_TurnAheadSettled(); }, std::chrono::seconds(10)));
    }
    // Every pillar stands at its height and no picture of them is under way.
    static bool Still(const Stack& s) {
        for (int n = 0; n < 38; ++n)
            if (const TSpriteAnimation* pillar = s.panel->TEST_Pillar(n); pillar && !pillar->AtRest()) return false;
        return !s.panel->TEST_PillarsUnderWay();
    }
    // Passes until a whole pillars picture that waits for the worker is shown.
    static void Shown(Stack& s) {
        for (int i = 0; i <= TRoundStatisticPanel::kSwapPasses && s.panel->TEST_PillarsBeingTurned(); ++i) {
            WaitTurned(s);
            Pass(*s.root);
        }
    }
    // Pixels whose colours differ.
    static int Differences(const std::vector<Uint32>& a, const std::vector<Uint32>& b) {
        int n = 0;
        for (std::size_t i = 0; i < a.size(); ++i) n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
        return n;
    }
    void TearDown() override {
        if (mGradient) SDL_DestroyTexture(mGradient);
        PanelFixture::TearDown();
    }

    SDL_Texture* mGradient = nullptr;
};

TEST_F(RoundStatisticPanel, SharesAndPillarHeightsOfTheLastResults) {
    FollowWheel();
    auto single = Panel(false);
    auto dozens00 = Panel(true);
    std::vector<int> twelveSixThree;
    for (auto [number, times] : {std::pair{7, 12}, {8, 6}, {9, 3}})
        twelveSixThree.insert(twelveSixThree.end(), times, number);
    std::vector<int> allOnce;
    for (int n = 0; n <= 36; ++n) allOnce.push_back(n);
    std::vector<int> lowOneOf32(31, 20);
    lowOneOf32.insert(lowOneOf32.begin(), 5);

    struct Case {
        const char* name;
        bool doubleZero;
        std::vector<int> results;
        // zero, red, black, even, odd, low, high, 1st, 2nd, 3rd dozen; empty: not checked
        std::vector<std::string> labels;
        std::vector<std::pair<int, int>> frames;  // number, pillar frame; the others 0
    };
    const Case cases[] = {
        // Thirds round down to 99.99 %: red, odd and the 2nd dozen take the hundredth.
        {"thirds", false, {1, 2, 0},
         {"33,33%", "33,34%", "33,33%", "33,33%", "33,34%", "100,00%", "0,00%", "66,67%", "33,33%", "0,00%"},
         {{0, 100}, {1, 100}, {2, 100}}},
        // 1 of 32 is 3.125 %, and halves round up to 100.01 %.
        {"one in 32", false, lowOneOf32,
         {"0,00%", "3,12%", "96,88%", "96,88%", "3,12%", "3,12%", "96,88%", "3,13%", "96,87%", "0,00%"},
         {{5, 3}, {20, 100}}},
        {"12, 6, 3 and 0 times", false, twelveSixThree, {}, {{7, 100}, {8, 50}, {9, 25}}},
        {"all equal", false, allOnce, {}, {}},
        // No row from the statistics: red and odd take the whole; no result: 0 elsewhere.
        {"no results", false, {},
         {"0,00%", "100,00%", "0,00%", "0,00%", "100,00%", "0,00%", "0,00%", "0,00%", "0,00%", "0,00%"},
         {}},
        // Zero is in no half and no dozen: its share shows in low and the 2nd dozen.
        {"zeros among others", false, {0, 0, 5, 30},
         {"50,00%", "50,00%", "0,00%", "25,00%", "25,00%", "75,00%", "25,00%", "25,00%", "50,00%", "25,00%"},
         {{0, 100}, {5, 50}, {30, 50}}},
        // 0 and "00" belong to no dozen and show in the 2nd; "00" is neither low nor high.
        {"zeros in no dozen", true, {0, 37, 1, 13, 25},
         {"40,00%", "40,00%", "20,00%", "0,00%", "60,00%", "80,00%", "20,00%", "20,00%", "60,00%", "20,00%"},
         {{0, 100}, {37, 100}, {1, 100}, {13, 100}, {25, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeedResults(c.results);
        TRoundStatisticPanel& panel = c.doubleZero ? *dozens00 : *single;
        panel.UpdateData();
        if (!c.labels.empty()) {
            EXPECT_EQ(Labels(panel), c.labels);
        }
        for (int n = 0; n <= (c.doubleZero ? 37 : 36); ++n) {
            int expected = 0;
            for (auto [number, frame] : c.frames)
                if (number == n) expected = frame;
            EXPECT_EQ(panel.TEST_Pillar(n)->TEST_DestinationFrame(), expected) << "number " << n;
        }
    }
}

TEST_F(RoundStatisticPanel, PillarsStandOnTheirPlacesOfEitherWheel) {
    for (bool doubleZero : {false, true}) {
        SCOPED_TRACE(doubleZero ? "double zero" : "single zero");
        auto panel = Panel(doubleZero);
        const int numbers = doubleZero ? 38 : 37;
        for (int n = 0; n < numbers; ++n) {
            EXPECT_EQ(panel->PosToNumber(panel->NumberToPos(n)), n);
            ASSERT_NE(panel->TEST_Pillar(n), nullptr);
            EXPECT_EQ(panel->TEST_Pillar(n)->GetNumFrames(), 101);
        }
        EXPECT_EQ(panel->TEST_Pillar(37) != nullptr, doubleZero);
        EXPECT_EQ(panel->NumberToPos(numbers), -1);
        // Turn = place x step + the pocket's correction.
        const double step = doubleZero ? 9.473 : 9.738;
        const struct {
            int number;
            double shift;
        } turns[] = {{0, doubleZero ? 5.1 : 7.5},  {23, doubleZero ? 4.7 : 7.0}, {26, doubleZero ? 5.1 : 7.3},
                     {30, doubleZero ? 5.1 : 6.8}, {5, doubleZero ? 4.9 : 7.0}};
        for (const auto& t : turns)
            EXPECT_NEAR(panel->TEST_Pillar(t.number)->getAngle(), panel->NumberToPos(t.number) * step + t.shift, 1e-9)
                << t.number;
    }
    auto panel = Panel(true);
    EXPECT_EQ(panel->PosToNumber(9), 37);  // "00" at place 9
    EXPECT_NEAR(panel->TEST_Pillar(37)->getAngle(), 9 * 9.473 + 4.9 - 0.75, 1e-9);
}

TEST_F(RoundStatisticPanel, AFullTurnEndsAtZero) {
    TRoundStatisticPanel panel(mRenderer, 33, 46, 931, 930, "pStatisticsPanel");
    for (int i = 0; i < 18000; ++i) panel.UpdateRotation();
    EXPECT_DOUBLE_EQ(panel.TEST_Angle(), 180.0);
    for (int i = 0; i < 18000; ++i) panel.UpdateRotation();
    EXPECT_DOUBLE_EQ(panel.TEST_Angle(), 0.0);
}

// The wheel is marked changed only once its rim has moved a whole pixel since
// the angle it is drawn at, and is then drawn at the stepped angle; a full
// turn, across the wrap to 0, for the layout's size and a small wheel.
TEST_F(RoundStatisticPanel, TurnsOnScreenOnlyWhenTheRimMovesAPixel) {
    struct Case {
        int w, h, changesInATurn;
    };
    // 931 x 930: the rim (radius 465) moves 0.081 px a step, so every 13th step.
    const Case cases[] = {{931, 930, 36000 / 13}, {100, 120, 36000 / 115}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        TRoundStatisticPanel panel(mRenderer, 33, 46, c.w, c.h, "pStatisticsPanel");
        const double radius = std::min(c.w, c.h) / 2.0;
        TGuiComponent::TakeScreenChanged();
        double drawn = 0.0;
        int changes = 0;
        for (int step = 1; step <= TRoundStatisticPanel::kStepsPerTurn + 20; ++step) {
            panel.UpdateRotation();
            const double angle = (step % TRoundStatisticPanel::kStepsPerTurn) * 0.01;
            const double moved = std::fmod(angle - drawn + 360.0, 360.0);
            const bool visible = radius * moved * std::numbers::pi / 180.0 >= 1.0 - 1e-9;
            ASSERT_EQ(TGuiComponent::TakeScreenChanged(), visible) << "step " << step;
            if (visible) {
                drawn = angle;
                ++changes;
                ASSERT_DOUBLE_EQ(panel.TEST_DrawnAngle(), panel.TEST_Angle()) << "step " << step;
            }
            ASSERT_NEAR(panel.TEST_DrawnAngle(), drawn, 1e-9) << "step " << step;
            if (step == TRoundStatisticPanel::kStepsPerTurn) {
                EXPECT_EQ(changes, c.changesInATurn);
            }
        }
    }
}

// The wheel kept as one picture over the layer under it equals the wheel
// drawn anew over that layer: at load, turned, while its pillars step after
// a refresh, with a new label and in a frame that draws only a rectangle.
TEST_F(RoundStatisticPanel, KeptPictureEqualsTheWheelDrawnAnew) {
    FollowWheel();
    SeedResults({17, 3, 3, 30});
    mApp.SetParam("IS_DOUBLE_ZERO", "0", PARAM_CACHE);
    Stack kept = Build(true, "kept"), anew = Build(false, "anew");
    // The kept wheel shows a new pillars picture once the worker turned it
    // (where the renderer is the software one): compared once shown.
    auto differences = [&](const SDL_Rect* clip = nullptr) {
        const std::vector<Uint32> drawn = Frame(anew, clip);
        std::vector<Uint32> shown = Frame(kept, clip);
        while (kept.panel->TEST_PillarsBeingTurned()) {
            WaitTurned(kept);
            shown = Frame(kept, clip);
        }
        return Differences(shown, drawn);
    };
    EXPECT_EQ(differences(), 0) << "at load";
    mClock.Advance(6000);  // the pillars stand still from now on
    EXPECT_EQ(differences(), 0);
    const int made = kept.panel->TEST_CachedPictures();
    EXPECT_EQ(differences(), 0);
    EXPECT_EQ(kept.panel->TEST_CachedPictures(), made) << "nothing changed: the kept picture is copied";

    for (int i = 0; i < 7 * 40; ++i) {
        kept.panel->UpdateRotation();
        anew.panel->UpdateRotation();
    }
    EXPECT_EQ(differences(), 0) << "turned";
    EXPECT_GT(kept.panel->TEST_CachedPictures(), made);

    SeedResults({8, 8, 8});
    kept.panel->UpdateData();
    anew.panel->UpdateData();
    for (int i = 0; i < 3 * TRoundStatisticPanel::kPillarsPerPass; ++i) {
        mClock.Advance(120);
        EXPECT_EQ(differences(), 0) << "pillars stepping, pass " << i;
    }
    const SDL_Rect corner{900, 40, 200, 300};
    mClock.Advance(120);
    EXPECT_EQ(differences(&corner), 0) << "a rectangle only";
    kept.root.reset();
    anew.root.reset();
    mApp.Drain();
}

// Where the renderer is the software one, the wheel's next turned picture is
// made ahead on a worker; the kept picture made from it equals the wheel
// drawn anew, pixel for pixel: turned a pixel at a time, after new pillars
// were shown, and in a frame that draws only a rectangle. A turn by more
// than a pixel at once is not the one made ahead: drawn as before.
TEST_F(RoundStatisticPanel, TurnedPictureMadeAheadEqualsTheWheelDrawnAnew) {
    FollowWheel();
    SeedResults({17, 3, 3, 30});
    mApp.SetParam("IS_DOUBLE_ZERO", "0", PARAM_CACHE);
    Stack kept = Build(true, "kept"), anew = Build(false, "anew");
    const int rimStep = TRoundStatisticPanel::RimStepsPerPixel(931, 930);
    mClock.Advance(6000);  // the pillars stand still
    ASSERT_EQ(Differences(Frame(kept), Frame(anew)), 0) << "at rest";
    const SDL_Rect corner{600, 500, 300, 200};
    const struct {
        const char* name;
        std::vector<int> refresh;  // new results before the turn; none: the same pillars
        const SDL_Rect* clip;
        int pixels;  // how far the rim moves
        bool ahead;  // the kept picture comes from the copy made ahead
    } cases[] = {
        {"a pixel", {}, nullptr, 1, true},
        {"another pixel", {}, nullptr, 1, true},
        {"a pixel, drawn in a rectangle", {}, &corner, 1, true},
        {"a pixel after new pillars", {8, 8, 8, 5, 26}, nullptr, 1, true},
        {"three pixels at once", {}, nullptr, 3, false},
        {"a pixel after that", {}, nullptr, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.refresh.empty()) {
            SeedResults(c.refresh);
            kept.panel->UpdateData();
            anew.panel->UpdateData();
            // Passes until the new pillars of both stand and their pictures are shown.
            for (int i = 0; i < 300 && !(Still(kept) && Still(anew)); ++i) {
                mClock.Advance(100);
                Pass(*kept.root);
                Pass(*anew.root);
            }
            mClock.Advance(6000);
        }
        WaitTurned(kept);
        for (int i = 0; i < rimStep * c.pixels; ++i) {
            kept.panel->UpdateRotation();
            anew.panel->UpdateRotation();
        }
        const int ahead = kept.panel->TEST_TurnedAhead();
        EXPECT_EQ(Differences(Frame(kept, c.clip), Frame(anew, c.clip)), 0);
        EXPECT_EQ(kept.panel->TEST_TurnedAhead() > ahead, c.ahead);
    }
    kept.root.reset();
    anew.root.reset();
    mApp.Drain();
}

// Until its first pillars picture is whole the wheel shows its ring, not a
// blank square.
TEST_F(RoundStatisticPanel, TheRingShowsBeforeTheFirstPillarsPicture) {
    FollowWheel();
    SeedResults({17});
    mApp.SetParam("IS_DOUBLE_ZERO", "0", PARAM_CACHE);
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept over its layer" : "drawn anew");
        Stack s = Build(kept, "wheel");
        const std::vector<Uint32> first = Frame(s);
        ASSERT_TRUE(s.panel->TEST_PillarsUnderWay());
        // On the ring (radii 330 to 464), right of the wheel's centre (498, 511).
        EXPECT_NE(first[511 * kScreenW + 498 + 400] & 0xFFFFFF, 0u);
        s.root.reset();
    }
    mApp.Drain();
}

// Pictures of the pillars drawn a few a pass go on past the 5 s after a
// refresh while the one begun last in them showed a pillar still stepping:
// the pillars end at their heights, as when drawn all at once each pass.
TEST_F(RoundStatisticPanel, PillarsDrawnSlowlyStillEndAtTheirHeights) {
    FollowWheel();
    SeedResults({8, 8, 8});  // pillar 8 grows from frame 0 to 100, in 4.2 s
    mApp.SetParam("IS_DOUBLE_ZERO", "0", PARAM_CACHE);
    Stack atOnce = Build(false, "at once"), slow = Build(false, "slow");
    atOnce.panel->TEST_SetPillarsPerPass(38);
    // A picture every 19 passes of 0.1 s: pillar 8, first drawn at 0.5 s,
    // is short of its height in the third, begun at 3.9 s and whole only
    // after the 5 s.
    slow.panel->TEST_SetPillarsPerPass(2);
    // The pictures are made in the logic passes; the screen is drawn once.
    for (int i = 0; i < 200 && !(Still(atOnce) && Still(slow)); ++i) {
        mClock.Advance(100);
        atOnce.root->drawLogic();
        slow.root->drawLogic();
    }
    EXPECT_TRUE(Still(slow)) << "pillar 8 at frame " << slow.panel->TEST_Pillar(8)->GetCurrentFrame();
    EXPECT_EQ(Differences(Frame(slow), Frame(atOnce)), 0);
    atOnce.root.reset();
    slow.root.reset();
    mApp.Drain();
}

// Either wheel (the parameter: double zero) in a case of its own, where each
// is one of the longest cases.
class RoundStatisticPanelEitherWheel : public RoundStatisticPanel,
                                       public ::testing::WithParamInterface<bool> {};

// The pillars drawn a few a pass make, once whole, the picture of the
// pillars drawn all in one pass, pixel for pixel, for either wheel: after a
// refresh that moves them at once (a pause since their last step), and when
// a refresh comes while a picture is half made. Until it is whole the wheel
// shows the picture before.
TEST_P(RoundStatisticPanelEitherWheel, PillarsDrawnAFewAPassMakeThePictureDrawnAtOnce) {
    FollowWheel();
    const bool doubleZero = GetParam();
    mApp.SetParam("IS_DOUBLE_ZERO", doubleZero ? "1" : "0", PARAM_CACHE);
    SeedResults({17, 3, 3, 30, 0});
    Stack atOnce = Build(true, "at once"), spread = Build(true, "spread");
    atOnce.panel->TEST_SetPillarsPerPass(38);
    const int passes = (38 + TRoundStatisticPanel::kPillarsPerPass - 1) / TRoundStatisticPanel::kPillarsPerPass;
    // Passes of both until every pillar of both stands at its height
    // and its last picture is shown.
    auto settle = [&] {
        // Long steps: only the state at rest is compared, and a pass of
        // two whole panels is dear (under a sanitizer most of all).
        // Each pass finds the worker done, so both take the same passes
        // however busy the machine is.
        for (int i = 0; i < 300 && !(Still(atOnce) && Still(spread)); ++i) {
            mClock.Advance(100);
            WaitTurned(atOnce);
            WaitTurned(spread);
            Pass(*atOnce.root);
            Pass(*spread.root);
        }
        for (int i = 0; i < passes; ++i) Pass(*spread.root);
        Pass(*atOnce.root);
        Shown(atOnce);
        Shown(spread);
    };
    settle();
    ASSERT_EQ(Differences(Frame(atOnce), Frame(spread)), 0) << "at rest after load";
    mClock.Advance(6000);

    const struct {
        const char* name;
        std::vector<int> results;
        int refreshAgainAfter;  // passes of the spread picture before a second refresh; -1 none
        std::vector<int> again;
    } cases[] = {
        {"one refresh", {8, 8, 8, 5, 26, 37}, -1, {}},
        {"a refresh while half made", {9, 9, 12}, 2, {32, 32, 15, 19, 4, 37, 37}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeedResults(c.results);
        atOnce.panel->UpdateData();
        spread.panel->UpdateData();
        int made = 0;  // passes of the spread picture
        auto step = [&] {
            ++made;
            return Frame(spread);
        };
        // The labels show the new shares at once, the pillars when their picture is whole.
        std::vector<Uint32> shown = step();
        if (c.refreshAgainAfter >= 0) {
            while (made < c.refreshAgainAfter) EXPECT_EQ(Differences(step(), shown), 0);
            SeedResults(c.again);
            atOnce.panel->UpdateData();
            spread.panel->UpdateData();
            made = 0;
            const std::vector<Uint32> again = step();
            EXPECT_GT(Differences(again, shown), 0) << "the new labels";
            shown = again;
        }
        while (made < passes - 1) {
            EXPECT_TRUE(spread.panel->TEST_PillarsUnderWay()) << "pass " << made;
            EXPECT_EQ(Differences(step(), shown), 0) << "pass " << made << ": the pillars before";
        }
        // Where the worker turns the whole picture ahead, it shows in
        // the first pass that finds it turned.
        std::vector<Uint32> whole = step();
        while (spread.panel->TEST_PillarsUnderWay() && made < passes + TRoundStatisticPanel::kSwapPasses) {
            EXPECT_EQ(Differences(whole, shown), 0) << "pass " << made << ": being turned";
            WaitTurned(spread);
            whole = step();
        }
        EXPECT_FALSE(spread.panel->TEST_PillarsUnderWay());
        EXPECT_GT(Differences(whole, shown), 0) << "the pillars moved";
        if (c.refreshAgainAfter < 0) {
            Pass(*atOnce.root);
            Shown(atOnce);
            EXPECT_EQ(Differences(Frame(atOnce), whole), 0);
        } else {
            // The pillars drawn before the second refresh step towards
            // its heights from there, the others move at once: compared
            // when all stand still.
            settle();
            EXPECT_EQ(Differences(Frame(atOnce), Frame(spread)), 0) << "at rest";
        }
        mClock.Advance(6000);
    }
    atOnce.root.reset();
    spread.root.reset();
    mApp.Drain();
}

INSTANTIATE_TEST_SUITE_P(Wheels, RoundStatisticPanelEitherWheel, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DoubleZero" : "SingleZero";
                         });

TEST_F(RoundStatisticPanel, WithoutAWheelOrAnAnswerTheShownValuesStay) {
    SeedResults({1, 2, 0});
    auto panel = Panel(false);
    // No followed wheel: no query, the defaults stay.
    EXPECT_EQ(panel->TEST_Label(1)->GetText(), "Red %");
    EXPECT_EQ(panel->TEST_StartUpdateTime(), 0u);

    FollowWheel();
    panel->UpdateData();
    const std::vector<std::string> shown = Labels(*panel);
    ASSERT_EQ(shown[1], "33,34%");
    SeedResults({32, 32, 32});
    velk_test::Latch release;
    HoldDatabaseWorker(release);
    mClock.Advance(1000);
    panel->UpdateData();  // gives up after the display bound
    release.CountDown();
    EXPECT_EQ(Labels(*panel), shown);
    EXPECT_EQ(panel->TEST_Pillar(32)->TEST_DestinationFrame(), 0);
    mApp.Drain();
}

TEST_F(RoundStatisticPanel, RefreshesOnPowerUpAndLeavesNothingBehind) {
    FollowWheel();
    SeedResults({17});
    auto panel = Panel(false);
    const Uint64 loaded = panel->TEST_StartUpdateTime();
    EXPECT_NE(mApp.GetTimedTask(panel.get()), nullptr);
    mClock.Advance(500);
    mApp.GenerateAction_immediate("PowerUP", nullptr, velk_sdl2::ACTION_NORMAL);
    EXPECT_EQ(panel->TEST_StartUpdateTime(), loaded + 500);

    // The pillars move for 5 s after a refresh, then keep their picture.
    Pass(*panel);
    for (int i = 0; i < 10; ++i) {
        mClock.Advance(100);
        Pass(*panel);
    }
    const int moved = panel->TEST_Pillar(17)->GetCurrentFrame();
    EXPECT_GT(moved, 0);
    // Drawn again only while a pillar still steps: once all stand at their
    // heights, a draw marks nothing.
    EXPECT_TRUE(TGuiComponent::TakeScreenChanged());
    for (int i = 0; i < 200 && !(panel->TEST_Pillar(17)->AtRest() && !panel->TEST_PillarsUnderWay()); ++i) {
        mClock.Advance(100);
        Pass(*panel);
    }
    ASSERT_TRUE(panel->TEST_Pillar(17)->AtRest());
    // The pictures under way are finished, the last of the pillars at rest.
    for (int i = 0; i < 2 * 38 / TRoundStatisticPanel::kPillarsPerPass + 2; ++i) Pass(*panel);
    TGuiComponent::TakeScreenChanged();
    mClock.Advance(100);
    Pass(*panel);
    EXPECT_FALSE(TGuiComponent::TakeScreenChanged());
    const int rested = panel->TEST_Pillar(17)->GetCurrentFrame();
    mClock.Advance(5000);
    Pass(*panel);
    mClock.Advance(1000);
    Pass(*panel);
    EXPECT_EQ(panel->TEST_Pillar(17)->GetCurrentFrame(), rested);

    TRoundStatisticPanel* gone = panel.get();
    panel.reset();
    EXPECT_EQ(mApp.GetTimedTask(gone), nullptr);
    mApp.GenerateAction_immediate("PowerUP", nullptr, velk_sdl2::ACTION_NORMAL);  // reaches no panel
}

}  // namespace
