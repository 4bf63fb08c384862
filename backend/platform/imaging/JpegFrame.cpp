#include "platform/imaging/FormatReaders.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace kelvor::imaging {

namespace {

// One decode's state. libjpeg reports errors by calling error_exit, which must
// not return: it jumps back to decodeInto, which then cleans up from here.
struct JpegDecode {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    const ImageDecodeInterrupt* interrupted = nullptr;
    bool wasInterrupted = false;
    std::FILE* file = nullptr;
    PIX* pix = nullptr;
};

JpegDecode& decodeOf(j_common_ptr info) {
    return *static_cast<JpegDecode*>(info->client_data);
}

[[noreturn]] void jumpOut(j_common_ptr info) {
    std::longjmp(decodeOf(info).jump, 1);
}

// Bad input is reported through the result, never on stderr.
void stayQuiet(j_common_ptr) {}

// Called as the input is consumed (every scan of a progressive image, row by
// row) and as rows are output.
void monitorProgress(j_common_ptr info) {
    JpegDecode& decode = decodeOf(info);
    if (decode.info.input_scan_number > maximumJpegScans) {
        jumpOut(info);
    }
    if (askInterrupted(*decode.interrupted)) {
        decode.wasInterrupted = true;
        jumpOut(info);
    }
}

// Adobe writes CMYK inverted (0 = full ink); others write it plain.
std::uint32_t cmykPixel(const JSAMPLE* sample, bool inverted) {
    int channel[3];
    const int black = inverted ? sample[3] : 255 - sample[3];
    for (int c = 0; c < 3; ++c) {
        const int ink = inverted ? sample[c] : 255 - sample[c];
        channel[c] = ink * black / 255;
    }
    l_uint32 pixel = 0;
    composeRGBPixel(channel[0], channel[1], channel[2], &pixel);
    return pixel;
}

void copyRow(const JpegDecode& decode, const JSAMPLE* row, l_uint32* line) {
    const jpeg_decompress_struct& info = decode.info;
    const auto width = static_cast<l_int32>(info.output_width);
    for (l_int32 x = 0; x < width; ++x) {
        switch (info.out_color_space) {
        case JCS_GRAYSCALE:
            SET_DATA_BYTE(line, x, row[x]);
            break;
        case JCS_CMYK:
            line[x] = cmykPixel(row + 4 * x, info.saw_Adobe_marker != 0);
            break;
        default: {
            l_uint32 pixel = 0;
            composeRGBPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2], &pixel);
            line[x] = pixel;
        }
        }
    }
}

// Decodes into decode.pix; false after an error, the scan limit or an interrupt.
// Keeps all its state in `decode`, as anything else is unreliable after the jump.
bool decodeInto(JpegDecode& decode) {
    if (setjmp(decode.jump) != 0) {
        return false;
    }
    jpeg_decompress_struct& info = decode.info;
    jpeg_stdio_src(&info, decode.file);
    jpeg_read_header(&info, TRUE);
    if (info.num_components == 1) {
        info.out_color_space = JCS_GRAYSCALE;
    } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        info.out_color_space = JCS_CMYK;
    } else {
        info.out_color_space = JCS_RGB;
    }
    // A progressive image's scans are all read here.
    jpeg_start_decompress(&info);
    const auto width = static_cast<l_int32>(info.output_width);
    const auto height = static_cast<l_int32>(info.output_height);
    decode.pix = pixCreate(width, height, info.out_color_space == JCS_GRAYSCALE ? 8 : 32);
    if (decode.pix == nullptr) {
        return false;
    }
    JSAMPARRAY row =
        (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                  info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    l_uint32* data = pixGetData(decode.pix);
    const l_int32 wordsPerLine = pixGetWpl(decode.pix);
    while (info.output_scanline < info.output_height) {
        const JDIMENSION y = info.output_scanline;
        if (jpeg_read_scanlines(&info, row, 1) != 1) {
            return false;
        }
        copyRow(decode, row[0], data + static_cast<std::ptrdiff_t>(y) * wordsPerLine);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

bool askInterrupted(const ImageDecodeInterrupt& interrupted) noexcept {
    try {
        return interrupted && interrupted();
    } catch (...) {
        return true; // a check that fails cannot let the decode run on unchecked
    }
}

DecodedPixels readJpeg(const std::filesystem::path& file, const ImageDecodeInterrupt& interrupted) {
    JpegDecode decode;
    decode.interrupted = &interrupted;
    decode.file = std::fopen(file.c_str(), "rbe");
    if (decode.file == nullptr) {
        return {};
    }
    decode.info.err = jpeg_std_error(&decode.errors);
    decode.errors.error_exit = jumpOut;
    decode.errors.output_message = stayQuiet;
    jpeg_create_decompress(&decode.info);
    decode.info.client_data = &decode;
    decode.progress.progress_monitor = monitorProgress;
    decode.info.progress = &decode.progress;

    const bool decoded = decodeInto(decode);
    jpeg_destroy_decompress(&decode.info);
    std::fclose(decode.file);
    PixPtr pix(decode.pix);
    if (!decoded) {
        return {nullptr, decode.wasInterrupted};
    }
    return {std::move(pix), false};
}

} // namespace kelvor::imaging
