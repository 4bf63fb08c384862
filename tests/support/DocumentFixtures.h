#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelvor::testing {

// Small documents drawn for tests and benchmarks: real files, made on the spot.

// A PDF with one page per entry, each page's lines typed as real text.
void writeTextPdf(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages,
                  double pageWidth = 420, double pageHeight = 200);

// A PDF whose pages are pictures of the lines (a scan: no text layer).
void writeScannedPdf(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages,
                     double pageWidth = 420, double pageHeight = 200);

// A PDF written as it stands: one page (200 × 200) per content stream, each
// drawn as given (uncompressed), with Helvetica as /F1. Cheap to make even
// with a content stream of many megabytes.
void writeRawPdf(const std::filesystem::path& file, const std::vector<std::string>& contentStreams);

// A content stream that shows `text` in Helvetica (no parentheses or backslashes in it).
std::string pdfTextContent(const std::string& text);

// A PNG of the lines, black on white (or on transparent with `transparent`).
void writeTextPng(const std::filesystem::path& file, const std::vector<std::string>& lines, int width = 600,
                  int height = 160, bool transparent = false);

// The picture of writeTextPng as a JPEG: baseline, or progressive with its
// last scan repeated `extraScans` more times (each one more scan to decode).
void writeTextJpeg(const std::filesystem::path& file, const std::vector<std::string>& lines, int width,
                   int height, bool progressive = false, int extraScans = 0);

// The picture of writeTextPng as a HEIC (HEVC, through libheif and x265);
// `turned`: stored as a phone held sideways stores it, with a rotation of 90°
// clockwise for the reader to apply (an irot box).
void writeTextHeic(const std::filesystem::path& file, const std::vector<std::string>& lines, int width,
                   int height, bool turned = false);

// A HEIC whose primary image is a grid of columns × rows tiles of tileSize²
// pixels, as a phone stores a photo. Every tile is the same picture (white, its
// top left quarter black), coded once with x265 and pointed at by every tile
// item, so a grid of thousands of tiles costs one small encode. The grid's
// descriptor declares columns × rows tiles' size unless declaredWidth and
// declaredHeight say otherwise (its extent property always does). With
// `overlay` the tiles are laid out by an overlay (iovl) in place of a grid.
// `repeated` writes one box or entry of the meta box twice: a reader that
// keeps the first and one that keeps the last then see different files.
enum class HeicRepeat {
    none,
    ilocBox,   // a second iloc, placing the grid at a descriptor of the tiles' own size
    ilocEntry, // the same, as a second entry of the one iloc
    idatBox,   // the descriptor in an idat, and a second idat holding one of the tiles' own size
    iinfBox,   // the iinf twice
    iinfEntry, // the grid's infe twice in the one iinf
    irefBox,   // the iref twice
    iprpBox,   // the iprp twice
    pitmBox,   // a second pitm, naming the first tile
    ispe,      // the grid associated with a second extent, of the declared size
};
struct HeicGrid {
    int columns = 1; // 1 to 256
    int rows = 1;    // 1 to 256
    int tileSize = 64;
    std::uint32_t declaredWidth = 0;
    std::uint32_t declaredHeight = 0;
    bool overlay = false;
    HeicRepeat repeated = HeicRepeat::none;
};
void writeHeicGrid(const std::filesystem::path& file, const HeicGrid& grid);

// The picture of writeTextPng as the first frame of a GIF whose second frame
// declares secondWidth × secondHeight pixels, its image data cut short.
void writeTextGifWithHugeSecondFrame(const std::filesystem::path& file, const std::vector<std::string>& lines,
                                     int width, int height, unsigned secondWidth, unsigned secondHeight);

// A PNG whose header claims the given size; its pixel data is not valid.
void writePngHeaderOnly(const std::filesystem::path& file, unsigned width, unsigned height);

// A ZIP archive of (path, content) entries, deflated.
void writeZip(const std::filesystem::path& file,
              const std::vector<std::pair<std::string, std::string>>& entries);

// A Word body of paragraphs (plain text each) wrapped in its XML part.
std::string docxDocumentXml(const std::string& bodyXml);

void writeFile(const std::filesystem::path& file, const std::string& bytes);

} // namespace kelvor::testing
