#pragma once

#include <string>
#include <vector>

namespace kelvor::app::testing {

// Answers a model might echo from a fetched page or an attached document that
// once hung or crashed the window, and a few that were always fine. Shared by
// the screen test and the benchmark. The benchmark takes them at full size;
// the test takes the long ones shorter (a quarter to a fifth) where length
// alone is the point, its bounds being per step.
struct ChatBomb {
    std::string name;
    std::string text;      // UTF-8, or deliberately not
    std::string lastWords; // shown once the answer is in
    bool small = false;    // a short text: its rendering must stay small too
};

enum class BombScale { full, test };

inline std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Headings, paragraphs, a list, a formula and a code block per section, each
// formula and code block different, up to `bytes`.
inline std::string ordinaryLongAnswer(std::size_t bytes) {
    std::string text;
    for (int section = 1; text.size() < bytes; ++section) {
        const std::string n = std::to_string(section);
        text += "## Section " + n + "\n\n";
        text += "This part explains step " + n +
                " of the plan in plain words, with **bold** points, *emphasis* and `inline_code()`; "
                "it goes on long enough to wrap over a couple of lines in the chat column.\n\n";
        text += "- first point of section " + n + "\n- second point, with a [link](https://example.com/" + n +
                ")\n\n";
        text += "$$x_{" + n + "} = \\frac{a + " + n + "}{b}$$\n\n";
        text += "```python\ndef step_" + n + "(x):\n    return x * " + n + "\n```\n\n";
    }
    return text;
}

inline std::vector<ChatBomb> chatBombs(BombScale scale = BombScale::full) {
    const bool full = scale == BombScale::full;
    const std::string end = "\n\nEnd of the page.";
    std::vector<ChatBomb> bombs;
    const auto add = [&](std::string name, std::string text) {
        const bool small = text.size() < 32'768;
        bombs.push_back({std::move(name), std::move(text) + end, "End of the page.", small});
    };
    add("deep nested list", repeated("- ", 10'000) + "deep");
    {
        std::string rules;
        for (int i = 0; i < 300; ++i) {
            rules += "$$\\rule{" + std::to_string(100'000 + i) + "em}{100000em}$$\n\n";
        }
        add("300 different huge rules", rules);
    }
    add("one huge rule", "Before $$\\rule{100000em}{100000em}$$ after\n");
    add(full ? "ordinary 1 MB answer" : "ordinary 256 KB answer",
        ordinaryLongAnswer(full ? 1'000'000 : 256'000));
    add("60,000 escaped dollars", repeated("cost \\$5 ", 60'000) + "\n");
    {
        std::string formulas;
        for (int i = 0; i < 5'000; ++i) {
            formulas += "Term " + std::to_string(i) + " is $a_{" + std::to_string(i) + "} + b^2$. ";
            if (i % 10 == 9) {
                formulas += "\n\n";
            }
        }
        add("5,000 formulas", formulas);
    }
    {
        const int count = full ? 100'000 : 20'000;
        std::string links;
        for (int i = 0; i < count; ++i) {
            links += "[l" + std::to_string(i) + "](https://e.com/" + std::to_string(i) + ") ";
            if (i % 50 == 49) {
                links += "\n\n";
            }
        }
        add(std::to_string(count / 1000) + ",000 links", links);
    }
    {
        // Bytes that are not UTF-8, in text, in math and in a fence.
        const std::size_t size = full ? 400'000 : 100'000;
        const std::string junk = repeated("\xff\xfe\xc3\x28\xe2\x82", 1'000);
        std::string invalid;
        while (invalid.size() < size) {
            invalid +=
                "Text " + junk + "\n\n$" + junk + "$ and $$" + junk + "$$\n\n```\n" + junk + "\n```\n\n";
        }
        add(std::to_string(size / 1000) + " KB of invalid UTF-8", invalid);
    }
    add("200,000-character code fence", "```cpp\n" + repeated("int x = 1; // fine\n", 10'526) + "```\n");
    add("10,000-deep quotes", repeated("> ", 10'000) + "deep");
    add("500 nested underbraces", "$$" + repeated("\\underbrace{", 500) + "x" + repeated("}", 500) + "$$\n");
    return bombs;
}

} // namespace kelvor::app::testing
