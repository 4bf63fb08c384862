#include "platform/imaging/FormatReaders.h"
#include "platform/imaging/HeifLayout.h"

#include <algorithm>
#include <cstring>
#include <libheif/heif.h>
#include <limits>
#include <mutex>
#include <vector>

namespace kelvor::imaging {

namespace {

struct ContextDeleter {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleDeleter>;
using ImagePtr = std::unique_ptr<heif_image, ImageDeleter>;

ContextPtr newContext() {
    static std::once_flag once;
    // Loads the decoder plugins once; the library stays initialised for the process.
    std::call_once(once, [] { static_cast<void>(heif_init(nullptr)); });
    return ContextPtr(heif_context_alloc());
}

// libheif reads through this cursor over one of our sources. While a decode
// runs, the interrupt check is asked before each item's data is read: before
// every tile of a grid.
struct Cursor {
    ByteSource& source;
    std::uint64_t position = 0;
    const ImageDecodeInterrupt* interrupted = nullptr;
    bool wasInterrupted = false;
};

heif_reader cursorReader() {
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = [](void* data) {
        return static_cast<std::int64_t>(static_cast<Cursor*>(data)->position);
    };
    reader.read = [](void* out, std::size_t size, void* data) {
        auto& cursor = *static_cast<Cursor*>(data);
        if (!cursor.source.read(cursor.position, std::span(static_cast<std::uint8_t*>(out), size))) {
            return 1;
        }
        cursor.position += size;
        return 0;
    };
    reader.seek = [](std::int64_t position, void* data) {
        auto& cursor = *static_cast<Cursor*>(data);
        if (position < 0 || static_cast<std::uint64_t>(position) > cursor.source.size()) {
            return 1;
        }
        cursor.position = static_cast<std::uint64_t>(position);
        return 0;
    };
    // libheif asks this before it reads an item's data, and gives up on the
    // item when the data lies beyond the end: an interrupted decode ends there.
    reader.wait_for_file_size = [](std::int64_t target, void* data) {
        auto& cursor = *static_cast<Cursor*>(data);
        if (cursor.interrupted != nullptr && askInterrupted(*cursor.interrupted)) {
            cursor.wasInterrupted = true;
            return heif_reader_grow_status_size_beyond_eof;
        }
        return target >= 0 && static_cast<std::uint64_t>(target) <= cursor.source.size()
                   ? heif_reader_grow_status_size_reached
                   : heif_reader_grow_status_size_beyond_eof;
    };
    return reader;
}

// The file's boxes read by libheif, once they are known to list few enough
// items for that to be quick. The reader and the cursor must outlive the context.
ContextPtr openContext(const heif_reader& reader, Cursor& cursor) {
    ContextPtr context = newContext();
    if (!context ||
        heif_context_read_from_reader(context.get(), &reader, &cursor, nullptr).code != heif_error_Ok) {
        return nullptr;
    }
    return context;
}

HandlePtr primaryImage(heif_context* context) {
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) {
        return nullptr;
    }
    return HandlePtr(handle);
}

} // namespace

bool isHeif(std::span<const std::uint8_t> head) {
    if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) {
        return false;
    }
    const auto length = static_cast<int>(std::min<std::size_t>(head.size(), 1024));
    return heif_check_filetype(head.data(), length) == heif_filetype_yes_supported;
}

std::optional<ImageSize> heifSize(ByteSource& source) {
    if (!readHeifLayout(source)) {
        return std::nullopt;
    }
    Cursor cursor{source};
    const heif_reader reader = cursorReader();
    const ContextPtr context = openContext(reader, cursor);
    const HandlePtr handle = context ? primaryImage(context.get()) : nullptr;
    if (!handle) {
        return std::nullopt;
    }
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return ImageSize{width, height};
}

DecodedPixels readHeif(const std::filesystem::path& file, std::int64_t maxPixels,
                       const ImageDecodeInterrupt& interrupted) {
    const std::unique_ptr<ByteSource> source = openFileSource(file);
    const auto layout = source ? readHeifLayout(*source) : std::nullopt;
    // libheif allocates a grid or an overlay at the size its item data
    // declares, which the header's size (its extent property) need not match.
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(maxPixels, 0));
    if (!layout || layout->largestGridTiles > maximumHeifGridTiles || layout->largestCanvasPixels > limit) {
        return {};
    }
    Cursor cursor{*source};
    const heif_reader reader = cursorReader();
    const ContextPtr context = openContext(reader, cursor);
    const HandlePtr handle = context ? primaryImage(context.get()) : nullptr;
    if (!handle) {
        return {};
    }
    // The coded extent, before a crop makes it smaller: what the decoder allocates.
    const std::int64_t coded = static_cast<std::int64_t>(heif_image_handle_get_ispe_width(handle.get())) *
                               heif_image_handle_get_ispe_height(handle.get());
    if (coded > maxPixels) {
        return {};
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    if (!options) {
        return {};
    }
    options->convert_hdr_to_8bit = 1; // a 10-bit phone photo reads as 8 bits like the rest
    // Tiles one after another on this thread, so that the check runs between them.
    heif_context_set_max_decoding_threads(context.get(), 0);
    cursor.interrupted = &interrupted;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    cursor.interrupted = nullptr;
    const ImagePtr image(decoded);
    if (error.code != heif_error_Ok || !image) {
        return {nullptr, cursor.wasInterrupted};
    }
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || width <= 0 || height <= 0 ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
        return {};
    }
    PixPtr pix(pixCreate(width, height, 32));
    if (!pix) {
        return {};
    }
    if (alpha) {
        pixSetSpp(pix.get(), 4);
    }
    const int samples = alpha ? 4 : 3;
    l_uint32* data = pixGetData(pix.get());
    const l_int32 wordsPerLine = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * samples;
            l_uint32 pixel = 0;
            composeRGBAPixel(p[0], p[1], p[2], alpha ? p[3] : 255, &pixel);
            line[x] = pixel;
        }
    }
    return {std::move(pix), false};
}

} // namespace kelvor::imaging
