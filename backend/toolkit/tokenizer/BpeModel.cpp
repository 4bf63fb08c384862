#include "toolkit/tokenizer/BpeModel.h"

#include "toolkit/tokenizer/JsonFields.h"
#include "toolkit/tokenizer/TokenizerError.h"

#include <algorithm>
#include <fmt/format.h>
#include <mutex>
#include <queue>
#include <unordered_map>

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

namespace {

// The merge candidates of one word, handed out lowest rank first and, within
// a rank, leftmost first. They are kept in one list per rank, so a long word
// whose candidates share few ranks (a run of one character) costs constant
// work per candidate instead of a heap operation over all of them.
class CandidateQueue {
public:
    void push(std::uint32_t rank, std::uint32_t position) {
        Bucket& bucket = buckets_[rank];
        if (bucket.head == bucket.positions.size()) {
            bucket.positions.clear();
            bucket.head = 0;
            bucket.sorted = true;
            ranks_.push(rank);
        } else if (position < bucket.positions.back()) {
            bucket.sorted = false;
        }
        bucket.positions.push_back(position);
    }

    // The next candidate as (rank, position), or nothing when none is left.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pop() {
        while (!ranks_.empty()) {
            const std::uint32_t rank = ranks_.top();
            Bucket& bucket = buckets_[rank];
            if (bucket.head == bucket.positions.size()) {
                ranks_.pop();
                continue;
            }
            if (!bucket.sorted) {
                std::sort(bucket.positions.begin() + static_cast<std::ptrdiff_t>(bucket.head),
                          bucket.positions.end());
                bucket.sorted = true;
            }
            return std::pair{rank, bucket.positions[bucket.head++]};
        }
        return std::nullopt;
    }

private:
    struct Bucket {
        std::vector<std::uint32_t> positions; // [head, end) are still to come
        std::size_t head = 0;
        bool sorted = true;
    };
    std::unordered_map<std::uint32_t, Bucket> buckets_;
    // Every rank with candidates left (a drained one may linger until it reaches the top).
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ranks_;
};

} // namespace

void BpeModel::merge(std::vector<TokenId>& symbols) const {
    if (symbols.size() < 2) {
        return;
    }
    constexpr std::uint32_t none = UINT32_MAX;
    struct Node {
        TokenId id;
        std::uint32_t prev;
        std::uint32_t next;
        bool alive;
    };
    const auto count = static_cast<std::uint32_t>(symbols.size());
    std::vector<Node> nodes(symbols.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        nodes[i] = {symbols[i], i == 0 ? none : i - 1, i + 1 < count ? i + 1 : none, true};
    }
    const auto mergeAt = [&](std::uint32_t left) -> const Merge* {
        const std::uint32_t right = nodes[left].next;
        if (right == none) {
            return nullptr;
        }
        const auto it = merges_.find(pairKey(nodes[left].id, nodes[right].id));
        return it == merges_.end() ? nullptr : &it->second;
    };
    CandidateQueue queue;
    const auto consider = [&](std::uint32_t left) {
        if (const Merge* found = mergeAt(left)) {
            queue.push(found->rank, left);
        }
    };
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        consider(i);
    }
    while (const auto top = queue.pop()) {
        const auto [rank, position] = *top;
        Node& left = nodes[position];
        if (!left.alive) {
            continue;
        }
        // Entries go stale when a neighbour merged first: check the pair is still there.
        const Merge* found = mergeAt(position);
        if (found == nullptr || found->rank != rank) {
            continue;
        }
        Node& right = nodes[left.next];
        left.id = found->merged;
        right.alive = false;
        left.next = right.next;
        if (right.next != none) {
            nodes[right.next].prev = position;
        }
        if (left.prev != none) {
            consider(left.prev);
        }
        consider(position);
    }
    symbols.clear();
    for (std::uint32_t i = 0; i != none; i = nodes[i].next) {
        symbols.push_back(nodes[i].id);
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
