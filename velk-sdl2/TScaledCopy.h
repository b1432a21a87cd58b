#pragma once
// Copies a picture of 32-bit pixels to its scaled (bilinear) and optionally
// turned (180 degrees) place. Each destination pixel is computed from the
// same source pixels with the same weights whichever rectangle asks for it,
// so copying only the rectangles that changed gives the very picture a whole
// copy gives. Owned and used by one thread (the draw thread).

#include <SDL_rect.h>
#include <SDL_stdinc.h>

#include <vector>

namespace velk_sdl2 {

class TScaledCopy {
public:
    // Scales a source of srcW x srcH to dstW x dstH; empty sizes copy nothing.
    void Resize(int srcW, int srcH, int dstW, int dstH);
    bool Fits(int srcW, int srcH, int dstW, int dstH) const {
        return srcW == mSrcW && srcH == mSrcH && dstW == mDstW && dstH == mDstH;
    }
    // The destination rectangle whose pixels depend on the source rectangle
    // changed (empty when it lies outside the source).
    SDL_Rect DestinationOf(const SDL_Rect& changed, bool turned) const;
    // The source rectangle the destination rectangle is computed from.
    SDL_Rect SourceFor(const SDL_Rect& destination, bool turned) const;
    // Writes the destination rectangle into dst (pitches in bytes) from src,
    // which holds the pixels of SourceFor(destination, turned) from its first
    // byte.
    void Copy(const Uint8* src, int srcPitch, Uint8* dst, int dstPitch, const SDL_Rect& destination, bool turned);

private:
    // One destination column or row: the two source pixels it lies between
    // and the second one's weight (0..256).
    struct TTap {
        int first;
        int second;
        int weight;
    };
    static void MakeTaps(int src, int dst, std::vector<TTap>& taps);
    // The destination span [lo, hi) touching the source span [a, b); empty
    // when none does.
    static void Span(const std::vector<TTap>& taps, int a, int b, int* lo, int* hi);

    int mSrcW = 0, mSrcH = 0, mDstW = 0, mDstH = 0;
    // Source row `row` scaled horizontally over the destination columns
    // [x0, x0 + w), 4 channels of 16 bits a pixel, in window order.
    const Uint16* ScaledRow(const Uint8* src, int srcPitch, int srcX, int srcY, int row, int x0, int w, bool turned);

    std::vector<TTap> mColumns;  // one per destination column
    std::vector<TTap> mRows;     // one per destination row
    // Two source rows scaled horizontally, and which rows they are (-1: none).
    std::vector<Uint16> mScaled[2];
    int mScaledRow[2] = {-1, -1};
    int mNextSlot = 0;
};

}  // namespace velk_sdl2
