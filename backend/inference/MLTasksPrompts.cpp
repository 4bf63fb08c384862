#include "inference/MLTasks.h"
#include "inference/MLTasksText.h"
#include "util/Text.h"

namespace kelvor {

namespace text = mltasks_text;

namespace {

std::string orPlaceholder(std::string_view value, std::string_view placeholder) {
    return std::string(value.empty() ? placeholder : value);
}

// Trimmed and cut to the first 400 characters.
std::string titleExcerpt(std::string_view value) {
    std::string out = trimmed(value);
    if (graphemeCount(out) > 400) {
        out = std::string(graphemePrefix(out, 400));
    }
    return out;
}

} // namespace

std::string MLTasks::processEventPrompt(const EventInput& event, std::string_view runningSummary,
                                        std::string_view upcomingDay) {
    std::string p = "You are building a daily summary for a personal assistant.\n\nUPCOMING DAY:\n";
    p += upcomingDay;
    p += "\n\n";
    p += "RUNNING SUMMARY SO FAR:\n";
    p += orPlaceholder(runningSummary, "Nothing recorded yet.");
    p += "\n\n";
    p += "NEW EVENT:\n";
    p += eventLines(event);
    p +=
        "\nDecide:\n1. \"action\": \"skip\" if this is noise or adds nothing new (login pages, trivial small "
        "talk, duplicates, junk). \"update\" if it contains meaningful information worth capturing.\n2. If "
        "updating: write a short addition (1-3 sentences) capturing only what is new from this event that is "
        "not already in the running summary. Do not repeat or rewrite existing content — your output will be "
        "appended directly.\n\nReturn JSON only:\n{\"action\": \"skip\", \"new_content\": null}\nJSON:";
    return p;
}

std::string MLTasks::entityExtractionPrompt(const EventInput& event, std::string_view userProfile) {
    std::string p =
        "You are managing the memory module of a personal AI assistant that knows everything the user does "
        "on their computer. You will now see an event, a text represetnation of a digital activity of the "
        "user like a webpage view or an app use. Your goal is to extract entities from the following "
        "personal activity event — or return an empty entities list if this event is not worth extracting "
        "from.\n\nExtracted entities are stored in a local database that the user can query later through "
        "their assistant. Extracted entities should be stable, useful anchors for recalling the user's life: "
        "people, organizations, locations, interests, and occupations.Notice that this is a critical "
        "distinction. Your goal isn't to extract everything that can be classified semantically as an entity "
        "in the following text. Your goal is to extract information about tangible things that are genuinely "
        "relevant to the user's life. \n\n";
    p += userProfilePreamble(userProfile,
                             "Use it as background when judging relevance and writing entity descriptions.");
    p += eventLines(event);
    p += "\nExtract only entities that are explicitly present — do not infer or guess.\nReturn "
         "{\"entities\": []} for noise, duplicates, navigation-only events, generic pages, auth screens, "
         "transient status updates, or events whose entities would not be useful as queryable database "
         "records.\nFor each entity, write a 'description' explaining its relationship to the user based "
         "specifically on what this event reveals.\n\nFor each entity, also output an 'aliases' list of "
         "alternative ways to write the exact same name.\nAliases are only different spellings, "
         "abbreviations, or shorthand for the identical entity — for example: 'New York City' and 'NYC', "
         "'Professor Halvorsen' and 'Prof. Halvorsen, JavaScript' and 'JS'.\nAliases are never semantically "
         "related but distinct things.\nIf there are no genuine alternative writings, set aliases to an "
         "empty list.\nAliases exist so that if the same entity is later extracted with a slightly different "
         "spelling or abbreviation, the two records can be merged instead of stored as separate "
         "entities.\n\nValid types: person, organization, location, interest, occupation\nReturn JSON "
         "only:\n{\"entities\": [{\"type\": \"person\", \"name\": \"...\", \"description\": \"...\", "
         "\"aliases\": [\"...\"]}]}\nor {\"entities\": []} if nothing is worth extracting.\nJSON:";
    return p;
}

std::string MLTasks::mergeEntityDescriptionPrompt(std::string_view type, std::string_view name,
                                                  std::string_view existingDescription,
                                                  std::string_view newInformation,
                                                  std::string_view userProfile) {
    std::string p =
        "You are managing the memory module of a personal AI assistant that knows everything the user does "
        "on their computer. The memory includes events, digital activities that the user does on their "
        "computer like a webpage view or an app use, and entities, stable, useful anchors for recalling the "
        "user's life: people, organizations, locations, interests, and occupations. There is a new incoming "
        "event that relates to a previously stored entity. Your goal is to update the previous entity "
        "description using the new information provided by this event. \n\n";
    p += userProfilePreamble(userProfile,
                             "Use it as background when judging relevance and writing entity descriptions.");
    p += "The entity has type ";
    p += type;
    p += " and is named \"";
    p += name;
    p += "\".\n\n";
    p += "Existing description:\n";
    p += existingDescription;
    p += "\n\n";
    p += "New information from a recent event:\n";
    p += newInformation;
    p += "\n\n";
    p += "Rewrite the description for the entity to incorporate both the old and the new information, ";
    p += "keeping only what is useful for a personal assistant to remember long-term. Be concise. ";
    p += "Write only the description, nothing else.\n\n";
    p += "Description:";
    return p;
}

std::string MLTasks::rollingSummaryPrompt(std::string_view runningNotes, std::string_view newTranscript,
                                          std::string_view userProfile) {
    std::string p =
        "You are an AI meeting notetaker. As the user enters a meeting, the meeting is transcribed, and "
        "3-minute chunks from the transcript are sent to you for you to keep a rolling summary. Below are "
        "the running notes so far and the new stretch of the transcript. Update the notes to fold in "
        "anything new — what was discussed, any decisions, things people agreed to do, open questions, names "
        "and dates. Try to keep it clear but include everything that can be important, preserve concrete "
        "names, owners, and dates verbatim. Do not drop earlier content that is still relevant; do not "
        "invent anything not in the transcript. Return only the updated notes.Do remember that your notes "
        "are user facing, write them considering this. \n\n";
    p += userProfilePreamble(
        userProfile,
        "Use it to judge what matters to the user and emphasize what is most relevant to them in the notes.");
    p += "Running notes so far:\n";
    p += orPlaceholder(runningNotes, "(none yet)");
    p += "\n\n";
    p += "The transcript chunk will separate the user's speech from others'. ";
    p += "We don't get exact matching of other people speaking, but if it's clear from the content ";
    p += "to whom certain parts belong to, utilize that in your notes. ";
    p += "New transcript chunk:\n";
    p += newTranscript;
    p += "\n\n";
    p += "Updated notes:";
    return p;
}

std::string MLTasks::finalizeMeetingSummaryPrompt(std::string_view rollingNotes,
                                                  std::string_view finalTranscript,
                                                  const std::optional<std::string>& userNotes,
                                                  std::string_view userProfile) {
    std::string p =
        "You are an AI meeting notetaker. The user's meeting has just ended. Throughout the meeting you kept "
        "rolling notes; those notes below are the authoritative record of the entire meeting, updated "
        "continuously including across any pauses. Your job now is to turn them into the final, clean "
        "summary the user will read.\n\nWrite a clear, well-organized, user-facing summary that captures "
        "what was discussed, decisions made, things people agreed to do, and open questions. Do not try to "
        "extract structured fields like key decisions or action items. Another AI will extract those fields "
        "for display; your job is to write the final user-facing summary. Preserve concrete names, owners, "
        "and dates verbatim. Use short paragraphs and bullet points where they help readability, and simple "
        "markdown (a few bold labels or bullets) — but keep it natural, not a rigid template. Tighten and "
        "de-duplicate the rolling notes into a coherent whole; do not just copy them. Do not invent anything "
        "that isn't supported by the notes or transcript.\n\n";
    p += userProfilePreamble(
        userProfile, "Use it to judge what matters to the user and emphasize what is most relevant to them.");
    if (userNotes) {
        if (const auto notes = trimmed(*userNotes); !notes.empty()) {
            p += "The user's own typed notes during the meeting (high-signal — if they emphasized something, "
                 "make sure it's reflected):\n";
            p += notes;
            p += "\n\n";
        }
    }
    p += "Rolling notes (the full meeting so far):\n";
    p += orPlaceholder(rollingNotes, "(none captured)");
    p += "\n\n";
    if (const auto transcript = trimmed(finalTranscript); !transcript.empty()) {
        p += "Below is the final stretch of transcript that is not yet reflected in the rolling notes. Fold "
             "it in, but weight it no more heavily than the rest of the meeting — it is just the last few "
             "minutes, not the most important part. The lines separate the user's speech from others'; use "
             "content to attribute when it's clear.\nFinal transcript:\n";
        p += transcript;
        p += "\n\n";
    }
    p += "Final summary:";
    return p;
}

std::string MLTasks::meetingStructurePrompt(std::string_view summary,
                                            const std::optional<std::string>& userNotes,
                                            std::string_view userProfile) {
    std::string p =
        "You are an AI meeting notetaker that listens to the user's meetings. The user's meeting has ended "
        "and the final summary below has already been written for them. Your job now is to pull out the "
        "structured fields that accompany that summary, so they can be displayed alongside it. Draw only "
        "from the summary (and the user's own notes); do not invent anything. You are going to return the "
        "following fields:\ntitle: a short 3-6 word name for this meeting in Title Case (e.g. 'Q3 Roadmap "
        "Planning' or 'Design Review With Ingrid'). Capture the meeting's actual topic. No quotes, no "
        "trailing punctuation, and do not just restate the first sentence of the summary. \ndecisions: key "
        "decisions taken during the meeting, if any. Focus on one-liner decisions that the user might refer "
        "to later on. \naction_items: specific action items decided during the meeting, if any. Specific "
        "things that the user or others from the meeting need to complete. \npeople: people in the meeting. "
        "Output the people that were clearly involved in the meeting. Keep these fields tight and "
        "user-facing — they are quick-reference chips, not prose. \n";
    p += userProfilePreamble(
        userProfile,
        "Use it to judge what matters to the user and tailor the decisions and action items to them.");
    if (userNotes) {
        if (const auto notes = trimmed(*userNotes); !notes.empty()) {
            p += "User's own typed notes during the meeting (treat as high-signal, if they focus on or "
                 "emphasize something, reflect that in your fields):\n";
            p += notes;
            p += "\n\n";
        }
    }
    p += "Meeting summary:\n";
    p += orPlaceholder(trimmed(summary), "(none)");
    p += "\n\n";
    p += "Return JSON only with exactly these fields:\n";
    p += "{";
    p += "\"title\": \"...\", ";
    p += "\"decisions\": [], ";
    p += "\"action_items\": [{\"owner\": \"...\", \"task\": \"...\"}], ";
    p += "\"people\": [], ";
    p += "}\n";
    p += "JSON:";
    return p;
}

std::string MLTasks::chatTitlePrompt(std::string_view userText, std::string_view assistantText) {
    std::string p = "Write a 3-6 word title for this conversation. Describe the topic; do not copy the "
                    "user's wording. Use sentence case: capitalize the first word and any proper nouns or "
                    "abbreviations, and leave the rest lowercase.\n\n";
    p += "User: ";
    p += titleExcerpt(userText);
    p += "\n";
    p += "Assistant: ";
    p += titleExcerpt(assistantText);
    p += "\n\n";
    p += "Title:";
    return p;
}

std::string MLTasks::morningBriefPrompt(std::string_view briefDate, std::string_view calendar,
                                        std::string_view context) {
    std::string p = "You are writing a morning brief for ";
    p += briefDate;
    p += " to be sent to the user when they wake up.\n\n";
    p += "Tomorrow's calendar:\n";
    p += orPlaceholder(calendar, "No calendar events scheduled.");
    p += "\n\n";
    p += "You also have the following context about the user:\n\n";
    p += orPlaceholder(context, "No significant activity recorded.");
    p += "\n\n";
    p += "The context above may be long. Your job is to distill it into a 1-2 page ";
    p += "morning brief — keep what matters for today, drop what is low-priority or already resolved.\n\n";
    p += "Note that an LLM parsed each signal and made additions to this one by one,";
    p += "it might be disorganized; your job is to organize it into something useful to send to the user.\n";
    p += "Categorize the brief into four; calendar, personal, work, and end with actionable items.\n";
    p += "You can provide specific suggestions like attend this first, then study for this in between etc. "
         "to the user where";
    p += "seems appropriate.\n\n";
    p += "Include:\n";
    p += "- An overview of what's ahead today\n";
    p += "- Any relevant context from yesterday that matters for today\n";
    p += "- Anything the user should be aware of or prepared for\n";
    p += "- Any open threads or follow-ups from yesterday\n";
    p += "- Don't repeat yourself in the brief.\n";
    p += "- Also, don't forget that this is going to be sent to the user in the morning,";
    p += "say good morning and be enthusiastic.\n\n";
    p += "Write directly to the user in second person. Be clear and useful.\n";
    p += "Brief:";
    return p;
}

std::string MLTasks::weeklyDailyText(const std::vector<DailySummaryInput>& dailySummaries) {
    std::string out;
    for (std::size_t i = 0; i < dailySummaries.size(); ++i) {
        if (i > 0) {
            out += "\n\n";
        }
        out += "--- " + dailySummaries[i].summaryDate + " ---\n" + dailySummaries[i].summary;
    }
    return out;
}

std::string MLTasks::weeklySummaryPrompt(std::string_view weekStart, std::string_view weekEnd,
                                         const std::vector<DailySummaryInput>& dailySummaries) {
    std::string p = "You are writing a weekly summary for the week of ";
    p += weekStart;
    p += " to ";
    p += weekEnd;
    p += " ";
    p += "for a personal AI assistant's memory.\n\n";
    p += "Below are the daily summaries from this week:\n\n";
    p += weeklyDailyText(dailySummaries);
    p += "\n\n";
    p += "Your job is to distill these into a single weekly summary that captures ";
    p += "the important happenings, themes, and developments from the week.\n\n";
    p += "Guidelines:\n";
    p += "- Keep what matters: key events, decisions, milestones, deadlines met or missed, ";
    p += "new relationships or commitments, and unresolved threads.\n";
    p += "- Drop transient noise: routine meetings with no outcome, ";
    p += "low-priority browsing, casual chats that led nowhere.\n";
    p += "- Organize by theme (academics, work/projects, personal, social) rather than by day.\n";
    p += "- Note any patterns or trends across the week (e.g. heavy study load, ";
    p += "recurring meetings with someone, progress on a project).\n";
    p += "- End with open threads or carry-overs into next week.\n";
    p += "- Be concise but comprehensive — aim for 1-2 pages.\n";
    p += "- Write in second person, addressing the user directly.\n\n";
    p += "Weekly summary:";
    return p;
}

std::string MLTasks::userProfilePrompt(std::string_view currentProfile, std::string_view weeklySummary) {
    std::string p = "You maintain a persistent profile of a user for a personal AI assistant. The profile "
                    "should capture who the user is: their roles, routines, relationships, interests, goals, "
                    "current projects, academic schedule, and anything else that helps the assistant "
                    "understand them as a person.\n\nCurrent profile:\n";
    p += orPlaceholder(currentProfile, "(No existing profile yet — this is the first week.)");
    p += "\n\n";
    p += "This week's summary:\n";
    p += weeklySummary;
    p += "\n\n";
    p += "Update the profile to reflect what you learned this week. Guidelines:\n";
    p += "- Add new facts (new people, projects, classes, interests).\n";
    p += "- Update facts that have changed (dropped a class, finished a project, changed routine).\n";
    p += "- Remove things that are clearly no longer relevant.\n";
    p += "- Keep stable facts intact — don't drop long-standing information just because ";
    p += "it wasn't mentioned this week.\n";
    p += "- Write in third person ('The user is...', 'They are...').\n";
    p += "- Be concise — aim for roughly half a page. This goes into every prompt, ";
    p += "so brevity matters.\n";
    p += "- Do not include transient details (what they ate Tuesday, a one-off website visit). ";
    p += "Only include things that characterize the user over time.\n\n";
    p += "Updated profile:";
    return p;
}

} // namespace kelvor
