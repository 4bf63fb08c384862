#include "platform/imaging/HeifLayout.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace kelvor::imaging {

namespace {

constexpr std::uint32_t fourcc(const char (&type)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(type[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(type[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(type[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(type[3]));
}

// libheif refuses an item of more extents.
constexpr std::uint64_t maximumExtentsPerItem = 32;
// maximumHeifItems locations of that many extents, or maximumHeifItems items'
// property associations, all fields at their widest, take less.
constexpr std::uint64_t maximumListBytes = std::uint64_t{1} << 20;

// Big-endian fields read one after another; past the end they read 0 and failed() turns true.
class Fields {
public:
    explicit Fields(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t take(std::size_t size) {
        if (size > bytes_.size() - at_) {
            failed_ = true;
            at_ = bytes_.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value = value << 8 | bytes_[at_++];
        }
        return value;
    }
    [[nodiscard]] bool failed() const { return failed_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

std::optional<std::uint64_t> numberAt(ByteSource& source, std::uint64_t offset, std::size_t size) {
    std::array<std::uint8_t, 8> bytes{};
    if (!source.read(offset, std::span(bytes).first(size))) {
        return std::nullopt;
    }
    return Fields(std::span(bytes).first(size)).take(size);
}

struct Box {
    std::uint32_t type = 0;
    std::uint64_t body = 0; // the first byte after the header
    std::uint64_t end = 0;  // one past the box
};

// The box whose header starts at `at`, when it ends by `limit`.
std::optional<Box> boxAt(ByteSource& source, std::uint64_t at, std::uint64_t limit) {
    if (at > limit || limit - at < 8) {
        return std::nullopt;
    }
    const auto size32 = numberAt(source, at, 4);
    const auto type = numberAt(source, at + 4, 4);
    if (!size32 || !type) {
        return std::nullopt;
    }
    Box box{static_cast<std::uint32_t>(*type), at + 8, 0};
    std::uint64_t size = *size32;
    if (size == 1) { // a 64-bit size follows the type
        const auto large = limit - at >= 16 ? numberAt(source, at + 8, 8) : std::nullopt;
        if (!large) {
            return std::nullopt;
        }
        size = *large;
        box.body = at + 16;
    } else if (size == 0) { // to the end of what holds it
        size = limit - at;
    }
    if (size < box.body - at || size > limit - at) {
        return std::nullopt;
    }
    box.end = at + size;
    return box;
}

// Visits the boxes of [from, end) in order while `visit` answers true; false
// when one is malformed, `visit` refused one, or there are more than
// maximumHeifItems of them. `count` receives how many there were.
template <typename Visit>
bool forEachBox(ByteSource& source, std::uint64_t from, std::uint64_t end, Visit&& visit,
                std::uint64_t* count = nullptr) {
    std::uint64_t boxes = 0;
    for (std::uint64_t at = from; at < end; ++boxes) {
        const auto box = boxAt(source, at, end);
        if (!box || boxes >= maximumHeifItems || !visit(*box)) {
            return false;
        }
        at = box->end;
    }
    if (count != nullptr) {
        *count = boxes;
    }
    return true;
}

struct Extent {
    std::uint64_t offset = 0; // base offset included
    std::uint64_t length = 0; // 0: to the end of the file
};

struct Location {
    std::uint64_t method = 0; // 0: in the file, 1: in the idat box
    std::vector<Extent> extents;
};

using Locations = std::map<std::uint64_t, Location>;

// The body of a box that lists items, when a list of maximumHeifItems could be that long.
std::optional<std::vector<std::uint8_t>> listBody(ByteSource& source, const Box& box) {
    if (box.end - box.body > maximumListBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(box.end - box.body);
    if (!source.read(box.body, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// libheif keeps an item's first location, so a second one for the same item is refused.
bool readLocations(ByteSource& source, const Box& iloc, Locations& locations, std::uint64_t& items) {
    const auto bytes = listBody(source, iloc);
    if (!bytes) {
        return false;
    }
    Fields f(*bytes);
    const auto version = f.take(1);
    f.take(3);
    const auto sizes = f.take(1);
    const auto moreSizes = f.take(1);
    const std::uint64_t offsetSize = sizes >> 4;
    const std::uint64_t lengthSize = sizes & 0xF;
    const std::uint64_t baseOffsetSize = moreSizes >> 4;
    const std::uint64_t indexSize = version >= 1 ? moreSizes & 0xF : 0;
    const auto valid = [](std::uint64_t size) { return size == 0 || size == 4 || size == 8; };
    if (version > 2 || !valid(offsetSize) || !valid(lengthSize) || !valid(baseOffsetSize) ||
        !valid(indexSize)) {
        return false;
    }
    const std::size_t idSize = version < 2 ? 2 : 4;
    const std::uint64_t count = f.take(idSize);
    items = std::max(items, count);
    if (count > maximumHeifItems) {
        return false;
    }
    for (std::uint64_t i = 0; i < count && !f.failed(); ++i) {
        const std::uint64_t id = f.take(idSize);
        Location location;
        location.method = version >= 1 ? f.take(2) & 0xF : 0;
        f.take(2); // data reference
        const std::uint64_t base = f.take(baseOffsetSize);
        const std::uint64_t extents = f.take(2);
        if (extents > maximumExtentsPerItem) {
            return false;
        }
        for (std::uint64_t e = 0; e < extents; ++e) {
            f.take(indexSize);
            const std::uint64_t offset = f.take(offsetSize);
            const std::uint64_t length = f.take(lengthSize);
            if (offset > UINT64_MAX - base) {
                return false;
            }
            location.extents.push_back({base + offset, length});
        }
        if (!locations.emplace(id, std::move(location)).second) {
            return false;
        }
    }
    return !f.failed();
}

// Every reference an iref box holds: its boxes (one per item and kind) and the ids each lists.
bool readReferences(ByteSource& source, const Box& iref, std::uint64_t& items) {
    const auto version = numberAt(source, iref.body, 1);
    if (!version) {
        return false;
    }
    const std::size_t idSize = *version == 0 ? 2 : 4;
    std::uint64_t references = 0;
    std::uint64_t boxes = 0;
    const bool read = forEachBox(
        source, iref.body + 4, iref.end,
        [&](const Box& box) {
            const auto count = numberAt(source, box.body + idSize, 2);
            references += count.value_or(0);
            return count && references <= maximumHeifItems;
        },
        &boxes);
    items = std::max({items, boxes, references});
    return read;
}

// A derived image whose item data declares the size libheif allocates for it.
struct Canvas {
    std::uint64_t id = 0;
    bool grid = false; // else an overlay
};

// The grids and overlays that an iinf box lists; false when it names an item
// twice, as what libheif takes the item for could differ from what is read here.
bool readItemInfos(ByteSource& source, const Box& iinf, std::vector<Canvas>& canvases, std::uint64_t& items) {
    const auto version = numberAt(source, iinf.body, 1);
    if (!version) {
        return false;
    }
    const std::size_t countSize = *version == 0 ? 2 : 4;
    const auto count = numberAt(source, iinf.body + 4, countSize);
    if (!count) {
        return false;
    }
    items = std::max(items, *count);
    if (*count > maximumHeifItems) {
        return false;
    }
    std::set<std::uint64_t> named;
    return forEachBox(source, iinf.body + 4 + countSize, iinf.end, [&](const Box& infe) {
        if (infe.type != fourcc("infe")) {
            return true;
        }
        const auto infeVersion = numberAt(source, infe.body, 1);
        const std::size_t idSize = infeVersion == 3 ? 4 : 2;
        const auto id = infeVersion ? numberAt(source, infe.body + 4, idSize) : std::nullopt;
        if (!id || !named.insert(*id).second) {
            return false;
        }
        if (*infeVersion < 2) {
            return true; // only versions 2 and 3 name an item's type
        }
        const auto type = numberAt(source, infe.body + 4 + idSize + 2, 4);
        if (!type) {
            return false;
        }
        if (*type == fourcc("grid") || *type == fourcc("iovl")) {
            canvases.push_back({*id, *type == fourcc("grid")});
        }
        return true;
    });
}

// Which of an ipco box's properties (numbered from 1) are extents (ispe).
using Extents = std::vector<bool>;

// The items an ipma box associates with properties; false when it names an
// item that an earlier association named, or gives an item two extents:
// libheif takes one of them, and which one is its own affair.
bool readAssociations(ByteSource& source, const Box& ipma, const Extents& extents,
                      std::set<std::uint64_t>& associated, std::uint64_t& items) {
    const auto bytes = listBody(source, ipma);
    if (!bytes) {
        return false;
    }
    Fields f(*bytes);
    const std::uint64_t version = f.take(1);
    const bool wideIndexes = (f.take(3) & 1) != 0;
    const std::uint64_t count = f.take(4);
    // An item is associated once, in whichever ipma box: the boxes make one list.
    items = std::max<std::uint64_t>(items, associated.size() + count);
    if (associated.size() + count > maximumHeifItems) {
        return false;
    }
    for (std::uint64_t i = 0; i < count && !f.failed(); ++i) {
        if (!associated.insert(f.take(version < 1 ? 2 : 4)).second) {
            return false;
        }
        const std::uint64_t properties = f.take(1);
        std::uint64_t sizes = 0;
        for (std::uint64_t p = 0; p < properties; ++p) {
            // The top bit says whether the property is essential; the rest is its number.
            const std::uint64_t index = wideIndexes ? f.take(2) & 0x7FFF : f.take(1) & 0x7F;
            if (index < extents.size() && extents[index] && ++sizes > 1) {
                return false;
            }
        }
    }
    return !f.failed();
}

// The item properties (iprp): one ipco of properties and the ipma boxes that
// associate items with them.
bool readProperties(ByteSource& source, const Box& iprp, std::uint64_t& items) {
    std::optional<Box> ipco;
    std::vector<Box> ipmas;
    const bool listed = forEachBox(source, iprp.body, iprp.end, [&](const Box& box) {
        if (box.type == fourcc("ipco")) {
            if (ipco) {
                return false; // libheif reads the first alone
            }
            ipco = box;
        } else if (box.type == fourcc("ipma")) {
            ipmas.push_back(box);
        }
        return true;
    });
    if (!listed) {
        return false;
    }
    Extents extents{false}; // 0 names no property
    if (ipco) {
        std::uint64_t count = 0;
        const bool read = forEachBox(
            source, ipco->body, ipco->end,
            [&](const Box& property) {
                extents.push_back(property.type == fourcc("ispe"));
                return true;
            },
            &count);
        items = std::max(items, count);
        if (!read) {
            return false;
        }
    }
    std::set<std::uint64_t> associated;
    return std::all_of(ipmas.begin(), ipmas.end(), [&](const Box& ipma) {
        return readAssociations(source, ipma, extents, associated, items);
    });
}

struct CanvasSize {
    std::uint64_t tiles = 0; // a grid's rows × columns
    std::uint64_t pixels = 0;
};

// The size a grid's descriptor (version, flags, rows and columns less one,
// then the output size) or an overlay's (version, flags, a background colour
// of four 16-bit samples, then the canvas size) declares; the sizes are 32-bit
// with the flags' lowest bit, else 16-bit.
std::optional<CanvasSize> readCanvas(ByteSource& source, const Canvas& canvas, const Location& location,
                                     const std::optional<Box>& idat) {
    std::array<std::uint8_t, 18> bytes{};
    std::size_t have = 0;
    for (const Extent& extent : location.extents) {
        if (have == bytes.size()) {
            break;
        }
        std::uint64_t origin = extent.offset;
        std::uint64_t available = 0;
        if (location.method == 0) {
            available = extent.offset <= source.size() ? source.size() - extent.offset : 0;
        } else if (location.method == 1 && idat) {
            const std::uint64_t size = idat->end - idat->body;
            available = extent.offset <= size ? size - extent.offset : 0;
            origin = idat->body + extent.offset;
        } else {
            return std::nullopt;
        }
        if (extent.length != 0) {
            if (extent.length > available) {
                return std::nullopt;
            }
            available = extent.length;
        }
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - have, available));
        if (!source.read(origin, std::span(bytes).subspan(have, take))) {
            return std::nullopt;
        }
        have += take;
    }
    Fields f{std::span(bytes).first(have)};
    const std::uint64_t version = f.take(1);
    const std::size_t sizeBytes = (f.take(1) & 1) != 0 ? 4 : 2;
    CanvasSize size;
    if (canvas.grid) {
        const std::uint64_t rows = f.take(1) + 1;
        size.tiles = rows * (f.take(1) + 1);
    } else {
        f.take(8);
    }
    const std::uint64_t width = f.take(sizeBytes);
    size.pixels = width * f.take(sizeBytes);
    if (f.failed() || version != 0) {
        return std::nullopt;
    }
    return size;
}

} // namespace

std::optional<HeifLayout> readHeifLayout(ByteSource& source) {
    std::optional<Box> meta;
    static_cast<void>(forEachBox(source, 0, source.size(), [&](const Box& box) { // up to the first meta box
        if (box.type == fourcc("meta")) {
            meta = box;
        }
        return !meta;
    }));
    if (!meta) {
        return std::nullopt;
    }
    HeifLayout layout;
    std::vector<Canvas> canvases;
    Locations locations;
    std::optional<Box> idat;
    // libheif reads the first of each of these and passes over the rest, which
    // another reader need not: a second one is refused.
    std::set<std::uint32_t> seen;
    constexpr std::array single = {fourcc("iinf"), fourcc("iloc"), fourcc("iref"),
                                   fourcc("idat"), fourcc("iprp"), fourcc("pitm")};
    // meta is a full box: its version and flags come before its children.
    const bool read = forEachBox(source, meta->body + 4, meta->end, [&](const Box& box) {
        if (std::find(single.begin(), single.end(), box.type) != single.end() &&
            !seen.insert(box.type).second) {
            return false;
        }
        switch (box.type) {
        case fourcc("iinf"):
            return readItemInfos(source, box, canvases, layout.items);
        case fourcc("iloc"):
            return readLocations(source, box, locations, layout.items);
        case fourcc("iref"):
            return readReferences(source, box, layout.items);
        case fourcc("idat"):
            idat = box;
            return true;
        case fourcc("iprp"):
            return readProperties(source, box, layout.items);
        default:
            return true;
        }
    });
    if (!read) {
        return std::nullopt;
    }
    for (const Canvas& canvas : canvases) {
        const auto location = locations.find(canvas.id);
        const auto size =
            location != locations.end() ? readCanvas(source, canvas, location->second, idat) : std::nullopt;
        if (!size) {
            return std::nullopt;
        }
        layout.largestGridTiles = std::max(layout.largestGridTiles, size->tiles);
        layout.largestCanvasPixels = std::max(layout.largestCanvasPixels, size->pixels);
    }
    return layout;
}

} // namespace kelvor::imaging
