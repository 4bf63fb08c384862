// Expected prompts, kept as the model sees them.
#pragma once

namespace kelvor::golden {

inline constexpr const char* kTriage = R"golden(You are building a daily summary for a personal assistant.

UPCOMING DAY:
Saturday: nothing planned.

RUNNING SUMMARY SO FAR:
Nothing recorded yet.

NEW EVENT:
App: Mail
Time: 2025-03-01T14:05
Title: Re: launch plan
Details: from: ingrid@example.com | unread: 3
Content: Let's meet Friday.

Decide:
1. "action": "skip" if this is noise or adds nothing new (login pages, trivial small talk, duplicates, junk). "update" if it contains meaningful information worth capturing.
2. If updating: write a short addition (1-3 sentences) capturing only what is new from this event that is not already in the running summary. Do not repeat or rewrite existing content — your output will be appended directly.

Return JSON only:
{"action": "skip", "new_content": null}
JSON:)golden";

inline constexpr const char* kExtract =
    R"golden(You are managing the memory module of a personal AI assistant that knows everything the user does on their computer. You will now see an event, a text represetnation of a digital activity of the user like a webpage view or an app use. Your goal is to extract entities from the following personal activity event — or return an empty entities list if this event is not worth extracting from.

Extracted entities are stored in a local database that the user can query later through their assistant. Extracted entities should be stable, useful anchors for recalling the user's life: people, organizations, locations, interests, and occupations.Notice that this is a critical distinction. Your goal isn't to extract everything that can be classified semantically as an entity in the following text. Your goal is to extract information about tangible things that are genuinely relevant to the user's life. 

## What you know about the user

Below is a durable profile of the user: persistent facts that are always available to you here. Use it as background when judging relevance and writing entity descriptions.

Alex is a student.

App: Mail
Time: 2025-03-01T14:05
Title: Re: launch plan
Details: from: ingrid@example.com | unread: 3
Content: Let's meet Friday.

Extract only entities that are explicitly present — do not infer or guess.
Return {"entities": []} for noise, duplicates, navigation-only events, generic pages, auth screens, transient status updates, or events whose entities would not be useful as queryable database records.
For each entity, write a 'description' explaining its relationship to the user based specifically on what this event reveals.

For each entity, also output an 'aliases' list of alternative ways to write the exact same name.
Aliases are only different spellings, abbreviations, or shorthand for the identical entity — for example: 'New York City' and 'NYC', 'Professor Halvorsen' and 'Prof. Halvorsen, JavaScript' and 'JS'.
Aliases are never semantically related but distinct things.
If there are no genuine alternative writings, set aliases to an empty list.
Aliases exist so that if the same entity is later extracted with a slightly different spelling or abbreviation, the two records can be merged instead of stored as separate entities.

Valid types: person, organization, location, interest, occupation
Return JSON only:
{"entities": [{"type": "person", "name": "...", "description": "...", "aliases": ["..."]}]}
or {"entities": []} if nothing is worth extracting.
JSON:)golden";

inline constexpr const char* kMerge =
    R"golden(You are managing the memory module of a personal AI assistant that knows everything the user does on their computer. The memory includes events, digital activities that the user does on their computer like a webpage view or an app use, and entities, stable, useful anchors for recalling the user's life: people, organizations, locations, interests, and occupations. There is a new incoming event that relates to a previously stored entity. Your goal is to update the previous entity description using the new information provided by this event. 

## What you know about the user

Below is a durable profile of the user: persistent facts that are always available to you here. Use it as background when judging relevance and writing entity descriptions.

Nothing is recorded about the user yet.

The entity has type person and is named "ingrid".

Existing description:
Colleague.

New information from a recent event:
Planning the launch.

Rewrite the description for the entity to incorporate both the old and the new information, keeping only what is useful for a personal assistant to remember long-term. Be concise. Write only the description, nothing else.

Description:)golden";

inline constexpr const char* kRolling =
    R"golden(You are an AI meeting notetaker. As the user enters a meeting, the meeting is transcribed, and 3-minute chunks from the transcript are sent to you for you to keep a rolling summary. Below are the running notes so far and the new stretch of the transcript. Update the notes to fold in anything new — what was discussed, any decisions, things people agreed to do, open questions, names and dates. Try to keep it clear but include everything that can be important, preserve concrete names, owners, and dates verbatim. Do not drop earlier content that is still relevant; do not invent anything not in the transcript. Return only the updated notes.Do remember that your notes are user facing, write them considering this. 

## What you know about the user

Below is a durable profile of the user: persistent facts that are always available to you here. Use it to judge what matters to the user and emphasize what is most relevant to them in the notes.

P

Running notes so far:
(none yet)

The transcript chunk will separate the user's speech from others'. We don't get exact matching of other people speaking, but if it's clear from the content to whom certain parts belong to, utilize that in your notes. New transcript chunk:
[the user] Shall we ship Friday?
[others] Yes, Friday works.

Updated notes:)golden";

inline constexpr const char* kFinal =
    R"golden(You are an AI meeting notetaker. The user's meeting has just ended. Throughout the meeting you kept rolling notes; those notes below are the authoritative record of the entire meeting, updated continuously including across any pauses. Your job now is to turn them into the final, clean summary the user will read.

Write a clear, well-organized, user-facing summary that captures what was discussed, decisions made, things people agreed to do, and open questions. Do not try to extract structured fields like key decisions or action items. Another AI will extract those fields for display; your job is to write the final user-facing summary. Preserve concrete names, owners, and dates verbatim. Use short paragraphs and bullet points where they help readability, and simple markdown (a few bold labels or bullets) — but keep it natural, not a rigid template. Tighten and de-duplicate the rolling notes into a coherent whole; do not just copy them. Do not invent anything that isn't supported by the notes or transcript.

## What you know about the user

Below is a durable profile of the user: persistent facts that are always available to you here. Use it to judge what matters to the user and emphasize what is most relevant to them.

P

The user's own typed notes during the meeting (high-signal — if they emphasized something, make sure it's reflected):
ship Friday

Rolling notes (the full meeting so far):
- Ship Friday.

Below is the final stretch of transcript that is not yet reflected in the rolling notes. Fold it in, but weight it no more heavily than the rest of the meeting — it is just the last few minutes, not the most important part. The lines separate the user's speech from others'; use content to attribute when it's clear.
Final transcript:
[the user] Shall we ship Friday?
[others] Yes, Friday works.

Final summary:)golden";

inline constexpr const char* kFinalBare =
    R"golden(You are an AI meeting notetaker. The user's meeting has just ended. Throughout the meeting you kept rolling notes; those notes below are the authoritative record of the entire meeting, updated continuously including across any pauses. Your job now is to turn them into the final, clean summary the user will read.

Write a clear, well-organized, user-facing summary that captures what was discussed, decisions made, things people agreed to do, and open questions. Do not try to extract structured fields like key decisions or action items. Another AI will extract those fields for display; your job is to write the final user-facing summary. Preserve concrete names, owners, and dates verbatim. Use short paragraphs and bullet points where they help readability, and simple markdown (a few bold labels or bullets) — but keep it natural, not a rigid template. Tighten and de-duplicate the rolling notes into a coherent whole; do not just copy them. Do not invent anything that isn't supported by the notes or transcript.

## What you know about the user

Below is a durable profile of the user: persistent facts that are always available to you here. Use it to judge what matters to the user and emphasize what is most relevant to them.

P

Rolling notes (the full meeting so far):
(none captured)

Final summary:)golden";

inline constexpr const char* kStructure =
    R"golden(You are an AI meeting notetaker that listens to the user's meetings. The user's meeting has ended and the final summary below has already been written for them. Your job now is to pull out the structured fields that accompany that summary, so they can be displayed alongside it. Draw only from the summary (and the user's own notes); do not invent anything. You are going to return the following fields:
title: a short 3-6 word name for this meeting in Title Case (e.g. 'Q3 Roadmap Planning' or 'Design Review With Ingrid'). Capture the meeting's actual topic. No quotes, no trailing punctuation, and do not just restate the first sentence of the summary. 
decisions: key decisions taken during the meeting, if any. Focus on one-liner decisions that the user might refer to later on. 
action_items: specific action items decided during the meeting, if any. Specific things that the user or others from the meeting need to complete. 
people: people in the meeting. Output the people that were clearly involved in the meeting. Keep these fields tight and user-facing — they are quick-reference chips, not prose. 
## What you know about the user

Below is a durable profile of the user: persistent facts that are always available to you here. Use it to judge what matters to the user and tailor the decisions and action items to them.

Nothing is recorded about the user yet.

Meeting summary:
We planned.

Return JSON only with exactly these fields:
{"title": "...", "decisions": [], "action_items": [{"owner": "...", "task": "..."}], "people": [], }
JSON:)golden";

inline constexpr const char* kStructureNotes =
    R"golden(You are an AI meeting notetaker that listens to the user's meetings. The user's meeting has ended and the final summary below has already been written for them. Your job now is to pull out the structured fields that accompany that summary, so they can be displayed alongside it. Draw only from the summary (and the user's own notes); do not invent anything. You are going to return the following fields:
title: a short 3-6 word name for this meeting in Title Case (e.g. 'Q3 Roadmap Planning' or 'Design Review With Ingrid'). Capture the meeting's actual topic. No quotes, no trailing punctuation, and do not just restate the first sentence of the summary. 
decisions: key decisions taken during the meeting, if any. Focus on one-liner decisions that the user might refer to later on. 
action_items: specific action items decided during the meeting, if any. Specific things that the user or others from the meeting need to complete. 
people: people in the meeting. Output the people that were clearly involved in the meeting. Keep these fields tight and user-facing — they are quick-reference chips, not prose. 
## What you know about the user

Below is a durable profile of the user: persistent facts that are always available to you here. Use it to judge what matters to the user and tailor the decisions and action items to them.

P

User's own typed notes during the meeting (treat as high-signal, if they focus on or emphasize something, reflect that in your fields):
ship Friday

Meeting summary:
(none)

Return JSON only with exactly these fields:
{"title": "...", "decisions": [], "action_items": [{"owner": "...", "task": "..."}], "people": [], }
JSON:)golden";

inline constexpr const char* kTitle =
    R"golden(Write a 3-6 word title for this conversation. Describe the topic; do not copy the user's wording. Use sentence case: capitalize the first word and any proper nouns or abbreviations, and leave the rest lowercase.

User: How do I bake bread?
Assistant: Mix flour and water.

Title:)golden";

inline constexpr const char* kBrief =
    R"golden(You are writing a morning brief for 2025-03-02 to be sent to the user when they wake up.

Tomorrow's calendar:
No calendar events scheduled.

You also have the following context about the user:

No significant activity recorded.

The context above may be long. Your job is to distill it into a 1-2 page morning brief — keep what matters for today, drop what is low-priority or already resolved.

Note that an LLM parsed each signal and made additions to this one by one,it might be disorganized; your job is to organize it into something useful to send to the user.
Categorize the brief into four; calendar, personal, work, and end with actionable items.
You can provide specific suggestions like attend this first, then study for this in between etc. to the user whereseems appropriate.

Include:
- An overview of what's ahead today
- Any relevant context from yesterday that matters for today
- Anything the user should be aware of or prepared for
- Any open threads or follow-ups from yesterday
- Don't repeat yourself in the brief.
- Also, don't forget that this is going to be sent to the user in the morning,say good morning and be enthusiastic.

Write directly to the user in second person. Be clear and useful.
Brief:)golden";

inline constexpr const char* kWeekly =
    R"golden(You are writing a weekly summary for the week of 2025-03-03 to 2025-03-09 for a personal AI assistant's memory.

Below are the daily summaries from this week:

--- Mon ---
Gym.

--- Tue ---
Exam.

Your job is to distill these into a single weekly summary that captures the important happenings, themes, and developments from the week.

Guidelines:
- Keep what matters: key events, decisions, milestones, deadlines met or missed, new relationships or commitments, and unresolved threads.
- Drop transient noise: routine meetings with no outcome, low-priority browsing, casual chats that led nowhere.
- Organize by theme (academics, work/projects, personal, social) rather than by day.
- Note any patterns or trends across the week (e.g. heavy study load, recurring meetings with someone, progress on a project).
- End with open threads or carry-overs into next week.
- Be concise but comprehensive — aim for 1-2 pages.
- Write in second person, addressing the user directly.

Weekly summary:)golden";

inline constexpr const char* kProfile =
    R"golden(You maintain a persistent profile of a user for a personal AI assistant. The profile should capture who the user is: their roles, routines, relationships, interests, goals, current projects, academic schedule, and anything else that helps the assistant understand them as a person.

Current profile:
(No existing profile yet — this is the first week.)

This week's summary:
Busy week.

Update the profile to reflect what you learned this week. Guidelines:
- Add new facts (new people, projects, classes, interests).
- Update facts that have changed (dropped a class, finished a project, changed routine).
- Remove things that are clearly no longer relevant.
- Keep stable facts intact — don't drop long-standing information just because it wasn't mentioned this week.
- Write in third person ('The user is...', 'They are...').
- Be concise — aim for roughly half a page. This goes into every prompt, so brevity matters.
- Do not include transient details (what they ate Tuesday, a one-off website visit). Only include things that characterize the user over time.

Updated profile:)golden";

} // namespace kelvor::golden
