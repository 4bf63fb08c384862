#pragma once

#include "toolkit/audio/AudioFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvor::testing {

// Speech synthesised by espeak-ng, laid out as a conversation at 16 kHz.
struct EspeakVoice {
    std::string voice; // e.g. "en+m3"
    int pitch = 50;    // 0-99
    int speed = 160;   // words per minute
};

struct ConversationTurn {
    int speaker = 0;
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;
};

struct Conversation {
    std::vector<float> samples;
    std::vector<ConversationTurn> turns;
};

// The sentence spoken by `voice`, 16 kHz mono.
inline std::vector<float> speak(const EspeakVoice& voice, const std::string& sentence,
                                const std::filesystem::path& folder) {
    static int counter = 0;
    const auto path = folder / ("espeak-" + std::to_string(counter++) + ".wav");
    const std::string command = "espeak-ng -v '" + voice.voice + "' -p " + std::to_string(voice.pitch) +
                                " -s " + std::to_string(voice.speed) + " -w '" + path.string() + "' '" +
                                sentence + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("espeak-ng failed");
    }
    return toolkit::readMonoAudio(path, 16000);
}

// Sentences of about two to six seconds each.
inline const std::vector<std::string>& conversationSentences() {
    static const std::vector<std::string> sentences{
        "Good morning, shall we start with the budget review",
        "Yes, the numbers for the second quarter came in yesterday afternoon",
        "Were they better than the forecast we made in March",
        "Slightly better, mostly because the hardware costs dropped",
        "That is good news for the launch plan",
        "I still think we should move the launch to the end of May",
        "Why May and not April as we agreed before",
        "The testing team needs two more weeks to finish the release checks",
        "Fine, then let us tell the partners about the new date today",
        "I will write the email and send it after lunch",
        "Please copy the support team as well",
        "Of course, and I will add the updated timeline",
        "Do we need another meeting before the launch",
        "Let us meet again next Thursday at ten",
        "Thursday works for me, I will book the room",
        "Great, thanks everyone, that is all for today",
    };
    return sentences;
}

// Alternating turns of the given voices (turn i by voice i % voices.size()),
// separated by pauses of 0.4 to 1.0 s. A small noise floor keeps the silence realistic.
inline Conversation makeConversation(const std::vector<EspeakVoice>& voices, std::size_t turns,
                                     const std::filesystem::path& folder) {
    Conversation conversation;
    const auto& sentences = conversationSentences();
    std::uint32_t seed = 12345;
    const auto random = [&seed] {
        seed = seed * 1664525U + 1013904223U;
        return static_cast<float>(seed >> 8) / static_cast<float>(1U << 24);
    };
    auto pause = [&](std::int64_t samples) {
        for (std::int64_t i = 0; i < samples; ++i) {
            conversation.samples.push_back((random() - 0.5F) * 0.0005F);
        }
    };
    pause(8000);
    for (std::size_t t = 0; t < turns; ++t) {
        const int speaker = static_cast<int>(t % voices.size());
        const auto speech =
            speak(voices[static_cast<std::size_t>(speaker)], sentences[t % sentences.size()], folder);
        const auto start = static_cast<std::int64_t>(conversation.samples.size());
        for (const float v : speech) {
            conversation.samples.push_back(v * 0.5F + (random() - 0.5F) * 0.0005F);
        }
        conversation.turns.push_back(
            {speaker, start, static_cast<std::int64_t>(conversation.samples.size())});
        pause(static_cast<std::int64_t>(6400 + random() * 9600));
    }
    return conversation;
}

// The share of voiced 10 ms frames inside the turns whose speaker, after the
// best one-to-one mapping of found speakers to true ones, is the true one.
// `speakerAt(ms)` gives the found speaker at a time, or -1.
template <class SpeakerAt>
double voicedAccuracy(const Conversation& conversation, int trueSpeakers, int foundSpeakers,
                      SpeakerAt speakerAt) {
    std::vector<std::vector<double>> overlap(
        static_cast<std::size_t>(trueSpeakers),
        std::vector<double>(static_cast<std::size_t>(foundSpeakers), 0.0));
    double voiced = 0.0;
    for (const auto& turn : conversation.turns) {
        for (std::int64_t s = turn.startSample; s + 160 <= turn.endSample; s += 160) {
            double energy = 0.0;
            for (std::int64_t i = s; i < s + 160; ++i) {
                energy += static_cast<double>(conversation.samples[static_cast<std::size_t>(i)]) *
                          conversation.samples[static_cast<std::size_t>(i)];
            }
            if (10.0 * std::log10(energy / 160.0 + 1e-12) < -45.0) {
                continue;
            }
            voiced += 1.0;
            const int found = speakerAt((s + 80) / 16);
            if (found >= 0 && found < foundSpeakers) {
                overlap[static_cast<std::size_t>(turn.speaker)][static_cast<std::size_t>(found)] += 1.0;
            }
        }
    }
    // Best one-to-one mapping by trying every assignment (few speakers).
    double best = 0.0;
    std::vector<int> used(static_cast<std::size_t>(foundSpeakers), 0);
    const auto search = [&](auto&& self, int t, double sum) -> void {
        if (t == trueSpeakers) {
            best = std::max(best, sum);
            return;
        }
        self(self, t + 1, sum); // this true speaker maps to nothing
        for (int f = 0; f < foundSpeakers; ++f) {
            if (!used[static_cast<std::size_t>(f)]) {
                used[static_cast<std::size_t>(f)] = 1;
                self(self, t + 1, sum + overlap[static_cast<std::size_t>(t)][static_cast<std::size_t>(f)]);
                used[static_cast<std::size_t>(f)] = 0;
            }
        }
    };
    search(search, 0, 0.0);
    return voiced > 0.0 ? best / voiced : 0.0;
}

} // namespace kelvor::testing
