#include "agent/AgentRunner.h"

#include <utility>

namespace kelvor {

namespace {

using nlohmann::json;

json stringParameter(const char* description) {
    return {{"type", "string"}, {"description", description}};
}

json integerParameter(const char* description) {
    return {{"type", "integer"}, {"description", description}};
}

json modeParameter(const char* description) {
    return {{"type", "string"}, {"description", description}, {"enum", {"hybrid", "vector", "lexical"}}};
}

json dateParameter(const char* description) {
    return {{"type", "array"},
            {"description", description},
            {"items", {{"type", "array"}, {"items", {{"type", "string"}}}}}};
}

ToolDefinition tool(const char* name, const char* description, json properties, const char* required) {
    return ToolDefinition{
        json{{"type", "function"},
             {"function",
              {{"name", name},
               {"description", description},
               {"parameters",
                {{"type", "object"}, {"properties", std::move(properties)}, {"required", {required}}}}}}}};
}

std::vector<ToolDefinition> buildCatalog() {
    std::vector<ToolDefinition> catalog;
    catalog.push_back(tool(
        "search_events",
        "Search the user's digital event history: app activity, screen captures, documents, messages, and "
        "browser "
        "visits.",
        {{"query",
          stringParameter(
              "What to search for. For the default hybrid mode, write a short descriptive phrase that "
              "contains both the meaning and any literal tokens you expect to appear (names, URLs, "
              "filenames).")},
         {"mode",
          modeParameter(
              "How the query is matched. Defaults to 'hybrid', which combines semantic similarity and BM25 "
              "keyword ranking via Reciprocal Rank Fusion \u2014 this is what you should use for almost "
              "every "
              "question. Use 'vector' only when the query is a fully abstract concept with no literal tokens "
              "you expect to appear verbatim (e.g. 'times I felt frustrated about my work'). Use 'lexical' "
              "when you need an exact literal substring \u2014 URLs, filenames, error codes, identifiers, "
              "specific phrases.")},
         {"app_names",
          {{"type", "array"},
           {"description",
            "Restrict to one or more app names, e.g. ['Safari'] or ['Google Chrome','Messages']. "
            "Results from ANY listed app are returned (exact match). Omit to search all apps."},
           {"items", {{"type", "string"}}}}},
         {"date",
          dateParameter(
              "Restrict by date as a list of intervals. Each interval is either a single date ['YYYY-MM-DD'] "
              "(a month 'YYYY-MM' or year 'YYYY' also works) or an inclusive range "
              "['YYYY-MM-DD','YYYY-MM-DD']. Results matching any interval are returned. Use real JSON with "
              "quoted strings, e.g. [[\"2024-04-01\"], [\"2025-05-05\",\"2026-01-02\"]]. Omit for no date "
              "restriction.")},
         {"category",
          {{"type", "array"},
           {"description", "Restrict by activity type. Pass one or more of: 'read' (consuming "
                           "articles/docs), 'browse' (short "
                           "navigation), 'compose' (writing emails/notes/posts), 'chat' (messaging), 'code' "
                           "(editor/terminal), "
                           "'stream' (video/music), 'search' (search engine), 'system' (settings/Finder). "
                           "Use this when the question "
                           "implies an activity type \u2014 e.g. ['read'] for 'what did I read', "
                           "['compose','code'] for 'what was I "
                           "working on'."},
           {"items",
            {{"type", "string"},
             {"enum", {"read", "browse", "compose", "chat", "code", "stream", "search", "system"}}}}}},
         {"limit", integerParameter("Number of results to return (default 6).")}},
        "query"));
    catalog.push_back(tool(
        "search_entities",
        "Search long-term entity memory: persistent facts about specific people, organizations, locations, "
        "interests, "
        "and occupations the user has encountered. Use this for questions about who someone is or what an "
        "organization does. By default this fuses semantic similarity with keyword (BM25) matching, so pass "
        "the query "
        "as a natural phrase. Use the `mode` parameter to override only when you have a specific reason "
        "\u2014 see its "
        "description.",
        {{"query", stringParameter(
                       "What to look up. For the default hybrid mode, include both the name/alias/identifier "
                       "you expect to appear and any descriptive context you have.")},
         {"mode", modeParameter(
                      "How the query is matched. Defaults to 'hybrid' (semantic + BM25 fused via Reciprocal "
                      "Rank Fusion). Use 'vector' only for purely descriptive queries with no literal "
                      "identifier (e.g. 'a friend who studies cryptography'). Use 'lexical' when you have an "
                      "exact name, handle, email, URL, or alias and want to avoid semantic noise.")},
         {"type",
          {{"type", "string"},
           {"description", "Filter to a specific entity type."},
           {"enum", {"person", "organization", "location", "interest", "occupation"}}}},
         {"limit", integerParameter("Number of results to return (default 6).")}},
        "query"));
    catalog.push_back(
        tool("search_meeting_notes",
             "Search finalized meeting notes. Use this whenever the user asks about what was decided, "
             "discussed, assigned, "
             "or left open in any meeting. Optionally narrow by date. This never exposes raw transcript text "
             "\u2014 only the "
             "durable final summary and structured fields. There is no separate fetch-by-id tool; pass a "
             "focused query "
             "(e.g. the meeting title or topic) and use the date filter when you need a specific day.",
             {{"query", stringParameter("Natural language description of the meeting content to find.")},
              {"date",
               dateParameter(
                   "Optional date restriction as a list of intervals \u2014 each either a single date "
                   "['YYYY-MM-DD'] (or 'YYYY-MM'/'YYYY') or an inclusive range ['YYYY-MM-DD','YYYY-MM-DD']. "
                   "Meetings matching ANY interval are returned. Use quoted JSON, e.g. "
                   "[[\"2026-05-21\"]]. Omit for no date restriction.")},
              {"limit", integerParameter("Number of results to return (default 6, max 12).")}},
             "query"));
    catalog.push_back(
        tool("web_search",
             "Search the public web for current information not in the user's personal memory: news, "
             "documentation, recent "
             "releases, live data. Returns a ranked list of results, each with a title, URL, and short "
             "snippet. The snippet "
             "alone answers many quick-fact questions; when you need the full contents of a result, call "
             "`fetch_page` on "
             "its URL.",
             {{"query", stringParameter("Search query as you would type into a search engine.")},
              {"limit", integerParameter("Number of results to return (default 5, max 10).")}},
             "query"));
    catalog.push_back(tool(
        "fetch_page",
        "Fetch a single web page and return its readable text. Use this after `web_search` when a result's "
        "snippet "
        "isn't enough \u2014 e.g. to summarize an article or read documentation in full. Pass one URL at a "
        "time "
        "(typically a URL returned by `web_search`). The text is truncated to a bounded length, so for a "
        "long page "
        "focus on what the user asked rather than expecting the entire document.",
        {{"url",
          stringParameter("The absolute http(s) URL of the page to fetch, usually taken from a web_search "
                          "result.")}},
        "url"));
    catalog.push_back(tool(
        "search_attached_documents",
        "Search the full text of files the user attached to this chat. Use it on any turn the user "
        "references an "
        "attached file \u2014 including the turn they attach it \u2014 for summaries, overviews, or specific "
        "sections, "
        "figures, clauses, or details. You hold the entire document; this returns the passages most relevant "
        "to your "
        "query, so if necessary, re-query with different terms (or 'lexical' mode for exact identifiers) to "
        "cover more "
        "of it. Each result is labeled with the file's name, matching the names in the attached-files "
        "manifest. Only "
        "searches attachments in the current chat, not the user's broader life memory.",
        {{"query", stringParameter(
                       "What to find in the attached files. Use a natural phrase with both meaning and any "
                       "literal tokens you expect (section titles, names, identifiers).")},
         {"mode", modeParameter(
                      "How the query is matched. Defaults to 'hybrid' (semantic + BM25 fused via Reciprocal "
                      "Rank Fusion). Use 'lexical' for exact phrases, section numbers, or identifiers.")},
         {"limit", integerParameter("Number of excerpts to return (default 8, max 20).")}},
        "query"));
    catalog.push_back(tool(
        "update_user_profile",
        "Update the durable profile of the user \u2014 the persistent facts injected at the start of every "
        "chat so they "
        "are always available without searching. Call this only when a conversation reveals durable, "
        "significant "
        "information about the user that the current profile does not already capture: their name, role, "
        "where they "
        "study or work, important ongoing projects, lasting preferences, key relationships. Do not call it "
        "for "
        "transient details, one-off task context, or anything already in the profile. Whatever you pass as "
        "`profile` "
        "replaces the entire profile, so you must rewrite it in full: include everything from the existing "
        "profile "
        "that is still true, then add your new facts or corrections. Keep it concise prose or short lines "
        "\u2014 "
        "durable facts only, not a log of the conversation.",
        {{"profile",
          stringParameter("The complete new profile text. This overwrites the whole profile, so include all "
                          "still-true facts from the existing profile plus your additions or corrections.")}},
        "profile"));
    return catalog;
}

} // namespace

const std::vector<ToolDefinition>& AgentRunner::toolCatalog() {
    static const std::vector<ToolDefinition> catalog = buildCatalog();
    return catalog;
}

const std::set<std::string>& AgentRunner::sideEffectOnlyTools() {
    static const std::set<std::string> tools{"update_user_profile"};
    return tools;
}

} // namespace kelvor
