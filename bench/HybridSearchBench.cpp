// Hybrid event search over 100,000 events with 2560-float embeddings: the median
// time of the vector leg, the full-text leg, the fusion step and the whole search.
#include "inference/LLMBackend.h"
#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"
#include "store/Connection.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvor {
namespace {

constexpr int eventCount = 100'000;
constexpr std::size_t dimension = 2560;
constexpr std::int64_t limit = 10;
constexpr int rowsPerTransaction = 2'000;
constexpr std::size_t vocabularySize = 5'000;
constexpr int wordsPerEvent = 60;
const std::string query = "quarterly planning review";

// Unit vectors drawn from a generator seeded by the text, so a text always gets
// the same vector.
std::vector<float> vectorFor(std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<float> normal;
    std::vector<float> vector(dimension);
    double norm = 0.0;
    for (float& value : vector) {
        value = normal(generator);
        norm += static_cast<double>(value) * value;
    }
    const auto scale = static_cast<float>(1.0 / std::sqrt(norm));
    for (float& value : vector) {
        value *= scale;
    }
    return vector;
}

// Embeds by hashing the text; the benchmark never generates.
class HashEmbeddingBackend final : public LLMBackend {
public:
    LLMResponse generate(const GenerationOptions&, std::stop_token) override {
        throw std::logic_error("not used by the benchmark");
    }
    Stream<std::string> streamGenerate(const GenerationOptions&) override {
        return Stream<std::string>::failed(
            std::make_exception_ptr(std::logic_error("not used by the benchmark")));
    }
    std::vector<float> embed(const std::string& text, std::optional<InferencePriority>,
                             std::stop_token) override {
        return vectorFor(std::hash<std::string>{}(text));
    }
};

// One store of 100,000 events, built once per process and removed at exit.
class Fixture {
public:
    Fixture()
        : directory_(std::filesystem::temp_directory_path() /
                     ("kelvor-hybrid-search-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(directory_);
        db_ = Connection::openWriter((directory_ / "memory_store.db").string(), std::string(64, 'b'));
        Connection::migrate(*db_);
        // Filing a vector rewrites part of a 10 MB chunk; with the default page cache
        // every insert would read the chunk back from disk. The queries then run with
        // the connection's usual cache.
        useWarmCache(true);
        fill();
        db_->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        repository_ = std::make_unique<MemoryRepository>(db_, std::make_shared<HashEmbeddingBackend>());
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    ~Fixture() {
        repository_.reset();
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    [[nodiscard]] Database& db() const { return *db_; }

    // SQLite's default page cache (2 MB: every nearest-neighbour query decrypts the
    // vectors again), or one that holds all of them once warm.
    void useWarmCache(bool warm) const {
        db_->execute(warm ? "PRAGMA cache_size = -2097152" : "PRAGMA cache_size = -2000");
    }
    [[nodiscard]] MemoryRepository& repository() const { return *repository_; }

private:
    // Pseudo-words drawn with a skewed frequency, so that a few are common and most
    // are rare; one event in a hundred also mentions the query's phrase.
    static std::vector<std::string> vocabulary(std::mt19937_64& generator) {
        std::uniform_int_distribution<int> length(4, 10);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::vector<std::string> words(vocabularySize);
        for (std::string& word : words) {
            const int size = length(generator);
            for (int i = 0; i < size; ++i) {
                word.push_back(static_cast<char>(letter(generator)));
            }
        }
        return words;
    }

    void fill() {
        static constexpr std::array apps{"Safari", "Mail", "Xcode",    "Slack",
                                         "Notes",  "Zoom", "Terminal", "Pages"};
        static constexpr std::array categories{"read", "browse", "compose", "chat",
                                               "code", "stream", "search",  "system"};
        std::mt19937_64 generator(42);
        const std::vector<std::string> words = vocabulary(generator);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const auto pickWord = [&]() -> const std::string& {
            const auto index = static_cast<std::size_t>(
                std::exp(unit(generator) * std::log(static_cast<double>(words.size()))));
            return words[std::min(index, words.size()) - 1];
        };
        std::uniform_int_distribution<int> pickMonth(1, 12);
        std::uniform_int_distribution<int> pickDay(1, 28);
        for (int first = 0; first < eventCount; first += rowsPerTransaction) {
            db_->transaction([&]() {
                for (int i = first; i < std::min(first + rowsPerTransaction, eventCount); ++i) {
                    const int month = pickMonth(generator);
                    const int day = pickDay(generator);
                    char occurredAt[32];
                    std::snprintf(occurredAt, sizeof occurredAt, "2024-%02d-%02dT10:00:00Z", month, day);
                    std::string text;
                    for (int w = 0; w < wordsPerEvent; ++w) {
                        text += pickWord();
                        text += ' ';
                    }
                    if (i % 100 == 0) {
                        text += query;
                    }
                    const char* app = apps[static_cast<std::size_t>(i) % apps.size()];
                    const char* category = categories[static_cast<std::size_t>(i / 3) % categories.size()];
                    db_->run(
                        "INSERT INTO raw_events (app_name, occurred_at, title, category, large_data_json) "
                        "VALUES (?, ?, ?, ?, ?)",
                        {app, occurredAt, "Event " + std::to_string(i), category,
                         nlohmann::json{{"text", text}}.dump()});
                    const std::int64_t id = db_->lastInsertRowID();
                    db_->run("INSERT INTO fts_raw_events(rowid, searchable_text) VALUES (?, ?)", {id, text});
                    db_->run(
                        "INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding) "
                        "VALUES (?, ?, ?, ?, ?)",
                        {id, app, 20240000 + month * 100 + day, category,
                         MemoryRepository::embeddingBlob(vectorFor(static_cast<std::uint64_t>(id)))});
                }
            });
        }
    }

    std::filesystem::path directory_;
    std::shared_ptr<Database> db_;
    std::unique_ptr<MemoryRepository> repository_;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

const Blob& queryEmbedding() {
    static const Blob blob = MemoryRepository::embeddingBlob(vectorFor(std::hash<std::string>{}(query)));
    return blob;
}

void BM_VectorLeg(benchmark::State& state) {
    fixture().useWarmCache(state.range(0) != 0);
    MemoryRepository& repository = fixture().repository();
    for (auto _ : state) {
        benchmark::DoNotOptimize(repository.vectorEventCandidates(
            queryEmbedding(), std::nullopt, std::nullopt, std::nullopt, candidateLimit(limit)));
    }
}

void BM_LexicalLeg(benchmark::State& state) {
    fixture().useWarmCache(false);
    Database& db = fixture().db();
    const FtsStatement statement = MemoryRepository::lexicalEventCandidates(
        query, std::nullopt, std::nullopt, std::nullopt, candidateLimit(limit));
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.query(statement.sql, statement.bindings));
    }
}

void BM_Fusion(benchmark::State& state) {
    Fixture& store = fixture();
    store.useWarmCache(false);
    const FtsStatement statement = MemoryRepository::lexicalEventCandidates(
        query, std::nullopt, std::nullopt, std::nullopt, candidateLimit(limit));
    const RankMap<std::int64_t> vector(store.repository().vectorEventCandidates(
        queryEmbedding(), std::nullopt, std::nullopt, std::nullopt, candidateLimit(limit)));
    const RankMap<std::int64_t> lexical = search_support::lexicalRanks<std::int64_t>(
        store.db(), statement, [](const Row& row) { return row.int64("event_id"); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(search_support::fuseEventCandidates(store.db(), vector, lexical, {}, limit));
    }
}

void BM_HybridSearch(benchmark::State& state) {
    fixture().useWarmCache(state.range(0) != 0);
    MemoryRepository& repository = fixture().repository();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            repository.hybridSearchEvents(query, limit, std::nullopt, std::nullopt, std::nullopt));
    }
}

void BM_HybridSearchFiltered(benchmark::State& state) {
    fixture().useWarmCache(state.range(0) != 0);
    MemoryRepository& repository = fixture().repository();
    const std::vector<std::string> apps{"Mail", "Slack"};
    const std::vector<DateRangeFilter> months{{"2024-03", std::nullopt}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(repository.hybridSearchEvents(query, limit, apps, months, std::nullopt));
    }
}

constexpr int repetitions = 9;

void perQuery(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
}

void bothCaches(benchmark::internal::Benchmark* benchmark) {
    perQuery(benchmark);
    benchmark->ArgName("warm_cache")->Arg(0)->Arg(1);
}

BENCHMARK(BM_VectorLeg)->Apply(bothCaches);
BENCHMARK(BM_LexicalLeg)->Apply(perQuery);
BENCHMARK(BM_Fusion)->Apply(perQuery);
BENCHMARK(BM_HybridSearch)->Apply(bothCaches);
BENCHMARK(BM_HybridSearchFiltered)->Apply(bothCaches);

} // namespace
} // namespace kelvor
