#include "attachments/extract/OfficeText.h"

#include "attachments/ChatAttachmentError.h"
#include "platform/archive/ZipArchive.h"
#include "platform/xml/XmlParser.h"
#include "util/Text.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace kelvor {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Cells a sheet or table may spread over once empty cells are filled in: a
// single far-right cell would otherwise widen every row of a tiny file.
constexpr std::int64_t maximumTableCells = 2'000'000;

[[noreturn]] void throwTableTooLarge(const std::string& what) {
    throw ChatAttachmentError::extractionFailed(what + " is too large to read (more than " +
                                                std::to_string(maximumTableCells) + " cells)");
}

// Spaces and tabs only, as the table rules trim.
std::string_view trimSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::optional<std::int64_t> parseDecimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string markdownTableRow(const std::vector<std::string>& cells, std::size_t columns) {
    std::vector<std::string> shown;
    shown.reserve(columns);
    for (const std::string& cell : cells) {
        std::string text;
        for (const char c : cell) {
            if (c == '\n') {
                text += ' ';
            } else if (c == '|') {
                text += "\\|";
            } else {
                text += c;
            }
        }
        shown.emplace_back(trimSpacesAndTabs(text));
    }
    shown.resize(std::max(columns, shown.size()));
    return "| " + joined(shown, " | ") + " |";
}

// Runs of text ("t" elements) gathered into paragraphs ("p"); each paragraph
// that is not blank after trimming becomes a block.
class ParagraphHandler : public XmlHandler {
public:
    std::vector<std::string> blocks;

    void startElement(std::string_view name, const char**) override {
        const std::string_view local = localName(name);
        if (local == "t") {
            capturingText_ = true;
        } else if (local == "br") {
            paragraph_ += '\n';
        } else if (local == "p") {
            paragraph_.clear();
        } else {
            startOther(local);
        }
    }

    void endElement(std::string_view name) override {
        const std::string_view local = localName(name);
        if (local == "t") {
            capturingText_ = false;
        } else if (local == "p") {
            finishParagraph(paragraph_);
            paragraph_.clear();
        } else {
            endOther(local);
        }
    }

    void characters(std::string_view text) override {
        if (capturingText_) {
            paragraph_ += text;
        }
    }

    // Blocks past the most text an extraction produces are left out.
    [[nodiscard]] bool cut() const { return budget_.exhausted(); }

protected:
    virtual void startOther(std::string_view) {}
    virtual void endOther(std::string_view) {}
    virtual void finishParagraph(const std::string& paragraph) { addBlock(paragraph); }

    void addBlock(std::string_view text) {
        if (std::string block = trimmed(text); !block.empty() && budget_.take(block.size() + 2)) {
            blocks.push_back(std::move(block));
        }
    }

    std::string paragraph_;

private:
    bool capturingText_ = false;
    TextBudget budget_;
};

// Slides and notes.
class DrawingTextHandler final : public ParagraphHandler {};

// Word body: paragraphs and top-level tables as blocks; a table nested in a
// cell puts its paragraphs into the enclosing cell, one per line.
class DocxHandler final : public ParagraphHandler {
protected:
    void startOther(std::string_view local) override {
        if (local == "tab") {
            paragraph_ += '\t';
        } else if (local == "cr") {
            paragraph_ += '\n';
        } else if (local == "tbl") {
            if (tableDepth_++ == 0) {
                rows_.clear();
            }
        } else if (local == "tr") {
            if (tableDepth_ == 1) {
                rows_.emplace_back();
            }
        } else if (local == "tc") {
            if (tableDepth_ == 1) {
                cell_.clear();
                inCell_ = true;
            }
        }
    }

    void endOther(std::string_view local) override {
        if (local == "tc") {
            if (tableDepth_ == 1) {
                if (!rows_.empty()) {
                    rows_.back().push_back(cell_);
                }
                inCell_ = false;
            }
        } else if (local == "tbl") {
            if (tableDepth_ == 1) {
                if (!cut()) { // padded out, a table can be far larger than its markup
                    addBlock(markdownTable(rows_));
                }
                rows_.clear();
            }
            tableDepth_ = std::max(0, tableDepth_ - 1);
        }
    }

    void finishParagraph(const std::string& paragraph) override {
        if (tableDepth_ > 0 && inCell_) {
            if (!cell_.empty()) {
                cell_ += '\n';
            }
            cell_ += paragraph;
        } else {
            addBlock(paragraph);
        }
    }

private:
    int tableDepth_ = 0;
    Rows rows_;
    std::string cell_;
    bool inCell_ = false;
};

class SharedStringsHandler final : public XmlHandler {
public:
    std::vector<std::string> strings;

    void startElement(std::string_view name, const char**) override {
        const std::string_view local = localName(name);
        if (local == "si") {
            current_.clear();
        } else if (local == "t") {
            capturingText_ = true;
        }
    }

    void endElement(std::string_view name) override {
        const std::string_view local = localName(name);
        if (local == "t") {
            capturingText_ = false;
        } else if (local == "si") {
            strings.push_back(current_);
        }
    }

    void characters(std::string_view text) override {
        if (capturingText_) {
            current_ += text;
        }
    }

private:
    std::string current_;
    bool capturingText_ = false;
};

struct WorkbookSheet {
    std::string name;
    std::string relID;
};

class WorkbookHandler final : public XmlHandler {
public:
    std::vector<WorkbookSheet> sheets;

    void startElement(std::string_view name, const char** attributes) override {
        if (localName(name) != "sheet") {
            return;
        }
        const char* sheetName = attribute(attributes, "name");
        const char* relID = attribute(attributes, "r:id");
        if (relID == nullptr) {
            relID = attribute(attributes, "id");
        }
        sheets.push_back({sheetName != nullptr ? sheetName : "Sheet", relID != nullptr ? relID : ""});
    }
};

class RelationshipHandler final : public XmlHandler {
public:
    std::map<std::string, std::string> targetsByID;

    void startElement(std::string_view name, const char** attributes) override {
        if (localName(name) != "Relationship") {
            return;
        }
        const char* id = attribute(attributes, "Id");
        const char* target = attribute(attributes, "Target");
        if (id != nullptr && target != nullptr) {
            targetsByID[id] = target;
        }
    }
};

class WorksheetHandler final : public XmlHandler {
public:
    WorksheetHandler(const std::vector<std::string>& sharedStrings, TextBudget& budget)
        : sharedStrings_(sharedStrings), budget_(budget) {}

    Rows rows;
    bool tooLarge = false;

    void startElement(std::string_view name, const char** attributes) override {
        const std::string_view local = localName(name);
        if (local == "row") {
            rowCells_.clear();
        } else if (local == "c") {
            const char* reference = attribute(attributes, "r");
            const char* type = attribute(attributes, "t");
            cellRef_ = reference != nullptr ? reference : "";
            cellType_ = type != nullptr ? type : "";
            valueBuffer_.clear();
            inlineBuffer_.clear();
        } else if (local == "v") {
            capturingValue_ = true;
        } else if (local == "t") {
            capturingInline_ = true;
        }
    }

    void endElement(std::string_view name) override {
        const std::string_view local = localName(name);
        if (local == "v") {
            capturingValue_ = false;
        } else if (local == "t") {
            capturingInline_ = false;
        } else if (local == "c") {
            // Cells may all repeat one long shared string: count what they
            // expand to, and stop at the budget with the rows before.
            if (budget_.exhausted()) {
                return;
            }
            std::string value = resolvedValue();
            if (budget_.take(value.size() + 3)) {
                rowCells_.emplace_back(columnIndex(cellRef_), std::move(value));
            } else {
                rowCells_.clear();
            }
        } else if (local == "row") {
            if (budget_.exhausted()) {
                return;
            }
            std::int64_t largest = -1;
            for (const auto& [column, value] : rowCells_) {
                largest = std::max(largest, column);
            }
            cellCount_ += largest + 1;
            if (tooLarge || cellCount_ > maximumTableCells) {
                tooLarge = true;
                rows.clear();
                return;
            }
            std::vector<std::string> row(static_cast<std::size_t>(largest + 1));
            for (auto& [column, value] : rowCells_) {
                if (column >= 0) {
                    row[static_cast<std::size_t>(column)] = std::move(value);
                }
            }
            rows.push_back(std::move(row));
        }
    }

    void characters(std::string_view text) override {
        if (capturingValue_) {
            valueBuffer_ += text;
        }
        if (capturingInline_) {
            inlineBuffer_ += text;
        }
    }

private:
    [[nodiscard]] std::string resolvedValue() const {
        if (cellType_ == "s") {
            const auto index = parseDecimal(trimSpacesAndTabs(valueBuffer_));
            if (index && *index >= 0 && *index < static_cast<std::int64_t>(sharedStrings_.size())) {
                return sharedStrings_[static_cast<std::size_t>(*index)];
            }
            return {};
        }
        if (cellType_ == "inlineStr") {
            return inlineBuffer_;
        }
        if (cellType_ == "b") {
            return trimSpacesAndTabs(valueBuffer_) == "1" ? "TRUE" : "FALSE";
        }
        return valueBuffer_;
    }

    const std::vector<std::string>& sharedStrings_;
    TextBudget& budget_;
    std::int64_t cellCount_ = 0;
    std::vector<std::pair<std::int64_t, std::string>> rowCells_;
    std::string cellRef_;
    std::string cellType_;
    std::string valueBuffer_;
    std::string inlineBuffer_;
    bool capturingValue_ = false;
    bool capturingInline_ = false;
};

std::unique_ptr<ZipArchive> openOffice(const std::filesystem::path& file) {
    std::unique_ptr<ZipArchive> archive;
    try {
        archive = ZipArchive::open(file);
    } catch (const ArchiveError& error) {
        throw ChatAttachmentError::extractionFailed(error.what());
    }
    if (!archive) {
        throw ChatAttachmentError::unreadableFile("could not open Office file (not a valid archive)");
    }
    return archive;
}

std::optional<std::string> readEntry(ZipArchive& archive, std::string_view path) {
    try {
        return archive.read(path);
    } catch (const ArchiveError& error) {
        throw ChatAttachmentError::extractionFailed(error.what());
    }
}

std::string docxText(ZipArchive& archive) {
    const auto body = readEntry(archive, "word/document.xml");
    if (!body) {
        throw ChatAttachmentError::extractionFailed("docx missing word/document.xml");
    }
    DocxHandler handler;
    if (!parseXml(*body, handler)) {
        throw ChatAttachmentError::extractionFailed("could not parse docx XML");
    }
    if (handler.cut()) {
        handler.blocks.push_back(documentCapNote(maximumExtractedTextBytes));
    }
    return joined(handler.blocks, "\n\n");
}

std::vector<std::string> readSharedStrings(ZipArchive& archive) {
    const auto part = readEntry(archive, "xl/sharedStrings.xml");
    if (!part) {
        return {};
    }
    SharedStringsHandler handler;
    if (!parseXml(*part, handler)) {
        return {};
    }
    return std::move(handler.strings);
}

struct SheetPart {
    std::string name;
    std::string path;
};

std::vector<SheetPart> readWorkbookSheets(ZipArchive& archive) {
    const auto workbook = readEntry(archive, "xl/workbook.xml");
    if (!workbook) {
        throw ChatAttachmentError::extractionFailed("xlsx missing xl/workbook.xml");
    }
    WorkbookHandler sheets;
    if (!parseXml(*workbook, sheets)) {
        throw ChatAttachmentError::extractionFailed("could not parse xlsx workbook");
    }
    std::map<std::string, std::string> targets;
    if (const auto rels = readEntry(archive, "xl/_rels/workbook.xml.rels")) {
        RelationshipHandler relationships;
        if (parseXml(*rels, relationships)) {
            targets = std::move(relationships.targetsByID);
        }
    }
    std::vector<SheetPart> parts;
    for (std::size_t i = 0; i < sheets.sheets.size(); ++i) {
        const WorkbookSheet& sheet = sheets.sheets[i];
        const auto it = targets.find(sheet.relID);
        const std::string target =
            it != targets.end() ? it->second : "worksheets/sheet" + std::to_string(i + 1) + ".xml";
        parts.push_back({sheet.name, resolvePartPath("xl/", target)});
    }
    return parts;
}

// Shared strings and the sheet list read once; a sheet at a time after that.
class WorkbookSource final : public DocumentSource {
public:
    explicit WorkbookSource(std::unique_ptr<ZipArchive> archive)
        : archive_(std::move(archive)),
          shared_(readSharedStrings(*archive_)),
          sheets_(readWorkbookSheets(*archive_)) {}

    [[nodiscard]] std::int64_t unitCount() const override {
        return static_cast<std::int64_t>(sheets_.size());
    }

protected:
    std::optional<ExtractedPage> readUnit(std::int64_t index, TextBudget& budget,
                                          const WindowBudget&) override {
        const SheetPart& sheet = sheets_[static_cast<std::size_t>(index)];
        const auto part = readEntry(*archive_, sheet.path);
        if (!part) {
            return std::nullopt;
        }
        WorksheetHandler handler(shared_, budget);
        if (!parseXml(*part, handler)) {
            return std::nullopt;
        }
        if (handler.tooLarge) {
            throwTableTooLarge("sheet \"" + sheet.name + "\"");
        }
        const std::string table = markdownTable(handler.rows);
        if (table.empty()) {
            return std::nullopt;
        }
        return ExtractedPage{index + 1, "## " + sheet.name + "\n\n" + table, "office-xlsx"};
    }

private:
    std::unique_ptr<ZipArchive> archive_;
    std::vector<std::string> shared_;
    std::vector<SheetPart> sheets_;
};

std::vector<std::string> listSlidePaths(const ZipArchive& archive) {
    std::vector<std::pair<std::int64_t, std::string>> slides;
    for (std::string& path : archive.entryPaths()) {
        if (!path.starts_with("ppt/slides/slide") || !path.ends_with(".xml")) {
            continue;
        }
        const std::string name = lastComponent(path);
        if (name.size() <= 9) {
            continue;
        }
        const std::string_view digits = std::string_view(name).substr(5, name.size() - 9);
        if (const auto number = parseDecimal(digits)) {
            slides.emplace_back(*number, std::move(path));
        }
    }
    std::stable_sort(slides.begin(), slides.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> paths;
    paths.reserve(slides.size());
    for (auto& slide : slides) {
        paths.push_back(std::move(slide.second));
    }
    return paths;
}

std::string drawingText(std::string_view xml) {
    DrawingTextHandler handler;
    if (!parseXml(xml, handler)) {
        return {};
    }
    return joined(handler.blocks, "\n");
}

std::optional<std::string> slideNotesText(ZipArchive& archive, const std::string& slidePath) {
    const auto rels = readEntry(archive, "ppt/slides/_rels/" + lastComponent(slidePath) + ".rels");
    if (!rels) {
        return std::nullopt;
    }
    RelationshipHandler relationships;
    if (!parseXml(*rels, relationships)) {
        return std::nullopt;
    }
    // The first notes target by relationship id, so the choice is stable.
    const auto it =
        std::find_if(relationships.targetsByID.begin(), relationships.targetsByID.end(),
                     [](const auto& entry) { return entry.second.find("notesSlide") != std::string::npos; });
    if (it == relationships.targetsByID.end()) {
        return std::nullopt;
    }
    const auto notes = readEntry(archive, resolvePartPath("ppt/slides/", it->second));
    if (!notes) {
        return std::nullopt;
    }
    return drawingText(*notes);
}

// The slide list read once; a slide and its notes at a time after that.
class PresentationSource final : public DocumentSource {
public:
    explicit PresentationSource(std::unique_ptr<ZipArchive> archive)
        : archive_(std::move(archive)), slides_(listSlidePaths(*archive_)) {}

    [[nodiscard]] std::int64_t unitCount() const override {
        return static_cast<std::int64_t>(slides_.size());
    }

protected:
    std::optional<ExtractedPage> readUnit(std::int64_t index, TextBudget&, const WindowBudget&) override {
        // A slide's text and notes come from parts the archive's limits bound;
        // the window measures what they add up to.
        const std::string& path = slides_[static_cast<std::size_t>(index)];
        const auto slide = readEntry(*archive_, path);
        if (!slide) {
            return std::nullopt;
        }
        std::string text = drawingText(*slide);
        if (const auto notes = slideNotesText(*archive_, path); notes && !notes->empty()) {
            if (!text.empty()) {
                text += "\n\n";
            }
            text += "Notes:\n" + *notes;
        }
        if (text.empty()) {
            return std::nullopt;
        }
        return ExtractedPage{index + 1, std::move(text), "office-pptx"};
    }

private:
    std::unique_ptr<ZipArchive> archive_;
    std::vector<std::string> slides_;
};

} // namespace

std::string markdownTable(const Rows& rows) {
    std::vector<const std::vector<std::string>*> kept;
    std::size_t columns = 0;
    for (const auto& row : rows) {
        if (std::any_of(row.begin(), row.end(),
                        [](const std::string& c) { return !trimSpacesAndTabs(c).empty(); })) {
            kept.push_back(&row);
            columns = std::max(columns, row.size());
        }
    }
    if (kept.empty() || columns == 0) {
        return {};
    }
    if (static_cast<std::int64_t>(kept.size()) * static_cast<std::int64_t>(columns) > maximumTableCells) {
        throwTableTooLarge("table");
    }
    std::vector<std::string> lines;
    lines.push_back(markdownTableRow(*kept.front(), columns));
    lines.push_back("| " + joined(std::vector<std::string>(columns, "---"), " | ") + " |");
    for (std::size_t i = 1; i < kept.size(); ++i) {
        lines.push_back(markdownTableRow(*kept[i], columns));
    }
    return joined(lines, "\n");
}

std::int64_t columnIndex(std::string_view reference) {
    // XFD, the last column of a sheet; references beyond it cannot be real
    // and would otherwise make rows of millions of empty cells.
    constexpr std::int64_t lastColumn = 16384;
    std::int64_t value = 0;
    bool sawLetter = false;
    for (const char raw : reference) {
        const char c = (raw >= 'a' && raw <= 'z') ? static_cast<char>(raw - ('a' - 'A')) : raw;
        if (c < 'A' || c > 'Z') {
            break;
        }
        sawLetter = true;
        value = value * 26 + (c - 'A' + 1);
        if (value > lastColumn) {
            return -1;
        }
    }
    return sawLetter ? value - 1 : -1;
}

std::string resolvePartPath(std::string_view baseFolder, std::string_view target) {
    std::vector<std::string> components;
    auto split = [](std::string_view path, auto&& each) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos) {
                end = path.size();
            }
            if (end > start) {
                each(path.substr(start, end - start));
            }
            start = end + 1;
        }
    };
    split(baseFolder, [&](std::string_view c) { components.emplace_back(c); });
    if (target.starts_with('/')) {
        components.clear();
        target.remove_prefix(1);
    }
    split(target, [&](std::string_view c) {
        if (c == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (c != ".") {
            components.emplace_back(c);
        }
    });
    return joined(components, "/");
}

std::unique_ptr<DocumentSource> openOfficeSource(const std::filesystem::path& file, OOXMLKind kind) {
    auto archive = openOffice(file);
    switch (kind) {
    case OOXMLKind::docx:
        return std::make_unique<SegmentedTextSource>(docxText(*archive), "office-docx");
    case OOXMLKind::xlsx:
        return std::make_unique<WorkbookSource>(std::move(archive));
    case OOXMLKind::pptx:
        return std::make_unique<PresentationSource>(std::move(archive));
    }
    throw ChatAttachmentError::unsupportedFileType(lowercasedExtension(file));
}

OfficeWindow extractOfficeWindow(const std::filesystem::path& file, OOXMLKind kind,
                                 const PageWindow& window) {
    const auto source = openOfficeSource(file, kind);
    return {source->read(window).document, source->unitCount()};
}

ExtractedDocument extractOfficeText(const std::filesystem::path& file, OOXMLKind kind,
                                    const PageWindow& window) {
    return extractOfficeWindow(file, kind, window).document;
}

std::int64_t officeUnitCount(const std::filesystem::path& file, OOXMLKind kind) {
    return openOfficeSource(file, kind)->unitCount();
}

} // namespace kelvor
