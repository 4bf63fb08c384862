#include "support/DocumentFixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cstdint>
#include <fstream>
#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <zip.h>

namespace kelvor::testing {

namespace {

constexpr double fontSize = 16;
constexpr double lineHeight = 24;
constexpr double margin = 20;

void drawLines(cairo_t* cr, const std::vector<std::string>& lines) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, fontSize);
    double y = margin + fontSize;
    for (const std::string& line : lines) {
        cairo_move_to(cr, margin, y);
        cairo_show_text(cr, line.c_str());
        y += lineHeight;
    }
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

Surface textImage(const std::vector<std::string>& lines, int width, int height, bool transparent) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    const Context cr(cairo_create(surface.get()));
    if (!transparent) {
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
    }
    drawLines(cr.get(), lines);
    cairo_surface_flush(surface.get());
    return surface;
}

void check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string(what) + ": " + cairo_status_to_string(status));
    }
}

struct PixDeleter {
    void operator()(PIX* pix) const noexcept { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

// The lines black on white as a 32-bit Leptonica image.
Pix textPix(const std::vector<std::string>& lines, int width, int height) {
    const Surface image = textImage(lines, width, height, false);
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    Pix pix(pixCreate(width, height, 32));
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t argb = row[x];
            pixSetRGBPixel(pix.get(), x, y, static_cast<l_int32>((argb >> 16) & 0xFF),
                           static_cast<l_int32>((argb >> 8) & 0xFF), static_cast<l_int32>(argb & 0xFF));
        }
    }
    return pix;
}

std::string encoded(l_uint8* data, std::size_t size, const char* what) {
    if (data == nullptr) {
        throw std::runtime_error(std::string(what) + ": Leptonica could not encode the image");
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return bytes;
}

void heifCheck(heif_error error, const char* what) {
    if (error.code != heif_error_Ok) {
        throw std::runtime_error(std::string("writeTextHeic: ") + what + ": " + error.message);
    }
}

std::string bigEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

std::uint32_t readBigEndian32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(static_cast<std::size_t>(i)));
    }
    return value;
}

std::string box(const char* type, const std::string& body) {
    return bigEndian(static_cast<std::uint32_t>(8 + body.size()), 4) + std::string(type, 4) + body;
}

std::string fullBox(const char* type, std::uint8_t version, std::uint32_t flags, const std::string& body) {
    return box(type, std::string(1, static_cast<char>(version)) + bigEndian(flags, 3) + body);
}

// The whole top-level box of that type, header included.
std::string_view topLevelBox(std::string_view file, std::string_view type) {
    std::size_t at = 0;
    while (at + 8 <= file.size()) {
        const std::uint32_t size = readBigEndian32(file.substr(at));
        if (size < 8 || at + size > file.size()) {
            break;
        }
        if (file.substr(at + 4, 4) == type) {
            return file.substr(at, size);
        }
        at += size;
    }
    throw std::runtime_error("no top-level " + std::string(type) + " box");
}

// The picture as a HEIC file's bytes (HEVC, through libheif and x265); `turned`:
// stored with a rotation of 90° clockwise for the reader to apply (an irot box).
std::string encodedHeic(const Pix& pix, bool turned) {
    const int width = static_cast<int>(pixGetWidth(pix.get()));
    const int height = static_cast<int>(pixGetHeight(pix.get()));
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                         heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    heifCheck(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder),
              "encoder");
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
    heifCheck(heif_encoder_set_lossy_quality(encoder.get(), 90), "quality");
    heif_image* rawImage = nullptr;
    heifCheck(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage),
              "image");
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    heifCheck(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8), "plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            l_int32 red = 0;
            l_int32 green = 0;
            l_int32 blue = 0;
            pixGetRGBPixel(pix.get(), x, y, &red, &green, &blue);
            std::uint8_t* at = plane + static_cast<std::ptrdiff_t>(y) * stride + 3 * x;
            at[0] = static_cast<std::uint8_t>(red);
            at[1] = static_cast<std::uint8_t>(green);
            at[2] = static_cast<std::uint8_t>(blue);
        }
    }
    const std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(
        heif_encoding_options_alloc(), heif_encoding_options_free);
    if (turned) {
        options->image_orientation = heif_orientation_rotate_90_cw;
    }
    heifCheck(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr),
              "encode");
    std::string bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, std::size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    heifCheck(heif_context_write(context.get(), &writer, &bytes), "write");
    return bytes;
}

} // namespace

void writeTextJpeg(const std::filesystem::path& file, const std::vector<std::string>& lines, int width,
                   int height, bool progressive, int extraScans) {
    const Pix pix = textPix(lines, width, height);
    l_uint8* data = nullptr;
    std::size_t size = 0;
    pixWriteMemJpeg(&data, &size, pix.get(), 90, progressive ? 1 : 0);
    std::string bytes = encoded(data, size, "writeTextJpeg");
    if (extraScans > 0) {
        // The last scan runs from its start-of-scan marker to the end-of-image marker.
        const std::size_t lastScan = bytes.rfind("\xFF\xDA");
        const std::string scan = bytes.substr(lastScan, bytes.size() - 2 - lastScan);
        std::string repeated;
        for (int i = 0; i < extraScans; ++i) {
            repeated += scan;
        }
        bytes.insert(bytes.size() - 2, repeated);
    }
    writeFile(file, bytes);
}

void writeTextHeic(const std::filesystem::path& file, const std::vector<std::string>& lines, int width,
                   int height, bool turned) {
    writeFile(file, encodedHeic(textPix(lines, width, height), turned));
}

void writeHeicGrid(const std::filesystem::path& file, const HeicGrid& grid) {
    if (grid.columns < 1 || grid.columns > 256 || grid.rows < 1 || grid.rows > 256 ||
        grid.columns * grid.rows > 0xFFFE) {
        throw std::runtime_error("writeHeicGrid: a grid has 1 to 256 rows and columns");
    }
    // The tile: white with its top left quarter black.
    const Pix tile(pixCreate(grid.tileSize, grid.tileSize, 32));
    for (int y = 0; y < grid.tileSize; ++y) {
        for (int x = 0; x < grid.tileSize; ++x) {
            const l_int32 value = x < grid.tileSize / 2 && y < grid.tileSize / 2 ? 0 : 255;
            pixSetRGBPixel(tile.get(), x, y, value, value, value);
        }
    }
    const std::string coded = encodedHeic(tile, false);
    const std::string_view meta = topLevelBox(coded, "meta");
    const std::size_t hvcC = meta.find("hvcC");
    if (hvcC == std::string_view::npos) {
        throw std::runtime_error("writeHeicGrid: the encoded tile has no hvcC box");
    }
    const std::string_view configuration = meta.substr(hvcC - 4, readBigEndian32(meta.substr(hvcC - 4)));
    const std::string_view slices = topLevelBox(coded, "mdat").substr(8);

    const int tiles = grid.columns * grid.rows;
    const auto tileItem = [](int index) { return static_cast<std::uint32_t>(index + 2); }; // the grid is 1
    const std::uint32_t width = static_cast<std::uint32_t>(grid.columns * grid.tileSize);
    const std::uint32_t height = static_cast<std::uint32_t>(grid.rows * grid.tileSize);
    const std::uint32_t outputWidth = grid.declaredWidth != 0 ? grid.declaredWidth : width;
    const std::uint32_t outputHeight = grid.declaredHeight != 0 ? grid.declaredHeight : height;
    const HeicRepeat repeated = grid.repeated;
    // The grid's or the overlay's description of a canvas of that size.
    const auto descriptor = [&](std::uint32_t canvasWidth, std::uint32_t canvasHeight) {
        std::string bytes;
        if (grid.overlay) { // a white background, then each tile's place
            bytes = std::string{0, 1} + std::string(8, '\xFF') + bigEndian(canvasWidth, 4) +
                    bigEndian(canvasHeight, 4);
            for (int i = 0; i < tiles; ++i) {
                bytes += bigEndian(static_cast<std::uint32_t>(i % grid.columns * grid.tileSize), 4) +
                         bigEndian(static_cast<std::uint32_t>(i / grid.columns * grid.tileSize), 4);
            }
        } else {
            bytes = {0, 1, static_cast<char>(grid.rows - 1), static_cast<char>(grid.columns - 1)};
            bytes += bigEndian(canvasWidth, 4) + bigEndian(canvasHeight, 4);
        }
        return bytes;
    };
    const std::string declared = descriptor(outputWidth, outputHeight);
    // What a repeated location or idat points at instead: a canvas of the tiles' own size.
    const std::string own = descriptor(width, height);
    const std::size_t descriptorBytes = declared.size();
    const bool inIdat = repeated == HeicRepeat::idatBox;
    const bool secondLocation = repeated == HeicRepeat::ilocBox || repeated == HeicRepeat::ilocEntry;
    // The descriptors (unless in an idat), then the one coded tile every tile item points at.
    std::string data = inIdat ? std::string() : declared + (secondLocation ? own : std::string());
    const std::size_t slicesAt = data.size();
    data += slices;

    const auto metaBox = [&](std::uint32_t dataStart) {
        const auto info = [](std::uint32_t item, const char* type, bool hidden) {
            return fullBox("infe", 2, hidden ? 1 : 0,
                           bigEndian(item, 2) + bigEndian(0, 2) + std::string(type, 4) +
                               std::string(1, '\0'));
        };
        const char* gridType = grid.overlay ? "iovl" : "grid";
        const bool twiceNamed = repeated == HeicRepeat::iinfEntry;
        std::string infos = bigEndian(static_cast<std::uint32_t>(tiles + (twiceNamed ? 2 : 1)), 2) +
                            info(1, gridType, false) + (twiceNamed ? info(1, gridType, false) : "");
        std::string references = bigEndian(1, 2) + bigEndian(static_cast<std::uint32_t>(tiles), 2);
        std::string associations = bigEndian(static_cast<std::uint32_t>(tiles + 1), 4);
        // The grid: its extent, and with `ispe` a second one.
        associations += bigEndian(1, 2) + (repeated == HeicRepeat::ispe ? "\x02\x03\x04" : "\x01\x03");
        // Version 1: each entry says whether its data is in the file (0) or in the idat (1).
        const auto location = [](std::uint32_t item, std::uint32_t method, std::size_t offset,
                                 std::size_t length) {
            return bigEndian(item, 2) + bigEndian(method, 2) + bigEndian(0, 2) + bigEndian(1, 2) +
                   bigEndian(static_cast<std::uint32_t>(offset), 4) +
                   bigEndian(static_cast<std::uint32_t>(length), 4);
        };
        const auto locationsOf = [](std::uint32_t count, const std::string& entries) {
            return fullBox("iloc", 1, 0, std::string("\x44\x00", 2) + bigEndian(count, 2) + entries);
        };
        std::string locations =
            inIdat ? location(1, 1, 0, descriptorBytes) : location(1, 0, dataStart, descriptorBytes);
        const std::string second = location(1, 0, dataStart + descriptorBytes, descriptorBytes);
        if (repeated == HeicRepeat::ilocEntry) {
            locations += second;
        }
        for (int i = 0; i < tiles; ++i) {
            infos += info(tileItem(i), "hvc1", true);
            references += bigEndian(tileItem(i), 2);
            associations += bigEndian(tileItem(i), 2) + "\x02\x81\x02"; // essential hvcC, its extent
            locations += location(tileItem(i), 0, dataStart + slicesAt, slices.size());
        }
        const auto extent = [](std::uint32_t w, std::uint32_t h) {
            return fullBox("ispe", 0, 0, bigEndian(w, 4) + bigEndian(h, 4));
        };
        const auto tileSide = static_cast<std::uint32_t>(grid.tileSize);
        const std::string properties =
            box("ipco", std::string(configuration) + extent(tileSide, tileSide) + extent(width, height) +
                            (repeated == HeicRepeat::ispe ? extent(outputWidth, outputHeight) : ""));
        const std::size_t entries =
            static_cast<std::size_t>(tiles) + (repeated == HeicRepeat::ilocEntry ? 2 : 1);
        const auto twice = [&](HeicRepeat which, const std::string& written) {
            return repeated == which ? written + written : written;
        };
        return fullBox(
            "meta", 0, 0,
            fullBox("hdlr", 0, 0, bigEndian(0, 4) + "pict" + std::string(13, '\0')) +
                fullBox("pitm", 0, 0, bigEndian(1, 2)) +
                (repeated == HeicRepeat::pitmBox ? fullBox("pitm", 0, 0, bigEndian(tileItem(0), 2)) : "") +
                twice(HeicRepeat::iinfBox, fullBox("iinf", 0, 0, infos)) +
                twice(HeicRepeat::irefBox, fullBox("iref", 0, 0, box("dimg", references))) +
                twice(HeicRepeat::iprpBox, box("iprp", properties + fullBox("ipma", 0, 0, associations))) +
                locationsOf(static_cast<std::uint32_t>(entries), locations) +
                (repeated == HeicRepeat::ilocBox ? locationsOf(1, second) : "") +
                (inIdat ? box("idat", declared) + box("idat", own) : ""));
    };
    const std::string type = box("ftyp", std::string("heic") + bigEndian(0, 4) + "mif1heic");
    // The boxes' sizes do not depend on where the data starts.
    const auto dataStart = static_cast<std::uint32_t>(type.size() + metaBox(0).size() + 8);
    writeFile(file, type + metaBox(dataStart) + box("mdat", data));
}

void writeTextGifWithHugeSecondFrame(const std::filesystem::path& file, const std::vector<std::string>& lines,
                                     int width, int height, unsigned secondWidth, unsigned secondHeight) {
    const Pix colour = textPix(lines, width, height);
    const Pix grey(pixConvertRGBToLuminance(colour.get()));
    l_uint8* data = nullptr;
    std::size_t size = 0;
    pixWriteMemGif(&data, &size, grey.get());
    std::string bytes = encoded(data, size, "writeTextGifWithHugeSecondFrame");
    bytes.pop_back(); // the trailer: a second frame follows
    const auto le16 = [](unsigned v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    };
    bytes += "\x2C" + le16(0) + le16(0) + le16(secondWidth) + le16(secondHeight) + std::string(1, '\0');
    bytes += std::string("\x08\xFF", 2) + std::string(16, '\x5A'); // a 255-byte block, cut after 16
    writeFile(file, bytes);
}

void writeTextPdf(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages,
                  double pageWidth, double pageHeight) {
    const Surface surface(cairo_pdf_surface_create(file.c_str(), pageWidth, pageHeight));
    const Context cr(cairo_create(surface.get()));
    for (const auto& lines : pages) {
        drawLines(cr.get(), lines);
        cairo_show_page(cr.get());
    }
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()), "writeTextPdf");
}

void writeScannedPdf(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages,
                     double pageWidth, double pageHeight) {
    const Surface surface(cairo_pdf_surface_create(file.c_str(), pageWidth, pageHeight));
    const Context cr(cairo_create(surface.get()));
    for (const auto& lines : pages) {
        // Drawn at 2x and scaled down, as a scanner's pixels would be.
        const Surface image =
            textImage({}, static_cast<int>(pageWidth * 2), static_cast<int>(pageHeight * 2), false);
        {
            const Context ic(cairo_create(image.get()));
            cairo_scale(ic.get(), 2, 2);
            drawLines(ic.get(), lines);
        }
        cairo_save(cr.get());
        cairo_scale(cr.get(), 0.5, 0.5);
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        cairo_show_page(cr.get());
    }
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()), "writeScannedPdf");
}

void writeRawPdf(const std::filesystem::path& file, const std::vector<std::string>& contentStreams) {
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its contents per stream.
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    std::string kids;
    for (std::size_t i = 0; i < contentStreams.size(); ++i) {
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    }
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contentStreams.size()) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < contentStreams.size(); ++i) {
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents " +
               std::to_string(5 + 2 * i) + " 0 R >>");
        object("<< /Length " + std::to_string(contentStreams[i].size()) + " >>\nstream\n" +
               contentStreams[i] + "\nendstream");
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        const std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    writeFile(file, pdf);
}

std::string pdfTextContent(const std::string& text) {
    return "BT /F1 10 Tf 10 100 Td (" + text + ") Tj ET";
}

void writeTextPng(const std::filesystem::path& file, const std::vector<std::string>& lines, int width,
                  int height, bool transparent) {
    const Surface image = textImage(lines, width, height, transparent);
    check(cairo_surface_write_to_png(image.get(), file.c_str()), "writeTextPng");
}

void writePngHeaderOnly(const std::filesystem::path& file, unsigned width, unsigned height) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    std::string chunk("IHDR", 4);
    for (const unsigned v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            chunk.push_back(static_cast<char>((v >> shift) & 0xff));
        }
    }
    chunk += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    std::uint32_t crc = 0xffffffffU;
    for (const char c : chunk) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    crc ^= 0xffffffffU;
    bytes += std::string("\x00\x00\x00\x0d", 4) + chunk;
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>((crc >> shift) & 0xff));
    }
    bytes += std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
    writeFile(file, bytes);
}

void writeZip(const std::filesystem::path& file,
              const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("writeZip: cannot create " + file.string());
    }
    for (const auto& [path, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (source == nullptr || zip_file_add(archive, path.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("writeZip: cannot add " + path);
        }
    }
    // The buffers must outlive zip_close, which is where they are read.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("writeZip: cannot write " + file.string());
    }
}

std::string docxDocumentXml(const std::string& bodyXml) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
           bodyXml + "</w:body></w:document>";
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("writeFile: cannot write " + file.string());
    }
}

} // namespace kelvor::testing
