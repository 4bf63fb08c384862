#include "runtime/Stream.h"

#include "runtime/CancelledError.h"
#include "runtime/TaskContext.h"
#include "support/TestHelpers.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvor {
namespace {

template <class T> std::vector<T> drain(Stream<T>& stream) {
    std::vector<T> items;
    for (auto& item : stream) {
        items.push_back(item);
    }
    return items;
}

TEST(StreamTest, DeliversItemsInOrderThenCompletes) {
    auto stream = Stream<int>::create([](Stream<int>::Sink& sink) {
        for (int i = 1; i <= 5; ++i) {
            sink.yield(i);
        }
    });
    EXPECT_EQ(drain(stream), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(StreamTest, ErrorArrivesAfterTheQueuedItemsAndOnlyOnce) {
    auto stream = Stream<std::string>::create([](Stream<std::string>::Sink& sink) {
        sink.yield("a");
        sink.yield("b");
        throw std::runtime_error("generation failed");
    });
    EXPECT_EQ(stream.next(), "a");
    EXPECT_EQ(stream.next(), "b");
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(StreamTest, ExplicitFinishIgnoresLaterEnds) {
    auto stream = Stream<int>::create([](Stream<int>::Sink& sink) {
        sink.yield(1);
        sink.finish();
        EXPECT_FALSE(sink.yield(2));
        sink.fail(std::make_exception_ptr(std::runtime_error("late")));
    });
    EXPECT_EQ(drain(stream), std::vector<int>{1});
}

TEST(StreamTest, ConsumerCancelFiresTheProducersStopToken) {
    std::latch producing(1);
    std::atomic<bool> producerSawStop = false;
    std::atomic<bool> yieldAfterStop = true;
    auto stream = Stream<int>::create([&](Stream<int>::Sink& sink) {
        sink.yield(1);
        producing.count_down();
        kelvor::testing::waitForStop(sink.stopToken());
        producerSawStop = sink.isCancelled();
        yieldAfterStop = sink.yield(2);
    });
    EXPECT_EQ(stream.next(), 1);
    producing.wait();
    stream.cancel();
    EXPECT_EQ(stream.next(), std::nullopt);
    stream = Stream<int>(); // joins the producer
    EXPECT_TRUE(producerSawStop);
    EXPECT_FALSE(yieldAfterStop);
}

TEST(StreamTest, DroppingTheConsumerEndCancelsAndJoinsTheProducer) {
    std::latch producing(1);
    std::atomic<bool> producerEnded = false;
    {
        auto stream = Stream<int>::create([&](Stream<int>::Sink& sink) {
            producing.count_down();
            kelvor::testing::waitForStop(sink.stopToken());
            producerEnded = true;
        });
        producing.wait();
    }
    EXPECT_TRUE(producerEnded);
}

TEST(StreamTest, StopTokenOfTheConsumerCancelsTheWaitAndTheProducer) {
    std::atomic<bool> producerSawStop = false;
    std::latch producing(1);
    auto stream = Stream<int>::create([&](Stream<int>::Sink& sink) {
        producing.count_down();
        kelvor::testing::waitForStop(sink.stopToken());
        producerSawStop = true;
    });
    std::stop_source consumerStop;
    std::thread canceller([&] {
        producing.wait();
        consumerStop.request_stop();
    });
    EXPECT_THROW(stream.next(consumerStop.get_token()), CancelledError);
    canceller.join();
    EXPECT_EQ(stream.next(), std::nullopt);
    stream = Stream<int>();
    EXPECT_TRUE(producerSawStop);
}

TEST(StreamTest, CancelFromAnotherThreadWakesABlockedConsumer) {
    std::latch producing(1);
    auto stream = Stream<int>::create([&](Stream<int>::Sink& sink) {
        producing.count_down();
        kelvor::testing::waitForStop(sink.stopToken());
    });
    std::thread canceller([&] {
        producing.wait();
        stream.cancel();
    });
    EXPECT_EQ(stream.next(), std::nullopt);
    canceller.join();
}

TEST(StreamTest, ProducerKeepsThePriorityTheStreamWasCreatedWith) {
    std::latch bindingEnded(1);
    auto stream = withInferencePriority(InferencePriority::interactive, [&] {
        return Stream<InferencePriority>::create([&](Stream<InferencePriority>::Sink& sink) {
            bindingEnded.wait();
            sink.yield(currentInferencePriority());
        });
    });
    bindingEnded.count_down();
    EXPECT_EQ(currentInferencePriority(), InferencePriority::background);
    EXPECT_EQ(stream.next(), InferencePriority::interactive);
}

TEST(StreamTest, ProducerOfAStreamCreatedOutsideAnyBindingIsBackground) {
    auto stream = Stream<InferencePriority>::create(
        [](Stream<InferencePriority>::Sink& sink) { sink.yield(currentInferencePriority()); });
    EXPECT_EQ(stream.next(), InferencePriority::background);
}

TEST(StreamTest, AlreadyFailedStreamReportsItsError) {
    auto stream = Stream<int>::failed(std::make_exception_ptr(CancelledError()));
    EXPECT_THROW(stream.next(), CancelledError);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(StreamTest, EmptyStreamIsFinished) {
    Stream<int> stream;
    EXPECT_EQ(stream.next(), std::nullopt);
}

} // namespace
} // namespace kelvor
