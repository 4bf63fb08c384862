#include "toolkit/tokenizer/BpeModel.h"

#include "toolkit/tokenizer/JsonFields.h"
#include "toolkit/tokenizer/TokenizerError.h"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <queue>

namespace kelvor::toolkit {

namespace {

// Words longer than this are encoded afresh every time; the cache starts over
// when it holds this many words.
constexpr std::size_t cachedWordBytes = 256;
constexpr std::size_t cachedWords = 32768;

std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return 2;
}

} // namespace

struct BpeModel::WordCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<TokenId>, StringHash, std::equal_to<>> words;
};

BpeModel::BpeModel() : cache_(std::make_unique<WordCache>()) {}
BpeModel::BpeModel(BpeModel&&) noexcept = default;
BpeModel& BpeModel::operator=(BpeModel&&) noexcept = default;
BpeModel::~BpeModel() = default;

BpeModel BpeModel::fromJson(const nlohmann::json& config, Vocabulary vocab, const Merges& merges) {
    const std::string where = "model";
    jsonfields::requireObject(config, where);
    if (const nlohmann::json* type = jsonfields::find(config, "type"); type != nullptr) {
        if (!type->is_string() || type->get<std::string>() != "BPE") {
            throw TokenizerError("unsupported model type " + type->dump() + ": only BPE is implemented");
        }
    }
    for (const char* affix : {"continuing_subword_prefix", "end_of_word_suffix"}) {
        const nlohmann::json* value = jsonfields::find(config, affix);
        if (value != nullptr && !(value->is_string() && value->get<std::string>().empty())) {
            throw TokenizerError(std::string("unsupported BPE option ") + affix);
        }
    }
    BpeModel model;
    model.readVocabulary(std::move(vocab));
    model.readMerges(merges);
    if (const nlohmann::json* unknown = jsonfields::find(config, "unk_token"); unknown != nullptr) {
        if (!unknown->is_string()) {
            throw TokenizerError("model.unk_token must be a string");
        }
        model.unknown_ = model.tokenToId(unknown->get<std::string>());
    }
    model.fuseUnknown_ = jsonfields::optionalBool(config, "fuse_unk", where, false);
    model.byteFallback_ = jsonfields::optionalBool(config, "byte_fallback", where, false);
    model.ignoreMerges_ = jsonfields::optionalBool(config, "ignore_merges", where, false);
    return model;
}

void BpeModel::readVocabulary(Vocabulary vocab) {
    vocab_.reserve(vocab.size());
    TokenId largest = -1;
    for (auto& [token, id] : vocab) {
        largest = std::max(largest, id);
        vocab_.insert_or_assign(std::move(token), id);
    }
    // Map nodes keep their address, so the id table can point at the keys.
    tokens_.assign(static_cast<std::size_t>(largest + 1), nullptr);
    for (const auto& [token, id] : vocab_) {
        tokens_[static_cast<std::size_t>(id)] = &token;
    }
}

void BpeModel::readMerges(const Merges& merges) {
    if (merges.size() > UINT32_MAX) {
        throw TokenizerError("model.merges is too long");
    }
    merges_.reserve(merges.size());
    std::string joined;
    std::uint32_t rank = 0;
    for (const auto& [left, right] : merges) {
        joined.assign(left).append(right);
        const auto leftId = tokenToId(left);
        const auto rightId = tokenToId(right);
        const auto mergedId = tokenToId(joined);
        if (!leftId || !rightId || !mergedId) {
            throw TokenizerError(
                fmt::format("model.merges[{}] refers to a token outside the vocabulary", rank));
        }
        merges_.insert_or_assign(pairKey(*leftId, *rightId), Merge{rank, *mergedId});
        ++rank;
    }
}

std::optional<TokenId> BpeModel::tokenToId(std::string_view token) const {
    const auto it = vocab_.find(token);
    if (it == vocab_.end()) {
        return std::nullopt;
    }
    return it->second;
}

const std::string* BpeModel::idToToken(TokenId id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= tokens_.size()) {
        return nullptr;
    }
    return tokens_[static_cast<std::size_t>(id)];
}

void BpeModel::symbolsOf(std::string_view word, std::vector<TokenId>& symbols) const {
    bool lastWasUnknown = false;
    std::size_t i = 0;
    while (i < word.size()) {
        const std::size_t length = std::min(utf8Length(static_cast<unsigned char>(word[i])), word.size() - i);
        const std::string_view character = word.substr(i, length);
        i += length;
        if (const auto id = tokenToId(character)) {
            symbols.push_back(*id);
            lastWasUnknown = false;
            continue;
        }
        if (byteFallback_) {
            std::vector<TokenId> bytes;
            for (const char c : character) {
                if (const auto id = tokenToId(fmt::format("<0x{:02X}>", static_cast<unsigned char>(c)))) {
                    bytes.push_back(*id);
                }
            }
            if (bytes.size() == character.size()) {
                symbols.insert(symbols.end(), bytes.begin(), bytes.end());
                lastWasUnknown = false;
                continue;
            }
        }
        if (unknown_ && !(fuseUnknown_ && lastWasUnknown)) {
            symbols.push_back(*unknown_);
        }
        lastWasUnknown = unknown_.has_value();
    }
}

void BpeModel::merge(std::vector<TokenId>& symbols) const {
    if (symbols.size() < 2) {
        return;
    }
    struct Node {
        TokenId id;
        std::int64_t prev;
        std::int64_t next;
        bool alive;
    };
    struct Candidate {
        std::uint32_t rank;
        std::size_t position;
        TokenId merged;
    };
    // Lowest rank first; among equal ranks (the same pair), leftmost first.
    const auto later = [](const Candidate& a, const Candidate& b) {
        return a.rank != b.rank ? a.rank > b.rank : a.position > b.position;
    };
    const auto count = static_cast<std::int64_t>(symbols.size());
    std::vector<Node> nodes(symbols.size());
    for (std::int64_t i = 0; i < count; ++i) {
        nodes[static_cast<std::size_t>(i)] = {symbols[static_cast<std::size_t>(i)], i - 1,
                                              i + 1 < count ? i + 1 : -1, true};
    }
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> queue(later);
    const auto consider = [&](std::int64_t left) {
        const std::int64_t right = nodes[static_cast<std::size_t>(left)].next;
        if (right < 0) {
            return;
        }
        const auto it = merges_.find(
            pairKey(nodes[static_cast<std::size_t>(left)].id, nodes[static_cast<std::size_t>(right)].id));
        if (it != merges_.end()) {
            queue.push({it->second.rank, static_cast<std::size_t>(left), it->second.merged});
        }
    };
    for (std::int64_t i = 0; i + 1 < count; ++i) {
        consider(i);
    }
    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        Node& left = nodes[top.position];
        if (!left.alive || left.next < 0) {
            continue;
        }
        Node& right = nodes[static_cast<std::size_t>(left.next)];
        // Entries go stale when a neighbour merged first: check the pair is still there.
        const auto it = merges_.find(pairKey(left.id, right.id));
        if (it == merges_.end() || it->second.rank != top.rank) {
            continue;
        }
        left.id = top.merged;
        right.alive = false;
        left.next = right.next;
        if (right.next >= 0) {
            nodes[static_cast<std::size_t>(right.next)].prev = static_cast<std::int64_t>(top.position);
        }
        if (left.prev >= 0) {
            consider(left.prev);
        }
        consider(static_cast<std::int64_t>(top.position));
    }
    symbols.clear();
    for (std::int64_t i = 0; i >= 0; i = nodes[static_cast<std::size_t>(i)].next) {
        symbols.push_back(nodes[static_cast<std::size_t>(i)].id);
    }
}

void BpeModel::encodeWord(std::string_view word, std::vector<TokenId>& out) const {
    if (word.empty()) {
        return;
    }
    if (ignoreMerges_) {
        if (const auto id = tokenToId(word)) {
            out.push_back(*id);
            return;
        }
    }
    const bool cacheable = word.size() <= cachedWordBytes;
    if (cacheable) {
        const std::lock_guard lock(cache_->mutex);
        if (const auto it = cache_->words.find(word); it != cache_->words.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
            return;
        }
    }
    std::vector<TokenId> symbols;
    symbolsOf(word, symbols);
    merge(symbols);
    out.insert(out.end(), symbols.begin(), symbols.end());
    if (cacheable) {
        const std::lock_guard lock(cache_->mutex);
        if (cache_->words.size() >= cachedWords) {
            cache_->words.clear();
        }
        cache_->words.emplace(std::string(word), std::move(symbols));
    }
}

} // namespace kelvor::toolkit
