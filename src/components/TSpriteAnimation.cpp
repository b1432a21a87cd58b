#include "components/TSpriteAnimation.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "common/Logger.h"
#include "common/TXmlFile.h"
#include "velk-sdl2/MyUtilsFile.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TFlavour.h"
#include "velk-sdl2/logman.h"

namespace {

using Node = rapidxml::xml_node<char>;

// "TextureAtlas" > "sprite" is as deep as an atlas goes; ten thousand frames
// fit in a megabyte.
constexpr TXmlFile::TLimits kAtlasFile{2, 1024 * 1024};

// "r,g,b,a"; false (colour untouched) with fewer than four numbers.
bool ReadColour(const char* text, SDL_Color& colour) {
    int v[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) return false;
        v[i] = static_cast<int>(n & 0xFF);
        p = end;
        if (i < 3) {
            if (*p != ',') return false;
            ++p;
        }
    }
    colour = {static_cast<Uint8>(v[0]), static_cast<Uint8>(v[1]), static_cast<Uint8>(v[2]), static_cast<Uint8>(v[3])};
    return true;
}

// What a frame draws and where: frames alike in all of it look alike.
using FrameKey = std::tuple<int, int, int, int, bool, int, int, double, double, int, int>;
FrameKey KeyOf(const TSprite& f) {
    return {f.x, f.y, f.width, f.height, f.rotate, f.xoffset, f.yoffset, f.xpivot, f.ypivot, f.original_width,
            f.original_height};
}

int Round(double v) {
    return static_cast<int>(std::lround(v));
}

// Whether a frame's still (its untrimmed size) is a picture the budget
// allows, and no wider or taller than a renderer's texture may be. A size of
// nothing passes here and makes no still.
bool UntrimmedWithinBudget(const TSprite& f) {
    constexpr int kMaxSide = 16384;
    const long long w = std::max(f.original_width, 0), h = std::max(f.original_height, 0);
    return w <= kMaxSide && h <= kMaxSide && w * h <= MyUtils::ImageLimits().MaxPixels;
}

}  // namespace

TSpriteAnimation::TSpriteAnimation(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                   const std::string& spriteFilename, TAnimationMode mode,
                                   const std::string& ComponentName, TLoading loading)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName),
      mRect{x, y, width, height},
      mAnimationMode(mode),
      mLoadFinished(SDL_CreateSemaphore(0)) {
    mAlpha = 255;
    if (!spriteFilename.empty()) {
        if (spriteFilename.find(".png") != std::string::npos) {
            LoadStrip(spriteFilename);
        } else if (ParseAtlas(spriteFilename + ".xml")) {
            mAtlasParsed = true;
            if (loading == AT_START) Load();
        }
    }
    mLoopStartFrame = 0;
    mLoopStopFrame = GetNumFrames() - 1;
    mDestinationFrame = 0;
}

TSpriteAnimation::~TSpriteAnimation() {
    mQuitLoader = true;
    JoinLoader();
    if (mLoadFinished) SDL_DestroySemaphore(mLoadFinished);
    mSprites.clear();
}

bool TSpriteAnimation::ParseAtlas(const std::string& xmlPath) {
    if (!MyUtils::FileExists(xmlPath, true)) {
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0, "Sprite atlas %s: file not found; no frames",
                                    xmlPath.c_str());
        return false;
    }
    TXmlFile doc;
    std::string error;
    if (!doc.Load(xmlPath, kAtlasFile, error)) {
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0, "Sprite atlas %s: %s; no frames", xmlPath.c_str(),
                                    error.c_str());
        return false;
    }
    const Node* root = doc.Root("TextureAtlas");
    if (!root) {
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0, "Sprite atlas %s: no \"TextureAtlas\" element; no frames",
                                    xmlPath.c_str());
        return false;
    }
    const char* imagePath = TXmlFile::Attribute(root, "imagePath");
    if (!imagePath) {
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0, "Sprite atlas %s: \"imagePath\" is missing; no frames",
                                    xmlPath.c_str());
        return false;
    }
    // The picture is a file of the atlas's own skin, as a font's page is.
    if (!MyUtils::IsNameBelowFolder(imagePath)) {
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0,
                                    "Sprite atlas %s: picture \"%s\" refused: it must lie below the atlas's folder; "
                                    "no frames",
                                    xmlPath.c_str(), imagePath);
        return false;
    }
    if (const char* colour = TXmlFile::Attribute(root, "backgroundColor")) ReadColour(colour, mBackgroundColor);
    if (const char* blend = TXmlFile::Attribute(root, "blendMode")) mBlendMode = blend;
    const std::string::size_type slash = xmlPath.rfind('/');
    mFileName = (slash == std::string::npos ? std::string() : xmlPath.substr(0, slash + 1)) + imagePath;

    Frames frames;
    std::map<FrameKey, std::shared_ptr<TSprite>> firsts;
    for (const Node* s = root->first_node("sprite"); s; s = s->next_sibling("sprite")) {
        const char *n = TXmlFile::Attribute(s, "n"), *x = TXmlFile::Attribute(s, "x"), *y = TXmlFile::Attribute(s, "y"), *w = TXmlFile::Attribute(s, "w"),
                   *h = TXmlFile::Attribute(s, "h");
        if (!n || !x || !y || !w || !h) {
            velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0,
                                        "Sprite atlas %s: frame %zu lacks \"n\", \"x\", \"y\", \"w\" or \"h\"; no frames",
                                        xmlPath.c_str(), frames.size());
            return false;
        }
        auto sprite = std::make_shared<TSprite>();
        sprite->id = static_cast<int>(frames.size());
        sprite->x = TXmlFile::ReadInt(x);
        sprite->y = TXmlFile::ReadInt(y);
        sprite->width = TXmlFile::ReadInt(w);
        sprite->height = TXmlFile::ReadInt(h);
        sprite->rotate = s->first_attribute("r") != nullptr;
        if (const char* v = TXmlFile::Attribute(s, "oX")) sprite->xoffset = TXmlFile::ReadInt(v);
        if (const char* v = TXmlFile::Attribute(s, "oY")) sprite->yoffset = TXmlFile::ReadInt(v);
        if (const char* v = TXmlFile::Attribute(s, "pX")) sprite->xpivot = std::atof(v);
        if (const char* v = TXmlFile::Attribute(s, "pY")) sprite->ypivot = std::atof(v);
        const char *ow = TXmlFile::Attribute(s, "oW"), *oh = TXmlFile::Attribute(s, "oH");
        sprite->original_width = ow ? TXmlFile::ReadInt(ow) : sprite->width;
        sprite->original_height = oh ? TXmlFile::ReadInt(oh) : sprite->height;
        // A still of a frame (GetFrame) is made at its untrimmed size on the
        // draw thread: that size is a picture, held to the picture budget.
        if (!UntrimmedWithinBudget(*sprite)) {
            velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0,
                                        "Sprite atlas %s: frame %zu's untrimmed size %d x %d is past the picture "
                                        "limit of %lld pixels; no frames",
                                        xmlPath.c_str(), frames.size(), sprite->original_width,
                                        sprite->original_height, MyUtils::ImageLimits().MaxPixels);
            return false;
        }
        if (mOriginalWidth == 0) mOriginalWidth = sprite->original_width;
        if (mOriginalHeight == 0) mOriginalHeight = sprite->original_height;
        // A frame that repeats an earlier one exactly (an animation holding a
        // picture for several steps) shares its pixels instead of a copy.
        const auto first = firsts.try_emplace(KeyOf(*sprite), sprite).first;
        frames.push_back(first->second);
    }
    mSprites = std::move(frames);
    return !mSprites.empty();
}

void TSpriteAnimation::LoadStrip(const std::string& stripPath) {
    const bool white =
        velk_sdl2::TerminalFlavour == velk_sdl2::TOLVEX_FLAVOUR || velk_sdl2::TerminalFlavour == velk_sdl2::VRESK2_FLAVOUR;
    mBackgroundColor = white ? SDL_Color{255, 255, 255, 255} : SDL_Color{0, 0, 0, 255};
    SDL_Texture* strip = MyUtils::LoadTexture(GetRenderer(), stripPath);
    if (strip) SDL_SetTextureBlendMode(strip, SDL_BLENDMODE_BLEND);
    for (int index = 0;; ++index) {
        SDL_Texture* slide = velk_sdl2::TAppGuiModule::GetSlideFromImage(strip, mRect.w, mRect.h, index);
        if (!slide) break;
        auto sprite = std::make_shared<TSprite>();
        sprite->id = index;
        sprite->x = index * mRect.w;
        sprite->width = sprite->original_width = mRect.w;
        sprite->height = sprite->original_height = mRect.h;
        sprite->texture = slide;
        mSprites.push_back(std::move(sprite));
    }
    mOriginalWidth = mRect.w;
    mOriginalHeight = mRect.h;
    // The slides are textures of their own; the strip is not needed again.
    if (strip) SDL_DestroyTexture(strip);
}

int TSpriteAnimation::loadSpirtesThread(void* data) {
    auto* self = static_cast<TSpriteAnimation*>(data);
    self->CutFrames();
    SDL_SemPost(self->mLoadFinished);
    return 0;
}

void TSpriteAnimation::CutFrames() {
    SDL_Surface* loaded = MyUtils::LoadSurface(mFileName);
    if (!loaded) return;  // the loader logged why; the frames draw nothing
    // One 32-bit layout for every atlas, so paletted images keep their colours.
    SDL_Surface* atlas = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!atlas) return;
    SDL_SetSurfaceBlendMode(atlas, SDL_BLENDMODE_NONE);
    int outside = 0, overBudget = 0;
    // Frames of a sound atlas do not overlap, so together they are no larger
    // than the picture limit; a file of many distinct overlapping frames must
    // not multiply the memory its picture costs (repeated ones share).
    long long budget = MyUtils::ImageLimits().MaxPixels;
    for (const auto& sprite : mSprites) {
        if (mQuitLoader) break;
        if (sprite->surface) continue;  // a repeated frame, cut once
        const SDL_Rect src{sprite->x, sprite->y, sprite->width, sprite->height};
        if (src.w <= 0 || src.h <= 0 || src.x < 0 || src.y < 0 || src.x > atlas->w - src.w ||
            src.y > atlas->h - src.h) {
            ++outside;
            continue;
        }
        const long long pixels = static_cast<long long>(src.w) * src.h;
        if (pixels > budget) {
            ++overBudget;
            continue;
        }
        budget -= pixels;
        SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormat(0, src.w, src.h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!frame) continue;
        SDL_BlitSurface(atlas, &src, frame, nullptr);
        SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
        sprite->surface = frame;
    }
    SDL_FreeSurface(atlas);
    if (outside > 0)
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0,
                                    "Sprite atlas %s: %d frames lie outside the image; they draw nothing",
                                    mFileName.c_str(), outside);
    if (overBudget > 0)
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0,
                                    "Sprite atlas %s: %d frames over the picture limit in all; they draw nothing",
                                    mFileName.c_str(), overBudget);
}

void TSpriteAnimation::JoinLoader() {
    if (!mLoadThread) return;
    SDL_WaitThread(mLoadThread, nullptr);
    mLoadThread = nullptr;
    // A join outside draw leaves the end signal posted: taken here, so the
    // next load's draw does not mistake it for its own.
    SDL_SemTryWait(mLoadFinished);
}

void TSpriteAnimation::Load() {
    if (!mAtlasParsed || mCutRequested) return;
    mCutRequested = true;
    mQuitLoader = false;
    mLoadThread = SDL_CreateThread(&TSpriteAnimation::loadSpirtesThread, "loadSpirtes", this);
    if (!mLoadThread) {
        LOGS_LOG(logs::LogApp, Error, "Sprite atlas %s: no loader thread (%s); cut on this thread", mFileName.c_str(),
                 SDL_GetError());
        CutFrames();
    }
}

void TSpriteAnimation::Unload() {
    mQuitLoader = true;
    JoinLoader();
    if (!mAtlasParsed) return;
    for (const auto& sprite : mSprites) {
        if (sprite->texture) SDL_DestroyTexture(sprite->texture);
        if (sprite->surface) SDL_FreeSurface(sprite->surface);
        sprite->texture = nullptr;
        sprite->surface = nullptr;
    }
    mCutRequested = false;
    MarkChanged();
}

void TSpriteAnimation::LoadNow() {
    Load();
    JoinLoader();
}

SDL_Texture* TSpriteAnimation::MakeTexture(TSprite& sprite) const {
    if (sprite.texture || !sprite.surface) return sprite.texture;
    sprite.texture = SDL_CreateTextureFromSurface(GetRenderer(), sprite.surface);
    if (!sprite.texture) return nullptr;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    if (mBlendMode == "BLEND") mode = SDL_BLENDMODE_BLEND;
    if (mBlendMode == "ADD") mode = SDL_BLENDMODE_ADD;
    if (mBlendMode == "MOD") mode = SDL_BLENDMODE_MOD;
    SDL_SetTextureBlendMode(sprite.texture, mode);
    return sprite.texture;
}

namespace {
bool FullScreen(const TSprite& sprite) {
    return sprite.width == 1920 && sprite.height == 1080;
}
}  // namespace

SDL_Rect TSpriteAnimation::SpriteRect(const TSprite& sprite, SDL_Rect rect) const {
    if (mDestRect.w < sprite.original_width) rect.x -= (sprite.original_width - mDestRect.w) / 2;
    if (mDestRect.h < sprite.original_height) rect.y -= (sprite.original_height - mDestRect.h) / 2;
    if (mpParent) {
        rect.x += Round(sprite.xoffset * mResizeFactorX) + mDrawXOfset;
        rect.y += Round(sprite.yoffset * mResizeFactorY) + mDrawYOfset;
    } else {
        rect.x = Round((rect.x + sprite.xoffset) * mResizeFactorX) + mDrawXOfset;
        rect.y = Round((rect.y + sprite.yoffset) * mResizeFactorY) + mDrawYOfset;
    }
    rect.w = static_cast<int>(std::roundf(static_cast<float>(sprite.width * mResizeFactorX)));
    rect.h = static_cast<int>(std::roundf(static_cast<float>(sprite.height * mResizeFactorY)));
    return rect;
}

SDL_Rect TSpriteAnimation::PlaceRect() const {
    SDL_Rect rect = mDestRect;
    if (mpParent) {
        rect.x = mpParent->getX() + static_cast<int>(mOrigPosX * mResizeFactorX);
        rect.y = mpParent->getY() + static_cast<int>(mOrigPosY * mResizeFactorY);
    }
    return rect;
}

void TSpriteAnimation::MarkFrameChanged(int next) {
    // An upright animation changes only where the frame it leaves and the
    // frame it shows lie: a frame step redraws those, not the screen.
    if (mAngle > 0 || mSprites.empty()) return MarkChanged();
    const SDL_Rect place = PlaceRect();
    const int count = GetNumFrames();
    SDL_Rect rects[2]{};
    int n = 0;
    for (int frame : {mCurrentFrame, next})
        if (frame >= 0 && frame < count) {
            rects[n] = SpriteRect(*mSprites[frame], place);
            if (!SDL_RectEmpty(&rects[n])) ++n;
        }
    if (n == 0) return MarkChanged();
    for (int i = 0; i < n; ++i) MarkAreaChanged(rects[i]);
}

void TSpriteAnimation::DrawSprite(TSprite& sprite, SDL_Rect rect, bool fromDraw) {
    const bool made = !sprite.texture && sprite.surface;
    MakeTexture(sprite);
    if (made && (!fromDraw || !FullScreen(sprite))) {
        SDL_FreeSurface(sprite.surface);
        sprite.surface = nullptr;
    }
    if (!sprite.texture) return;
    rect = SpriteRect(sprite, rect);
    if (mBlendMode != "NONE") SDL_SetTextureAlphaMod(sprite.texture, static_cast<Uint8>(mAlpha));
    SDL_Renderer* renderer = GetRenderer();
    if (mAngle > 0) {
        mRotPivot = {rect.w / 2, rect.h};
        const bool centre = mRotPivot.x < 0 || mRotPivot.y < 0;
        SDL_RenderCopyEx(renderer, sprite.texture, nullptr, &rect, mAngle, centre ? nullptr : &mRotPivot,
                         SDL_FLIP_NONE);
    } else {
        SDL_RenderCopy(renderer, sprite.texture, nullptr, &rect);
    }
    if (fromDraw && FullScreen(sprite) && sprite.surface) {
        // Full-screen frames keep only their pixels between draws.
        SDL_DestroyTexture(sprite.texture);
        sprite.texture = nullptr;
    }
}

void TSpriteAnimation::Advance(int whole) { Step(whole, mCurrentFrame, mPlayed); }

void TSpriteAnimation::Step(int whole, int& frame, bool& played) const {
    const int count = GetNumFrames();
    if (mAnimationMode == NONE) {
        const int distance = mDestinationFrame - frame;
        const int step = std::min(whole, std::abs(distance));
        frame += distance < 0 ? -step : step;
        return;
    }
    frame += whole;
    if (frame >= count && !played) {
        played = true;
        if (mAnimationMode == LOOP) frame = frame - count + mLoopStopFrame;
    }
    if (mAnimationMode == LOOP && played) {
        const int range = mLoopStopFrame - mLoopStartFrame + 1;
        if (range <= 0) {
            // An empty range holds its start frame rather than divide by it.
            frame = mLoopStartFrame;
            return;
        }
        const int into = ((frame - mLoopStartFrame) % range + range) % range;
        frame = mLoopStartFrame + into;
    }
}

void TSpriteAnimation::drawLogic() {
    if (mLoadThread) {
        if (SDL_SemTryWait(mLoadFinished) == 0) {
            JoinLoader();
            MarkChanged();
        }
    } else if (!FinishPlaying() && !mSprites.empty() &&
               (mAnimationMode != NONE || mCurrentFrame != mDestinationFrame)) {
        // The same sum draw makes: a frame is due once it reaches one. Draw
        // then steps at this time, to the frame marked here.
        const Uint64 now = velk_sdl2::GetClock().GetTicks();
        mLogicDriven = true;
        if (mLastRefresh == 0) {
            mStepAt = now;
            MarkFrameChanged(mCurrentFrame);
        } else if (const float frames = mBuffer + static_cast<float>(now - mLastRefresh) / 1000.0f * mRefreshRate;
                   frames >= 1.0f) {
            int next = mCurrentFrame;
            bool played = mPlayed;
            Step(static_cast<int>(std::min(std::floor(frames), 1.0e6f)), next, played);
            mStepAt = now;
            MarkFrameChanged(next);
        }
    }
    TGuiComponent::drawLogic();
}

void TSpriteAnimation::draw() {
    if (!mCutRequested && mAtlasParsed) {
        // Loaded when first shown: this pass starts the cut, a later one draws.
        Load();
        return;
    }
    if (mLoadThread) {
        if (SDL_SemTryWait(mLoadFinished) != 0) return;
        JoinLoader();
    }
    // Driven by the frame loop, only a step drawLogic marked moves the
    // animation (once a pass, however many rectangles the pass draws).
    const bool step = !mLogicDriven || mStepAt != 0;
    const Uint64 now = mStepAt != 0 ? mStepAt : velk_sdl2::GetClock().GetTicks();
    mStepAt = 0;
    if (mLastRefresh == 0) mLastRefresh = now;
    const SDL_Rect rect = PlaceRect();
    if (FinishPlaying() || mSprites.empty()) return;
    if (step) {
        const float frames = mBuffer + static_cast<float>(now - mLastRefresh) / 1000.0f * mRefreshRate;
        const float whole = std::floor(frames);
        mBuffer = frames - whole;
        mLastRefresh = now;
        if (whole > 0) Advance(static_cast<int>(std::min(whole, 1.0e6f)));
    }
    const int count = GetNumFrames();
    if (mVisible && mCurrentFrame >= 0 && mCurrentFrame < count) DrawSprite(*mSprites[mCurrentFrame], rect, true);
    if (mAnimationMode == ONCE && mCurrentFrame >= count - 1) mPlayed = true;
    if (mHideAfterEnd && FinishPlaying()) _setVisible(false);
}

void TSpriteAnimation::drawFrame(int frame_id, SDL_Rect destRect) {
    LoadNow();
    if (!mVisible || frame_id < 0 || frame_id >= GetNumFrames()) return;
    DrawSprite(*mSprites[frame_id], destRect, false);
}

SDL_Texture* TSpriteAnimation::GetFrame(int frame_id) {
    LoadNow();
    if (frame_id < 0 || frame_id >= GetNumFrames()) return nullptr;
    TSprite& sprite = *mSprites[frame_id];
    // The atlas was read under the budget of its time.
    if (sprite.original_width <= 0 || sprite.original_height <= 0 || !UntrimmedWithinBudget(sprite)) {
        LOGS_LOG(logs::LogApp, Error, "Sprite atlas %s: frame %d has no usable size (%d x %d); no still",
                 mFileName.c_str(), frame_id, sprite.original_width, sprite.original_height);
        return nullptr;
    }
    // A still is made here, on the draw thread: no larger than a moment makes.
    const long long most = std::min(MyUtils::kMaxDrawnPixels, MyUtils::ImageLimits().MaxPixels);
    if (static_cast<long long>(sprite.original_width) * sprite.original_height > most) {
        LOGS_LOG(logs::LogApp, Error, "Sprite atlas %s: frame %d's still of %d x %d pixels is past %lld pixels; no still",
                 mFileName.c_str(), frame_id, sprite.original_width, sprite.original_height, most);
        return nullptr;
    }
    SDL_Texture* layer = velk_sdl2::TAppGuiModule::CreateLayer(nullptr, sprite.original_width, sprite.original_height,
                                                              0, mBackgroundColor.r, mBackgroundColor.g,
                                                              mBackgroundColor.b, 16);
    if (!layer) return nullptr;
    SDL_Renderer* renderer = GetRenderer();
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, layer);
    SDL_RenderClear(renderer);
    MakeTexture(sprite);
    if (sprite.surface && sprite.texture) {
        SDL_FreeSurface(sprite.surface);
        sprite.surface = nullptr;
    }
    if (sprite.texture) {
        const SDL_Rect r{sprite.xoffset, sprite.yoffset, sprite.width, sprite.height};
        if (sprite.rotate)
            SDL_RenderCopyEx(renderer, sprite.texture, nullptr, &r, 90.0, nullptr, SDL_FLIP_NONE);
        else
            SDL_RenderCopy(renderer, sprite.texture, nullptr, &r);
    }
    SDL_SetRenderTarget(renderer, previous);
    return layer;
}

// The loader writes only the frames' pixels; choosing a frame reads their
// count and geometry, so it never waits for the cut.
void TSpriteAnimation::SetFrame(int frame, bool animate) {
    frame = std::max(frame, 0);
    frame = std::min(frame, GetNumFrames() - 1);
    if (frame != mDestinationFrame || (!animate && frame != mCurrentFrame)) {
        // Under the frame loop each step towards it marks its own frames; a
        // jump marks the frame it leaves and the one it shows.
        if (!mLogicDriven)
            MarkChanged();
        else if (!animate)
            MarkFrameChanged(frame);
    }
    mDestinationFrame = frame;
    if (!animate) mCurrentFrame = frame;
}

void TSpriteAnimation::SetFrame(float percentOfAnimation, bool animate) {
    double frame = std::round(static_cast<double>(GetNumFrames() - 1) * percentOfAnimation);
    if (std::isnan(frame)) frame = 0.0;
    SetFrame(static_cast<int>(std::clamp(frame, -1.0e6, 1.0e6)), animate);
}

void TSpriteAnimation::CopyData(TSpriteAnimation* sprite) {
    JoinLoader();
    if (!sprite || sprite == this) return;
    // The source's frames are complete only once its own loader is done.
    sprite->LoadNow();
    mSprites = sprite->mSprites;
    mOriginalWidth = sprite->mOriginalWidth;
    mOriginalHeight = sprite->mOriginalHeight;
    mLoopStartFrame = sprite->mLoopStartFrame;
    mLoopStopFrame = sprite->mLoopStopFrame;
    mBlendMode = sprite->mBlendMode;
    MarkChanged();
}

void TSpriteAnimation::ResetAnimation() {
    mCurrentFrame = 0;
    mLastRefresh = 0;
    mResizeFactorX = mResizeFactorY = 1.0;
    mPlayed = false;
    mBuffer = 0.0f;
    MarkChanged();
}

void TSpriteAnimation::ResetAnimation(Uint32 frame) {
    ResetAnimation();
    mCurrentFrame = static_cast<int>(std::min<Uint32>(frame, 1u << 20));
}

void TSpriteAnimation::ReverseOrder() {
    JoinLoader();
    std::reverse(mSprites.begin(), mSprites.end());
    MarkChanged();
}
