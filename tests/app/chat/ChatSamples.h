#pragma once

#include <QString>

namespace kelvor::app::testing {

// A 40-line answer: headings, a list, a quote, inline code, three formulas
// and a Python block. Shared by the screen tests and the benchmark.
inline QString fortyLineAnswer() {
    return QStringLiteral(
        "# Weekly summary\n"
        "\n"
        "Here is what happened in your meetings and reading this week, with the numbers you asked for.\n"
        "\n"
        "## Highlights\n"
        "\n"
        "- The **budget review** moved to Thursday; see [the notes](https://example.com/notes).\n"
        "- You read three papers on *retrieval*; the key idea is `hybrid_search()` with RRF.\n"
        "- A local link [stays blue](file:///etc/passwd) and does nothing.\n"
        "  - Nested: the score of a hit is $\\sum_i \\frac{1}{k + r_i}$ over its ranks.\n"
        "\n"
        "> \"Ship the smaller step first\" -- the team's rule for this quarter...\n"
        "\n"
        "### The formula\n"
        "\n"
        "Energy and mass are related by $E = mc^2$, and the Gaussian integral is:\n"
        "\n"
        "$$\\int_{-\\infty}^{\\infty} e^{-x^2}\\,dx = \\sqrt{\\pi}$$\n"
        "\n"
        "### The code\n"
        "\n"
        "```py\n"
        "def fuse(rankings, k=60):\n"
        "    \"\"\"Reciprocal rank fusion of several rankings.\"\"\"\n"
        "    scores = {}\n"
        "    for ranking in rankings:\n"
        "        for rank, item in enumerate(ranking, start=1):\n"
        "            scores[item] = scores.get(item, 0.0) + 1.0 / (k + rank)\n"
        "    # Highest score first\n"
        "    return sorted(scores, key=scores.get, reverse=True)\n"
        "```\n"
        "\n"
        "1. Review the fused list.\n"
        "2. Drop items older than 30 days.\n"
        "3. Re-run the search.\n"
        "\n"
        "---\n"
        "\n"
        "That is all for this week.\n");
}

} // namespace kelvor::app::testing
