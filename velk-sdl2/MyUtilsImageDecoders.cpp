#include "velk-sdl2/MyUtilsImageDecoders.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "velk-sdl2/MyUtilsWebpCodes.h"

namespace MyUtils {
namespace {

// PNG ---------------------------------------------------------------------

// PNGs are read with libpng directly rather than through SDL_image: its error
// text ("IDAT: CRC error") then comes back to us for the log instead of going
// to the console without the file's name. 16-bit samples keep their high
// byte, as SDL_image kept it; only a file that declares a gamma of its own
// (neither sRGB nor 1/2.2) is converted to the display's.
struct PngRead {
    SDL_RWops* rw;
    char message[256];
    // What libpng holds now and may hold, in bytes: its rows and its inflate
    // state beside the surface decoded into stay within one and a half
    // budgets, however wide the picture.
    std::size_t held;
    std::size_t ceiling;
    std::size_t bound;  // the ceiling before the surface took its share
    bool refused;  // message says why; libpng's own word does not replace it
};

void PngError(png_structp png, png_const_charp message) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    if (!read->refused) std::snprintf(read->message, sizeof read->message, "%s", message);
    png_longjmp(png, 1);
}

void PngRefuse(PngRead& read) {
    std::snprintf(read.message, sizeof read.message, "refused, the PNG's rows and pixels need more than %zu bytes",
                  read.bound);
    read.refused = true;
}

// libpng's blocks carry their size in front of them, so what it holds is
// known when they are freed.
constexpr std::size_t kPngBlockHeader = alignof(std::max_align_t);

png_voidp PngMalloc(png_structp png, png_alloc_size_t bytes) {
    auto* read = static_cast<PngRead*>(png_get_mem_ptr(png));
    if (bytes > read->ceiling - read->held) {
        if (!read->refused) PngRefuse(*read);
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(bytes + kPngBlockHeader));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    read->held += bytes;
    return block + kPngBlockHeader;
}

void PngFree(png_structp png, png_voidp pointer) {
    if (!pointer) return;
    auto* read = static_cast<PngRead*>(png_get_mem_ptr(png));
    unsigned char* block = static_cast<unsigned char*>(pointer) - kPngBlockHeader;
    png_alloc_size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    read->held -= bytes;
    std::free(block);
}

void PngWarning(png_structp, png_const_charp) {}

void PngReadData(png_structp png, png_bytep out, png_size_t n) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    if (SDL_RWread(read->rw, out, 1, n) != n) png_error(png, "the file ends early");
}

// The display needs none of these: libpng skips them unread (never inflating
// a compressed text), as it does every chunk it does not know.
constexpr png_byte kPngChunksSkipped[] = "bKGD" "cHRM" "eXIf" "hIST" "iCCP" "iTXt" "oFFs" "pCAL"
                                         "pHYs" "sBIT" "sCAL" "sPLT" "sTER" "tEXt" "tIME" "zTXt";

// The largest chunk libpng will take into memory: the chunks still read
// (palette, transparency, gamma) hold a few hundred bytes at most.
constexpr png_alloc_size_t kPngChunkMax = 64 * 1024;

// A picture within the budget loads whatever its sides (libpng's own
// default refuses a million pixels a side).
void LimitPng(png_structp png, long long maxPixels) {
    const auto side = static_cast<png_uint_32>(std::min<long long>(maxPixels, PNG_UINT_31_MAX));
    png_set_user_limits(png, side, side);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPngChunksSkipped,
                                static_cast<int>(sizeof kPngChunksSkipped / 4));
    png_set_chunk_cache_max(png, 1);  // no text, sPLT or unknown chunk kept
    png_set_chunk_malloc_max(png, kPngChunkMax);
}

// What libpng holds whatever the picture: its own structures and the
// inflate state with its window.
constexpr std::size_t kPngTables = 1024 * 1024;

// Only plain data lives across the jumps back from libpng's errors.
SDL_Surface* DecodePngInto(SDL_RWops* rw, long long maxPixels, char (&error)[256]) {
    const std::size_t bound = static_cast<std::size_t>(maxPixels * 4 * 3 / 2) + kPngTables;
    PngRead read{rw, {}, 0, bound, bound, false};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &read, PngError, PngWarning, &read, PngMalloc,
                                               PngFree);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    SDL_Surface* volatile surface = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        std::snprintf(error, sizeof error, "%s", read.message[0] ? read.message : "out of memory");
        png_destroy_read_struct(&png, &info, nullptr);
        SDL_FreeSurface(surface);
        return nullptr;
    }
    LimitPng(png, maxPixels);
    png_set_read_fn(png, &read, PngReadData);
    png_read_info(png, info);
    double gamma = 0;
    if (!png_get_valid(png, info, PNG_INFO_sRGB) && png_get_gAMA(png, info, &gamma) && gamma > 0 &&
        std::fabs(gamma * 2.2 - 1) > 0.05)
        png_set_gamma(png, PNG_DEFAULT_sRGB, gamma);
    png_set_strip_16(png);
    png_set_expand(png);  // palette and small grays to 8-bit samples, transparency to alpha
    png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    // The surface's share is set aside first, so the rows libpng allocates
    // next (and the inflate state after them) fit beside it or are refused
    // before they are touched.
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const std::size_t surfaceBytes = ((std::size_t{w} * (alpha ? 4 : 3) + 3) & ~std::size_t{3}) * h;
    if (surfaceBytes > read.ceiling - read.held) {
        PngRefuse(read);
        png_error(png, read.message);
    }
    read.ceiling -= surfaceBytes;
    png_read_update_info(png, info);
    if ((png_get_channels(png, info) == 4) != alpha) png_error(png, "the PNG's channels are not as its header said");
    surface = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(w), static_cast<int>(h), alpha ? 32 : 24,
                                             alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
    if (!surface) png_error(png, SDL_GetError());
    // Row by row into the surface: no table of row pointers as long as the
    // picture is high.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < surface->h; ++y)
            png_read_row(png, static_cast<png_bytep>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch,
                         nullptr);
    // The rest of the file (text after the pixels) is not read at all.
    png_destroy_read_struct(&png, &info, nullptr);
    return surface;
}

// JPEG --------------------------------------------------------------------

// What libjpeg may hold besides its whole-picture buffers: tables, row
// buffers, its own bookkeeping.
constexpr long long kJpegTables = 1024 * 1024;

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 64];
};

// Every error ends the decode. libjpeg swaps whole-picture buffers that do
// not fit its memory ceiling out to a backing store, which this build has
// not: that error is the ceiling's refusal.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    if (error->pub.msg_code == JERR_NO_BACKING_STORE) {
        std::snprintf(error->message, sizeof error->message,
                      "refused, the JPEG's whole-picture buffers do not fit in %ld bytes",
                      cinfo->mem->max_memory_to_use);
    } else {
        char text[JMSG_LENGTH_MAX];
        error->pub.format_message(cinfo, text);
        std::snprintf(error->message, sizeof error->message, "%s", text);
    }
    std::longjmp(error->jump, 1);
}

// Warnings (a file that ends early, a bad code) leave the decode going, as
// SDL_image let them, and print nothing.
void JpegQuiet(j_common_ptr) {}

// Called as each scan is read in: a picture with too many of them ends here.
void JpegScanLimit(j_common_ptr cinfo) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number <= kMaxJpegScans) return;
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(error->message, sizeof error->message, "refused, the JPEG has more than %d scans", kMaxJpegScans);
    std::longjmp(error->jump, 1);
}

struct JpegSource {
    jpeg_source_mgr pub;
    SDL_RWops* rw;
    JOCTET buffer[4096];
};

void JpegInit(j_decompress_ptr) {}
void JpegTerm(j_decompress_ptr) {}

// At the end of the file an end marker is made up (with a warning), so a
// cut file shows what it holds, as libjpeg's own readers do.
boolean JpegFill(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    std::size_t n = SDL_RWread(source->rw, source->buffer, 1, sizeof source->buffer);
    if (n == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        n = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = n;
    return TRUE;
}

void JpegSkip(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* source = cinfo->src;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        JpegFill(cinfo);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

// Four-component pictures come as CMYK with the inks inverted, as Adobe's
// encoders (and libjpeg) write them.
void CmykRowToRgb(const JSAMPLE* cmyk, Uint8* rgb, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = cmyk[3];
        for (int c = 0; c < 3; ++c) rgb[c] = static_cast<Uint8>((cmyk[c] * k + 127) / 255);
    }
}

// Only plain data lives across the jumps back from libjpeg's errors.
SDL_Surface* DecodeJpegInto(SDL_RWops* rw, long long maxPixels, char (&error)[JMSG_LENGTH_MAX + 64]) {
    jpeg_decompress_struct cinfo{};
    JpegError failure;
    JpegSource source;
    jpeg_progress_mgr progress{};
    SDL_Surface* volatile surface = nullptr;
    JSAMPLE* volatile cmykRow = nullptr;
    cinfo.err = jpeg_std_error(&failure.pub);
    failure.pub.error_exit = JpegErrorExit;
    failure.pub.output_message = JpegQuiet;
    failure.message[0] = '\0';
    if (setjmp(failure.jump)) {
        std::snprintf(error, sizeof error, "%s", failure.message[0] ? failure.message : "out of memory");
        jpeg_destroy_decompress(&cinfo);
        SDL_free(cmykRow);
        SDL_FreeSurface(surface);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    source.rw = rw;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.pub.init_source = JpegInit;
    source.pub.fill_input_buffer = JpegFill;
    source.pub.skip_input_data = JpegSkip;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = JpegTerm;
    cinfo.src = &source.pub;
    progress.progress_monitor = JpegScanLimit;
    cinfo.progress = &progress;
    jpeg_read_header(&cinfo, TRUE);

    const bool cmyk = cinfo.num_components == 4;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // The surface decoded into and the library's buffers together stay
    // within one and a half budgets.
    const long long surfaceBytes = static_cast<long long>(cinfo.image_width) * cinfo.image_height * 3;
    const long long ceiling = maxPixels * 4 * 3 / 2 - surfaceBytes + kJpegTables;
    cinfo.mem->max_memory_to_use = static_cast<long>(ceiling > kJpegTables ? ceiling : kJpegTables);
    jpeg_start_decompress(&cinfo);  // a picture of many scans reads them all in here
    JpegScanLimit(reinterpret_cast<j_common_ptr>(&cinfo));

    surface = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(cinfo.output_width),
                                             static_cast<int>(cinfo.output_height), 24, SDL_PIXELFORMAT_RGB24);
    if (cmyk && surface) cmykRow = static_cast<JSAMPLE*>(SDL_malloc(std::size_t{cinfo.output_width} * 4));
    if (!surface || (cmyk && !cmykRow)) {
        std::snprintf(failure.message, sizeof failure.message, "%s", SDL_GetError());
        std::longjmp(failure.jump, 1);
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        Uint8* row = static_cast<Uint8*>(surface->pixels) + std::size_t{cinfo.output_scanline} * surface->pitch;
        JSAMPROW into = cmyk ? cmykRow : row;
        if (jpeg_read_scanlines(&cinfo, &into, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EMPTY);
        if (cmyk) CmykRowToRgb(cmykRow, row, cinfo.output_width);
    }
    // Whatever follows the last row (more scans, trailing bytes) is not read.
    jpeg_destroy_decompress(&cinfo);
    SDL_free(cmykRow);
    return surface;
}

// GIF ---------------------------------------------------------------------

int GifRead(GifFileType* gif, GifByteType* out, int n) {
    return static_cast<int>(SDL_RWread(static_cast<SDL_RWops*>(gif->UserData), out, 1, static_cast<std::size_t>(n)));
}

const char* GifText(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "the GIF decoder failed";
}

// The first frame's rows, in the order an interlaced frame stores them.
bool ReadGifRows(GifFileType* gif, SDL_Surface* surface) {
    const bool interlaced = gif->Image.Interlace;
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? starts[pass] : 0; y < surface->h; y += interlaced ? steps[pass] : 1)
            if (DGifGetLine(gif, static_cast<GifPixelType*>(surface->pixels) + std::size_t(y) * surface->pitch,
                            surface->w) == GIF_ERROR)
                return false;
    return true;
}

SDL_Surface* ReadGifFrame(GifFileType* gif, int transparent, long long maxPixels, std::string& reason) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        reason = GifText(gif->Error);
        return nullptr;
    }
    const long long w = gif->Image.Width, h = gif->Image.Height;
    if (w <= 0 || h <= 0 || w * h > maxPixels) {
        reason = "refused, the GIF frame is " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        return nullptr;
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(w), static_cast<int>(h), 8, SDL_PIXELFORMAT_INDEX8);
    if (!surface) {
        reason = SDL_GetError();
        return nullptr;
    }
    // Colours the table does not give stay as SDL made them.
    if (const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap) {
        SDL_Color colours[256];
        const int count = map->ColorCount < 256 ? map->ColorCount : 256;
        for (int i = 0; i < count; ++i)
            colours[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
        SDL_SetPaletteColors(surface->format->palette, colours, 0, count);
    }
    if (transparent >= 0) SDL_SetColorKey(surface, SDL_TRUE, static_cast<Uint32>(transparent));
    if (!ReadGifRows(gif, surface)) {
        reason = GifText(gif->Error);
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

// Records up to the first frame: its extensions give the transparent colour.
SDL_Surface* ReadFirstGifFrame(GifFileType* gif, long long maxPixels, std::string& reason) {
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == IMAGE_DESC_RECORD_TYPE) return ReadGifFrame(gif, transparent, maxPixels, reason);
        if (type == TERMINATE_RECORD_TYPE) {
            reason = "the GIF has no picture";
            return nullptr;
        }
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
        GraphicsControlBlock control;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            transparent = control.TransparentColor;
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                reason = GifText(gif->Error);
                return nullptr;
            }
    }
    reason = GifText(gif->Error);
    return nullptr;
}

// WEBP --------------------------------------------------------------------

// What libwebp holds beside the surface while it decodes, by the picture's
// features: a lossless picture is decoded whole as 32-bit pixels, its
// transform and code-group images taking up to three quarters of a byte a
// pixel more; a lossy one keeps a few rows, and its alpha plane whole (once
// more as a lossless picture of its own when that plane is coded so). Rows
// and tables are the rest.
long long WebpBuffers(const WebPBitstreamFeatures& features) {
    const long long pixels = static_cast<long long>(features.width) * features.height;
    const long long whole = pixels * 4 + pixels * 3 / 4;
    const long long rows = static_cast<long long>(features.width) * 128 + 1024 * 1024;
    if (features.format != 1) return whole + rows;  // lossless (or undefined)
    return (features.has_alpha ? pixels + whole : 0) + rows;
}

const char* WebpText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "the WEBP data is broken";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "the WEBP uses a feature its decoder lacks";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the WEBP file ends early";
        default:
            return "the WEBP decoder failed";
    }
}

// The file from rw's position to its end, when it is no larger than bound.
bool ReadWebpFile(SDL_RWops* rw, long long bound, std::vector<Uint8>& data, std::string& reason) {
    const Sint64 start = SDL_RWtell(rw), end = SDL_RWsize(rw);
    if (start < 0 || end < start) {
        reason = "the WEBP file cannot be measured";
        return false;
    }
    const long long bytes = end - start;
    if (bytes > bound) {
        reason = "refused, the WEBP file is " + std::to_string(bytes) + " bytes, more than " + std::to_string(bound);
        return false;
    }
    data.resize(static_cast<std::size_t>(bytes));
    if (SDL_RWread(rw, data.data(), 1, data.size()) != data.size()) {
        reason = "the WEBP file ends early";
        return false;
    }
    return true;
}

}  // namespace

SDL_Surface* DecodePng(SDL_RWops* rw, long long maxPixels, std::string& reason) {
    char error[256] = {};
    SDL_Surface* surface = DecodePngInto(rw, maxPixels, error);
    if (!surface) reason = error;
    return surface;
}

SDL_Surface* DecodeJpeg(SDL_RWops* rw, long long maxPixels, std::string& reason) {
    char error[JMSG_LENGTH_MAX + 64] = {};
    SDL_Surface* surface = DecodeJpegInto(rw, maxPixels, error);
    if (!surface) reason = error;
    return surface;
}

SDL_Surface* DecodeGif(SDL_RWops* rw, long long maxPixels, std::string& reason) {
    int error = 0;
    GifFileType* gif = DGifOpen(rw, GifRead, &error);
    if (!gif) {
        reason = GifText(error);
        return nullptr;
    }
    SDL_Surface* surface = ReadFirstGifFrame(gif, maxPixels, reason);
    DGifCloseFile(gif, &error);
    return surface;
}

SDL_Surface* DecodeWebp(SDL_RWops* rw, long long maxPixels, std::string& reason) {
    const long long bound = maxPixels * 4 * 3 / 2;
    std::vector<Uint8> data;
    if (!ReadWebpFile(rw, bound, data, reason)) return nullptr;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        reason = "the WEBP decoder is of another version";
        return nullptr;
    }
    VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input);
    if (status != VP8_STATUS_OK) {
        reason = WebpText(status);
        return nullptr;
    }
    const WebPBitstreamFeatures& features = config.input;
    if (features.has_animation) {
        reason = "refused, the WEBP is animated; only still pictures load";
        return nullptr;
    }
    const long long w = features.width, h = features.height;
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    if (w <= 0 || h <= 0 || w > maxPixels / h) {
        reason = "refused, the WEBP is " + size;
        return nullptr;
    }
    const bool alpha = features.has_alpha != 0;
    const long long surfaceBytes = ((w * (alpha ? 4 : 3) + 3) & ~3LL) * h;
    // A lossless stream's code tables are counted from its entropy image,
    // before libwebp allocates them.
    TWebpCodeCost codes;
    if (!WebpCodeCost(data.data(), data.size(), features.width, features.height, codes, reason)) return nullptr;
    const long long needed =
        static_cast<long long>(data.size()) + surfaceBytes + WebpBuffers(features) + codes.bytes;
    if (needed > bound) {
        reason = std::string("refused, a ") + (features.format == 1 ? "lossy" : "lossless") + " WEBP" +
                 (alpha ? " with alpha" : "") + " of " + size +
                 (codes.groups > 1 ? " and " + std::to_string(codes.groups) + " code groups" : std::string()) +
                 " needs " + std::to_string(needed) + " bytes to decode, more than " + std::to_string(bound);
        return nullptr;
    }
    if (codes.mostInAStream > kMaxWebpCodeGroups) {
        reason = "refused, a lossless WEBP of " + size + " names " + std::to_string(codes.mostInAStream) +
                 " code groups, more than " + std::to_string(kMaxWebpCodeGroups);
        return nullptr;
    }
    // The pixels are left unwritten until the decoder writes them: SDL would
    // clear the whole surface first, seconds at the budget, for a header
    // whose data then fails in its first bytes.
    const int pitch = static_cast<int>((w * (alpha ? 4 : 3) + 3) & ~3LL);
    void* pixels = SDL_malloc(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h));
    if (!pixels) {
        reason = "out of memory for the surface";
        return nullptr;
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, static_cast<int>(w), static_cast<int>(h), alpha ? 32 : 24, pitch,
                                           alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
    if (!surface) {
        reason = SDL_GetError();
        SDL_free(pixels);
        return nullptr;
    }
    surface->flags &= ~SDL_PREALLOC;  // the surface owns its pixels: SDL_FreeSurface frees them
    // Straight into the surface: libwebp keeps no picture of its own output.
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = static_cast<uint8_t*>(surface->pixels);
    config.output.u.RGBA.stride = surface->pitch;
    config.output.u.RGBA.size = static_cast<std::size_t>(surface->pitch) * static_cast<std::size_t>(surface->h);
    status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        reason = WebpText(status);
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

}  // namespace MyUtils
