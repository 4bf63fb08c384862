#include "toolkit/tokenizer/TokenizerDocument.h"

#include "toolkit/tokenizer/JsonFields.h"
#include "toolkit/tokenizer/TokenizerError.h"
#include "util/Json.h"

#include <fmt/format.h>

namespace kelvor::toolkit {

namespace {

using json = nlohmann::json;

// Builds the JSON tree from parser events, except for model.vocab and
// model.merges, which go straight into the document's lists.
class DocumentBuilder : public nlohmann::json_sax<json> {
public:
    explicit DocumentBuilder(TokenizerDocument& document) : document_(document) {}

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return integer(v < 0 ? -1 : v, json(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        return integer(v > static_cast<number_unsigned_t>(INT64_MAX) ? INT64_MAX
                                                                     : static_cast<std::int64_t>(v),
                       json(v));
    }
    bool number_float(number_float_t v, const string_t& /*text*/) override { return scalar(v); }
    bool string(string_t& v) override {
        if (mode_ == Mode::merges) {
            return textMerge(v);
        }
        if (mode_ == Mode::mergePair) {
            pair_.push_back(std::move(v));
            return pair_.size() <= 2 || malformed();
        }
        return scalar(std::move(v));
    }
    bool binary(binary_t& /*v*/) override { return malformed(); }

    bool start_object(std::size_t /*size*/) override {
        if (mode_ != Mode::tree) {
            return malformed();
        }
        if (atModelMember("vocab")) {
            mode_ = Mode::vocab;
            document_.vocab.emplace();
            return true;
        }
        return open(json::object());
    }
    bool key(string_t& k) override {
        if (mode_ == Mode::vocab) {
            vocabKey_ = std::move(k);
        } else {
            keys_.back() = std::move(k);
        }
        return true;
    }
    bool end_object() override {
        if (mode_ == Mode::vocab) {
            mode_ = Mode::tree;
            return true;
        }
        return close();
    }
    bool start_array(std::size_t /*size*/) override {
        if (mode_ == Mode::merges) {
            mode_ = Mode::mergePair;
            pair_.clear();
            return true;
        }
        if (mode_ != Mode::tree) {
            return malformed();
        }
        if (atModelMember("merges")) {
            mode_ = Mode::merges;
            document_.merges.emplace();
            return true;
        }
        return open(json::array());
    }
    bool end_array() override {
        if (mode_ == Mode::mergePair) {
            if (pair_.size() != 2) {
                return malformed();
            }
            document_.merges->emplace_back(std::move(pair_[0]), std::move(pair_[1]));
            mode_ = Mode::merges;
            return true;
        }
        if (mode_ == Mode::merges) {
            mode_ = Mode::tree;
            return true;
        }
        return close();
    }
    bool parse_error(std::size_t position, const std::string& /*token*/,
                     const nlohmann::detail::exception& error) override {
        throw TokenizerError(
            fmt::format("tokenizer.json is not valid JSON (byte {}): {}", position, error.what()));
    }

private:
    enum class Mode { tree, vocab, merges, mergePair };

    // Whether the container about to open is root.model.<member>.
    [[nodiscard]] bool atModelMember(std::string_view member) const {
        return stack_.size() == 2 && keys_.size() == 2 && keys_[0] == "model" && keys_[1] == member &&
               stack_[1]->is_object();
    }

    bool integer(std::int64_t id, json v) {
        if (mode_ == Mode::vocab) {
            if (id < 0 || id > jsonfields::maxTokenId) {
                throw TokenizerError("model.vocab[\"" + vocabKey_ + "\"] is out of range for a token id");
            }
            document_.vocab->emplace_back(std::move(vocabKey_), static_cast<TokenId>(id));
            return true;
        }
        return scalar(std::move(v));
    }

    bool textMerge(const std::string& text) {
        const std::size_t space = text.find(' ');
        if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) {
            throw TokenizerError(fmt::format("model.merges[{}] must be two tokens separated by one space",
                                             document_.merges->size()));
        }
        document_.merges->emplace_back(text.substr(0, space), text.substr(space + 1));
        return true;
    }

    bool malformed() {
        switch (mode_) {
        case Mode::vocab:
            throw TokenizerError("model.vocab[\"" + vocabKey_ + "\"] must be an integer token id");
        case Mode::merges:
        case Mode::mergePair:
            throw TokenizerError(fmt::format("model.merges[{}] must be a \"a b\" string or a pair of strings",
                                             document_.merges->size()));
        case Mode::tree:
            break;
        }
        throw TokenizerError("tokenizer.json holds a value of an unsupported kind");
    }

    json& place(json v) {
        if (stack_.empty()) {
            document_.root = std::move(v);
            return document_.root;
        }
        json& top = *stack_.back();
        if (top.is_object()) {
            json& slot = top[keys_.back()];
            slot = std::move(v);
            return slot;
        }
        top.push_back(std::move(v));
        return top.back();
    }

    bool scalar(json v) {
        if (mode_ != Mode::tree) {
            return malformed();
        }
        place(std::move(v));
        return true;
    }

    bool open(json container) {
        // Deeper trees would overflow the stack when later copied or destroyed.
        if (stack_.size() >= maxJsonDepth) {
            throw TokenizerError(fmt::format("tokenizer.json is nested more than {} levels", maxJsonDepth));
        }
        json& placed = place(std::move(container));
        stack_.push_back(&placed);
        keys_.emplace_back();
        return true;
    }

    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    TokenizerDocument& document_;
    // The open containers, outermost first, and for each the key of the
    // member being read (objects only).
    std::vector<json*> stack_;
    std::vector<std::string> keys_;
    Mode mode_ = Mode::tree;
    std::string vocabKey_;
    std::vector<std::string> pair_;
};

} // namespace

TokenizerDocument TokenizerDocument::parse(std::string_view text) {
    TokenizerDocument document;
    DocumentBuilder builder(document);
    try {
        json::sax_parse(text, &builder);
    } catch (const json::exception& error) {
        throw TokenizerError(std::string("tokenizer.json is not valid JSON: ") + error.what());
    }
    jsonfields::requireObject(document.root, "tokenizer.json");
    return document;
}

} // namespace kelvor::toolkit
