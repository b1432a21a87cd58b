#pragma once
// Pictures made in the test by the formats' own encoders (libjpeg, giflib,
// libpng, libwebp), in the shapes a decoder's limits are for: progressive and
// four-component JPEGs, JPEGs of many scans, PNGs full of compressed text or
// a million pixels wide, GIFs whose image data is there to be broken byte by
// byte, lossless and animated WEBPs. Each gives the file's bytes.

#include <SDL2/SDL.h>
#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace velk_test {

class CraftedPictures {
public:
    // A JPEG of one colour: samples as stored (gray; R, G, B; or the four
    // inks of a CMYK picture, which libjpeg stores inverted). RGB pictures are
    // coded as YCbCr, colour halved both ways when subsampled, else kept
    // whole; CMYK pictures as YCCK, colour halved, when subsampled.
    struct JpegShape {
        int w, h;
        int components;  // 1, 3 or 4
        bool progressive;
        bool subsampled;
    };
    static std::string Jpeg(const JpegShape& shape, const std::array<Uint8, 4>& samples) {
        jpeg_compress_struct c;
        jpeg_error_mgr error;
        c.err = jpeg_std_error(&error);
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = static_cast<JDIMENSION>(shape.w);
        c.image_height = static_cast<JDIMENSION>(shape.h);
        c.input_components = shape.components;
        c.in_color_space = shape.components == 1 ? JCS_GRAYSCALE : shape.components == 4 ? JCS_CMYK : JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 100, TRUE);
        if (shape.components == 4 && shape.subsampled) jpeg_set_colorspace(&c, JCS_YCCK);
        if (shape.components == 3) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = shape.subsampled ? 2 : 1;
        if (shape.progressive) jpeg_simple_progression(&c);
        jpeg_start_compress(&c, TRUE);
        std::vector<JSAMPLE> row(static_cast<std::size_t>(shape.w) * shape.components);
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = samples[i % shape.components];
        JSAMPROW rows[] = {row.data()};
        while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::string bytes(reinterpret_cast<char*>(out), size);
        std::free(out);
        return bytes;
    }

    // A small progressive gray JPEG with extra AC scans of no data before its
    // end: each still makes the decoder pass over every coefficient.
    static std::string JpegOfScans(int extraScans) {
        std::string jpeg = Jpeg({16, 16, 1, true, false}, {128, 0, 0, 0});
        std::string scans;
        for (int i = 0; i < extraScans; ++i) scans += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);
        return jpeg.insert(jpeg.size() - 2, scans);
    }

    // A 1 x 1 PNG of colour (10, 20, 30) whose zTXt and iTXt chunks, before
    // its pixels, each inflate to textBytes; tEXt chunks of that size when
    // not compressed.
    static std::string PngWithText(int chunks, std::size_t textBytes, bool compressed = true) {
        std::string bytes;
        png_infop info = nullptr;
        png_structp png = PngWriter(bytes, info);
        png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        std::string text(textBytes, 'a');
        char key[] = "Comment";
        std::vector<png_text> texts(static_cast<std::size_t>(chunks));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            texts[i] = {};
            texts[i].compression = !compressed ? PNG_TEXT_COMPRESSION_NONE
                                   : i % 2     ? PNG_ITXT_COMPRESSION_zTXt
                                               : PNG_TEXT_COMPRESSION_zTXt;
            texts[i].key = key;
            texts[i].text = text.data();
            texts[i].text_length = text.size();
        }
        png_set_text(png, info, texts.data(), chunks);
        png_write_info(png, info);
        png_byte pixel[] = {10, 20, 30};
        png_write_row(png, pixel);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return bytes;
    }

    // A w x h PNG of one colour, unfiltered and quickly compressed (so a row
    // of millions of pixels costs the encoder little), of the colour type
    // and sample depth given; 16-bit samples repeat the byte.
    static std::string Png(int w, int h, int colourType, int depth, const std::array<Uint8, 4>& rgba) {
        std::string bytes;
        png_infop info = nullptr;
        png_structp png = PngWriter(bytes, info);
        png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colourType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png, 1);
        png_write_info(png, info);
        const int channels = png_get_channels(png, info), bytesPerSample = depth / 8;
        std::vector<png_byte> row(static_cast<std::size_t>(w) * channels * bytesPerSample);
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = rgba[i / bytesPerSample % channels];
        for (int y = 0; y < h; ++y) png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return bytes;
    }

    // The colour of pixel (x, y) in the WEBPs below: every pixel of a
    // 256 x 256 block differs, so a lossless picture keeps no palette.
    static SDL_Color WebpPattern(int x, int y, bool alpha) {
        return {Uint8(x), Uint8(y), Uint8(x ^ y), alpha ? Uint8(x + y) : Uint8(255)};
    }

    // A w x h WEBP of the pattern (or of its first colour, quick to make
    // when only the size matters), lossy or lossless, with alpha or opaque,
    // encoded at the encoder's quickest.
    static std::string Webp(int w, int h, bool lossless, bool alpha, bool patterned = true) {
        std::vector<Uint8> pixels = WebpPixels(w, h, alpha);
        if (!patterned)
            for (std::size_t i = 4; i < pixels.size(); ++i) pixels[i] = pixels[i % 4];
        WebPConfig config;
        WebPConfigInit(&config);
        config.lossless = lossless;
        config.method = 0;
        config.quality = lossless ? 0 : 75;
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = w;
        picture.height = h;
        picture.use_argb = lossless;
        alpha ? WebPPictureImportRGBA(&picture, pixels.data(), w * 4)
              : WebPPictureImportRGBX(&picture, pixels.data(), w * 4);
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        WebPEncode(&config, &picture);
        std::string bytes(reinterpret_cast<char*>(writer.mem), writer.size);
        WebPMemoryWriterClear(&writer);
        WebPPictureFree(&picture);
        return bytes;
    }

    // A side x side lossless WEBP whose entropy image (a pixel for each 4 x 4
    // block) names groups code groups in turn, up to one per block (one
    // group: a picture of any size in a few bytes). Every
    // group's codes are of one symbol, so its pixels take no bits: the file
    // is its entropy image and five tiny codes a group, and the picture
    // decodes to transparent black (declared with alpha or opaque). No encoder writes one; its cost is all
    // in the decoder's tables.
    static std::string LosslessWebpOfGroups(int side, int groups, bool alpha = false) {
        BitWriter out;
        out.Put(0x2F, 8);
        out.Put(static_cast<unsigned>(side - 1), 14);
        out.Put(static_cast<unsigned>(side - 1), 14);
        out.Put(alpha ? 1 : 0, 1);
        out.Put(0, 3 + 1 + 1);  // version 0, no transform, no colour cache
        out.Put(1, 1);              // an entropy image of a pixel a 4 x 4 block
        out.Put(0, 3);
        out.Put(0, 1);  // its own colour cache: none
        // Green and red: every symbol below 256 eight bits long, told by a
        // code-length code of one symbol (8) that takes no bits, up to 256;
        // for one group, symbol 0 alone, so the entropy image takes no bits.
        for (int code = 0; code < 2 && groups > 1; ++code) {
            out.Put(0, 1);
            out.Put(12 - 4, 4);
            for (int i = 0; i < 12; ++i) out.Put(i == 11 ? 1 : 0, 3);  // the twelfth in order is length 8
            out.Put(1, 1);
            out.Put(3, 3);
            out.Put(256 - 2, 8);
        }
        for (int code = groups > 1 ? 2 : 0; code < 5; ++code) out.Put(0b0001, 4);  // symbol 0 alone
        const int blocks = (side + 3) / 4;
        for (int i = 0; i < blocks * blocks && groups > 1; ++i) {
            const int group = i % groups;
            out.PutCode(static_cast<unsigned>(group & 255), 8);  // green
            out.PutCode(static_cast<unsigned>(group >> 8), 8);   // red
        }
        for (int group = 0; group < groups; ++group)
            for (int code = 0; code < 5; ++code) out.Put(0b0001, 4);
        std::string stream = out.Bytes() + std::string(4, '\0');
        if (stream.size() % 2) stream += '\0';
        return "RIFF" + Le32(static_cast<Uint32>(stream.size() + 12)) + "WEBPVP8L" +
               Le32(static_cast<Uint32>(stream.size())) + stream;
    }

    // An animated WEBP of two w x h frames of the pattern.
    static std::string AnimatedWebp(int w, int h) {
        WebPAnimEncoderOptions options;
        WebPAnimEncoderOptionsInit(&options);
        WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
        WebPConfig config;
        WebPConfigInit(&config);
        std::vector<Uint8> pixels = WebpPixels(w, h, true);
        for (int frame = 0; frame < 2; ++frame) {
            WebPPicture picture;
            WebPPictureInit(&picture);
            picture.width = w;
            picture.height = h;
            picture.use_argb = 1;
            for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = Uint8(pixels[i] + 128 * frame);
            WebPPictureImportRGBA(&picture, pixels.data(), w * 4);
            WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config);
            WebPPictureFree(&picture);
        }
        WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
        WebPData data;
        WebPDataInit(&data);
        WebPAnimEncoderAssemble(encoder, &data);
        std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
        WebPDataClear(&data);
        WebPAnimEncoderDelete(encoder);
        return bytes;
    }

    // A GIF89a of one frame at the screen's size: pixels are indices into
    // colours (2..256 of them, a power of two), the transparent one marked in
    // a graphics control extension when not negative, rows interlaced when
    // asked.
    static std::string Gif(int w, int h, const std::vector<Uint8>& pixels, const std::vector<SDL_Color>& colours,
                           int transparent, bool interlaced) {
        std::string bytes;
        int error = 0;
        GifFileType* gif = EGifOpen(&bytes,
                                    [](GifFileType* g, const GifByteType* data, int n) {
                                        static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data),
                                                                                      static_cast<std::size_t>(n));
                                        return n;
                                    },
                                    &error);
        std::vector<GifColorType> table;
        for (const SDL_Color& c : colours) table.push_back({c.r, c.g, c.b});
        ColorMapObject* map = GifMakeMapObject(static_cast<int>(table.size()), table.data());
        EGifSetGifVersion(gif, true);
        EGifPutScreenDesc(gif, w, h, 8, 0, map);
        if (transparent >= 0) {
            const GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, transparent};
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        }
        EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr);
        const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
            for (int y = interlaced ? starts[pass] : 0; y < h; y += interlaced ? steps[pass] : 1)
                EGifPutLine(gif, const_cast<GifPixelType*>(pixels.data() + static_cast<std::size_t>(y) * w), w);
        EGifCloseFile(gif, &error);
        GifFreeMapObject(map);
        return bytes;
    }

private:
    // Bits lowest first, as a lossless WEBP's stream holds them.
    class BitWriter {
    public:
        void Put(unsigned value, int n) {
            for (int i = 0; i < n; ++i) PutBit((value >> i) & 1);
        }
        // A prefix code's bits, its highest first.
        void PutCode(unsigned code, int n) {
            for (int i = n - 1; i >= 0; --i) PutBit((code >> i) & 1);
        }
        std::string Bytes() const { return mBytes; }

    private:
        void PutBit(unsigned bit) {
            if (mUsed % 8 == 0) mBytes += '\0';
            if (bit) mBytes.back() = static_cast<char>(mBytes.back() | (1 << (mUsed % 8)));
            ++mUsed;
        }
        std::string mBytes;
        long long mUsed = 0;
    };

    static std::string Le32(Uint32 v) {
        return {static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255), static_cast<char>((v >> 16) & 255),
                static_cast<char>(v >> 24)};
    }

    // libpng writing into bytes.
    static png_structp PngWriter(std::string& bytes, png_infop& info) {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_set_write_fn(
            png, &bytes,
            [](png_structp p, png_bytep data, png_size_t n) {
                static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
            },
            nullptr);
        return png;
    }
    static std::vector<Uint8> WebpPixels(int w, int h, bool alpha) {
        std::vector<Uint8> pixels(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const SDL_Color c = WebpPattern(x, y, alpha);
                Uint8* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
            }
        return pixels;
    }
};

}  // namespace velk_test
