// Hybrid event search over 10,000 and 100,000 events with 2560-float embeddings: the
// median time of the vector leg, the full-text leg, the fusion step and the whole
// search; the memory the in-memory vector copy takes and the time its load at
// start-up takes, beside the floor of that load: the vectors' bytes over the rate at
// which the machine reads the store's file. The stores are built once and kept in the
// temporary folder for later runs (delete them to rebuild).
#include "inference/LLMBackend.h"
#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"
#include "store/Connection.h"
#include "toolkit/ThreadPool.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvor {
namespace {

constexpr std::size_t dimension = 2560;
constexpr std::int64_t limit = 10;
constexpr int rowsPerTransaction = 2'000;
constexpr std::size_t vocabularySize = 5'000;
constexpr int wordsPerEvent = 60;
const std::string query = "quarterly planning review";
const std::string storeKey(64, 'b');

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

std::size_t residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(file);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// One store of `eventCount` events, kept in the temporary folder between runs.
class Fixture {
public:
    explicit Fixture(int eventCount)
        : eventCount_(eventCount),
          path_(std::filesystem::temp_directory_path() /
                ("kelvor-hybrid-search-bench-" + std::to_string(eventCount) + ".db")) {
        db_ = Connection::openWriter(path_.string(), storeKey);
        if (db_->scalar("PRAGMA auto_vacuum") != SQLValue::integer(2)) {
            // Made before stores kept a pointer map: made again, as the app makes one now.
            db_.reset();
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(path_.string() + suffix);
            }
            db_ = Connection::openWriter(path_.string(), storeKey);
        }
        Connection::migrate(*db_);
        db_->execute("CREATE TABLE IF NOT EXISTS bench_complete (events INTEGER)");
        if (!db_->scalar("SELECT events FROM bench_complete")) {
            db_->execute("DELETE FROM raw_events; DELETE FROM fts_raw_events; DELETE FROM vec_raw_events");
            // Filing a vector rewrites part of a 10 MB chunk; a large cache spares each
            // insert from reading the chunk back. The queries run with the usual cache.
            db_->execute("PRAGMA cache_size = -2097152");
            fill();
            db_->run("INSERT INTO bench_complete (events) VALUES (?)", {eventCount_});
            db_->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        db_->execute("PRAGMA cache_size = -65536");
        readSeconds_ = timeVectorRead();
        // As start-up does: the copy's load reads chunks through read-only connections too.
        repository_ = std::make_unique<MemoryRepository>(
            db_, std::make_shared<HashEmbeddingBackend>(), systemWallClock(),
            toolkit::ThreadPool::processPool(),
            [path = path_.string()] { return Connection::openReader(path, storeKey); });
        // Start-up loads the vector copy; its cost is reported separately.
        const std::size_t before = residentBytes();
        const auto start = std::chrono::steady_clock::now();
        repository_->loadEventVectorsInBackground();
        repository_->waitForEventVectorLoad();
        loadSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        residentGrowth_ = residentBytes() - std::min(before, residentBytes());
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    ~Fixture() = default;

    [[nodiscard]] Database& db() const { return *db_; }
    [[nodiscard]] MemoryRepository& repository() const { return *repository_; }
    [[nodiscard]] double loadSeconds() const noexcept { return loadSeconds_; }
    [[nodiscard]] double copyMegabytes() const {
        return static_cast<double>(repository_->eventVectorCopyBytes()) / 1e6;
    }
    [[nodiscard]] double residentGrowthMegabytes() const noexcept {
        return static_cast<double>(residentGrowth_) / 1e6;
    }
    [[nodiscard]] double vectorMegabytes() const noexcept { return static_cast<double>(vectorBytes_) / 1e6; }
    // The floor of a load: the vectors' bytes at the rate the machine reads the file.
    [[nodiscard]] double loadFloorSeconds() const noexcept { return readSeconds_; }

    static const Blob& queryEmbedding() {
        static const Blob blob = MemoryRepository::embeddingBlob(vectorFor(std::hash<std::string>{}(query)));
        return blob;
    }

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
        for (int first = 0; first < eventCount_; first += rowsPerTransaction) {
            db_->transaction([&]() {
                for (int i = first; i < std::min(first + rowsPerTransaction, eventCount_); ++i) {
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

    // The vectors' bytes over the rate at which this machine reads the store's file
    // (sequentially, as the system holds it after the fill): no load can beat it.
    double timeVectorRead() {
        vectorBytes_ = 0;
        for (const Row& row :
             db_->query("SELECT length(vectors) AS bytes FROM vec_raw_events_vector_chunks00")) {
            vectorBytes_ += static_cast<std::size_t>(row.int64("bytes").value_or(0));
        }
        std::FILE* file = std::fopen(path_.string().c_str(), "rb");
        if (file == nullptr) {
            return 0.0;
        }
        std::vector<char> buffer(std::size_t{1} << 20);
        std::size_t fileBytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t got = 0; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
            fileBytes += got;
            benchmark::DoNotOptimize(buffer.data());
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fclose(file);
        return fileBytes == 0 ? 0.0
                              : seconds * static_cast<double>(vectorBytes_) / static_cast<double>(fileBytes);
    }

    int eventCount_;
    std::filesystem::path path_;
    std::shared_ptr<Database> db_;
    std::unique_ptr<MemoryRepository> repository_;
    double loadSeconds_ = 0.0;
    double readSeconds_ = 0.0;
    std::size_t vectorBytes_ = 0;
    std::size_t residentGrowth_ = 0;
};

Fixture& fixture(std::int64_t eventCount) {
    static std::map<std::int64_t, std::unique_ptr<Fixture>> instances;
    auto& instance = instances[eventCount];
    if (!instance) {
        instance = std::make_unique<Fixture>(static_cast<int>(eventCount));
    }
    return *instance;
}

const Blob& queryEmbedding() {
    return Fixture::queryEmbedding();
}

void reportCopy(benchmark::State& state, const Fixture& store) {
    state.counters["copy_MB"] = store.copyMegabytes();
    state.counters["rss_growth_MB"] = store.residentGrowthMegabytes();
    state.counters["vectors_MB"] = store.vectorMegabytes();
    state.counters["copy_load_s"] = store.loadSeconds();
    state.counters["load_floor_s"] = store.loadFloorSeconds();
}

void BM_VectorLeg(benchmark::State& state) {
    Fixture& store = fixture(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.repository().vectorEventCandidates(
            queryEmbedding(), std::nullopt, std::nullopt, std::nullopt, candidateLimit(limit), limit));
    }
    reportCopy(state, store);
}

void BM_LexicalLeg(benchmark::State& state) {
    Database& db = fixture(state.range(0)).db();
    const FtsStatement statement = MemoryRepository::lexicalEventCandidates(
        query, std::nullopt, std::nullopt, std::nullopt, candidateLimit(limit));
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.query(statement.sql, statement.bindings));
    }
}

void BM_Fusion(benchmark::State& state) {
    Fixture& store = fixture(state.range(0));
    const FtsStatement statement = MemoryRepository::lexicalEventCandidates(
        query, std::nullopt, std::nullopt, std::nullopt, candidateLimit(limit));
    const RankMap<std::int64_t> vector(store.repository().vectorEventCandidates(
        queryEmbedding(), std::nullopt, std::nullopt, std::nullopt, candidateLimit(limit), limit));
    const RankMap<std::int64_t> lexical = search_support::lexicalRanks<std::int64_t>(
        store.db(), statement, [](const Row& row) { return row.int64("event_id"); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(search_support::fuseEventCandidates(store.db(), vector, lexical, {}, limit));
    }
}

void BM_HybridSearch(benchmark::State& state) {
    Fixture& store = fixture(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            store.repository().hybridSearchEvents(query, limit, std::nullopt, std::nullopt, std::nullopt));
    }
    reportCopy(state, store);
}

// A query never searched before in each iteration, so that no row the search settles
// against the store is in any page cache yet (the repeated query above finds them there).
void BM_HybridSearchFreshQueries(benchmark::State& state) {
    Fixture& store = fixture(state.range(0));
    static std::uint64_t freshQueries = 0;
    for (auto _ : state) {
        const std::string phrase = "fresh question " + std::to_string(++freshQueries);
        benchmark::DoNotOptimize(
            store.repository().hybridSearchEvents(phrase, limit, std::nullopt, std::nullopt, std::nullopt));
    }
}

// The agent's filters: two apps and one month.
const std::vector<std::string> filterApps{"Mail", "Slack"};
const std::vector<DateRangeFilter> filterMonths{{"2024-03", std::nullopt}};

void BM_VectorLegFiltered(benchmark::State& state) {
    MemoryRepository& repository = fixture(state.range(0)).repository();
    for (auto _ : state) {
        benchmark::DoNotOptimize(repository.vectorEventCandidates(
            queryEmbedding(), filterApps, filterMonths, std::nullopt, candidateLimit(limit), limit));
    }
}

void BM_LexicalLegFiltered(benchmark::State& state) {
    Database& db = fixture(state.range(0)).db();
    const FtsStatement statement = MemoryRepository::lexicalEventCandidates(
        query, filterApps, filterMonths, std::nullopt, candidateLimit(limit));
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.query(statement.sql, statement.bindings));
    }
}

void BM_HybridSearchFiltered(benchmark::State& state) {
    MemoryRepository& repository = fixture(state.range(0)).repository();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            repository.hybridSearchEvents(query, limit, filterApps, filterMonths, std::nullopt));
    }
}

constexpr int repetitions = 9;

void perQuery(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
    benchmark->ArgName("events")->Arg(10'000)->Arg(100'000);
}

BENCHMARK(BM_VectorLeg)->Apply(perQuery);
BENCHMARK(BM_LexicalLeg)->Apply(perQuery);
BENCHMARK(BM_Fusion)->Apply(perQuery);
BENCHMARK(BM_HybridSearch)->Apply(perQuery);
BENCHMARK(BM_HybridSearchFreshQueries)->Apply(perQuery);
BENCHMARK(BM_VectorLegFiltered)->Apply(perQuery);
BENCHMARK(BM_LexicalLegFiltered)->Apply(perQuery);
BENCHMARK(BM_HybridSearchFiltered)->Apply(perQuery);

} // namespace
} // namespace kelvor
