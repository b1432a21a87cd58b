#include "velk-sdl2/TScaledCopy.h"

#include <algorithm>
#include <cstddef>

namespace velk_sdl2 {

void TScaledCopy::Resize(int srcW, int srcH, int dstW, int dstH) {
    mSrcW = std::max(srcW, 0);
    mSrcH = std::max(srcH, 0);
    mDstW = std::max(dstW, 0);
    mDstH = std::max(dstH, 0);
    MakeTaps(mSrcW, mDstW, mColumns);
    MakeTaps(mSrcH, mDstH, mRows);
}

void TScaledCopy::MakeTaps(int src, int dst, std::vector<TTap>& taps) {
    taps.assign(static_cast<std::size_t>(src > 0 ? dst : 0), TTap{0, 0, 0});
    for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
        // Pixel centres meet: position (i + 1/2) * src / dst - 1/2, in 1/65536.
        const Sint64 num = (2 * static_cast<Sint64>(i) + 1) * src - dst;
        Sint64 pos = num * 65536 / (2 * static_cast<Sint64>(dst));
        if (num < 0) pos = 0;
        int first = static_cast<int>(pos >> 16);
        int weight = static_cast<int>((pos & 0xFFFF) >> 8);
        if (first >= src - 1) {
            first = src - 1;
            weight = 0;
        }
        taps[static_cast<std::size_t>(i)] = TTap{first, std::min(first + 1, src - 1), weight};
    }
}

void TScaledCopy::Span(const std::vector<TTap>& taps, int a, int b, int* lo, int* hi) {
    // Taps only move forward, so the touching ones are contiguous.
    const auto begin = std::find_if(taps.begin(), taps.end(), [a](const TTap& t) { return t.second >= a; });
    const auto end = std::find_if(begin, taps.end(), [b](const TTap& t) { return t.first >= b; });
    *lo = static_cast<int>(begin - taps.begin());
    *hi = static_cast<int>(end - taps.begin());
}

namespace {

// The rectangle turned 180 degrees within a w x h area.
SDL_Rect Turn(const SDL_Rect& r, int w, int h) { return SDL_Rect{w - r.x - r.w, h - r.y - r.h, r.w, r.h}; }

}  // namespace

SDL_Rect TScaledCopy::DestinationOf(const SDL_Rect& changed, bool turned) const {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Span(mColumns, changed.x, changed.x + changed.w, &x0, &x1);
    Span(mRows, changed.y, changed.y + changed.h, &y0, &y1);
    if (changed.w <= 0 || changed.h <= 0 || x1 <= x0 || y1 <= y0) return SDL_Rect{0, 0, 0, 0};
    const SDL_Rect straight{x0, y0, x1 - x0, y1 - y0};
    return turned ? Turn(straight, mDstW, mDstH) : straight;
}

SDL_Rect TScaledCopy::SourceFor(const SDL_Rect& destination, bool turned) const {
    SDL_Rect d = turned ? Turn(destination, mDstW, mDstH) : destination;
    const SDL_Rect all{0, 0, mDstW, mDstH};
    if (!SDL_IntersectRect(&d, &all, &d)) return SDL_Rect{0, 0, 0, 0};
    const TTap& left = mColumns[static_cast<std::size_t>(d.x)];
    const TTap& right = mColumns[static_cast<std::size_t>(d.x + d.w - 1)];
    const TTap& top = mRows[static_cast<std::size_t>(d.y)];
    const TTap& bottom = mRows[static_cast<std::size_t>(d.y + d.h - 1)];
    return SDL_Rect{left.first, top.first, right.second - left.first + 1, bottom.second - top.first + 1};
}

void TScaledCopy::Copy(const Uint8* src, int srcPitch, Uint8* dst, int dstPitch, const SDL_Rect& destination,
                       bool turned) {
    SDL_Rect d = turned ? Turn(destination, mDstW, mDstH) : destination;
    const SDL_Rect all{0, 0, mDstW, mDstH};
    if (!SDL_IntersectRect(&d, &all, &d)) return;
    const SDL_Rect s = SourceFor(d, false);
    mLine.resize(static_cast<std::size_t>(s.w) * 4);
    for (int y = d.y; y < d.y + d.h; ++y) {
        // Vertical blend of the two source rows, kept at 16 bits.
        const TTap& row = mRows[static_cast<std::size_t>(y)];
        const Uint8* upper = src + static_cast<std::ptrdiff_t>(row.first - s.y) * srcPitch;
        const Uint8* lower = src + static_cast<std::ptrdiff_t>(row.second - s.y) * srcPitch;
        const unsigned wy = static_cast<unsigned>(row.weight);
        for (std::size_t i = 0; i < mLine.size(); ++i)
            mLine[i] = static_cast<Uint16>(upper[i] * (256 - wy) + lower[i] * wy);
        // Horizontal blend into the destination row, turned when asked.
        const int outY = turned ? mDstH - 1 - y : y;
        Uint8* out = dst + static_cast<std::ptrdiff_t>(outY - destination.y) * dstPitch;
        for (int x = d.x; x < d.x + d.w; ++x) {
            const TTap& column = mColumns[static_cast<std::size_t>(x)];
            const Uint16* a = &mLine[static_cast<std::size_t>(column.first - s.x) * 4];
            const Uint16* b = &mLine[static_cast<std::size_t>(column.second - s.x) * 4];
            const unsigned wx = static_cast<unsigned>(column.weight);
            const int outX = turned ? mDstW - 1 - x : x;
            Uint8* p = out + static_cast<std::ptrdiff_t>(outX - destination.x) * 4;
            for (int c = 0; c < 4; ++c) p[c] = static_cast<Uint8>((a[c] * (256 - wx) + b[c] * wx + 32768) >> 16);
        }
    }
}

}  // namespace velk_sdl2
