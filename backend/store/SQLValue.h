#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvor {

using Blob = std::vector<std::uint8_t>;

// A column or parameter value: one of SQLite's five storage classes.
class SQLValue {
public:
    enum class Case { integer, real, text, blob, null };

    SQLValue() = default; // null
    static SQLValue integer(std::int64_t v) { return make<0>(v); }
    static SQLValue real(double v) { return make<1>(v); }
    static SQLValue text(std::string v) { return make<2>(std::move(v)); }
    static SQLValue blob(Blob v) { return make<3>(std::move(v)); }
    static SQLValue null() { return {}; }

    // Convenience conversions for parameter lists.
    SQLValue(std::int64_t v) : storage_(std::in_place_index<0>, v) {}
    SQLValue(int v) : storage_(std::in_place_index<0>, static_cast<std::int64_t>(v)) {}
    SQLValue(double v) : storage_(std::in_place_index<1>, v) {}
    SQLValue(std::string v) : storage_(std::in_place_index<2>, std::move(v)) {}
    SQLValue(const char* v) : storage_(std::in_place_index<2>, std::string(v)) {}
    SQLValue(Blob v) : storage_(std::in_place_index<3>, std::move(v)) {}
    SQLValue(std::nullopt_t) {}

    [[nodiscard]] Case kind() const noexcept { return static_cast<Case>(storage_.index()); }
    [[nodiscard]] bool isNull() const noexcept { return kind() == Case::null; }
    [[nodiscard]] std::optional<std::int64_t> asInteger() const;
    [[nodiscard]] std::optional<double> asReal() const;
    [[nodiscard]] std::optional<std::string> asText() const;
    [[nodiscard]] std::optional<Blob> asBlob() const;

    friend bool operator==(const SQLValue&, const SQLValue&) = default;

private:
    struct Null {
        friend bool operator==(Null, Null) = default;
    };
    using Storage = std::variant<std::int64_t, double, std::string, Blob, Null>;
    template <std::size_t I, typename T> static SQLValue make(T&& v) {
        SQLValue value;
        value.storage_.template emplace<I>(std::forward<T>(v));
        return value;
    }
    Storage storage_{std::in_place_index<4>};
};

// One result row: column name to value. Column order is not kept.
struct Row {
    std::map<std::string, SQLValue> values;

    [[nodiscard]] std::optional<SQLValue> value(const std::string& column) const;
    [[nodiscard]] std::optional<std::int64_t> int64(const std::string& column) const;
    [[nodiscard]] std::optional<double> doubleValue(const std::string& column) const;
    [[nodiscard]] std::optional<std::string> string(const std::string& column) const;
    [[nodiscard]] std::optional<Blob> data(const std::string& column) const;
    [[nodiscard]] bool isNull(const std::string& column) const;

    friend bool operator==(const Row&, const Row&) = default;
};

} // namespace kelvor
