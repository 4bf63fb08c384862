#pragma once

// The seven tool payloads the model is shown, written out in full.
namespace kelvor::testing {

inline constexpr const char* toolCatalogGolden = R"json(
[
  {
    "function": {
      "description": "Search the user's digital event history: app activity, screen captures, documents, messages, and browser visits.",
      "name": "search_events",
      "parameters": {
        "properties": {
          "app_names": {
            "description": "Restrict to one or more app names, e.g. ['Safari'] or ['Google Chrome','Messages']. Results from ANY listed app are returned (exact match). Omit to search all apps.",
            "items": {
              "type": "string"
            },
            "type": "array"
          },
          "category": {
            "description": "Restrict by activity type. Pass one or more of: 'read' (consuming articles/docs), 'browse' (short navigation), 'compose' (writing emails/notes/posts), 'chat' (messaging), 'code' (editor/terminal), 'stream' (video/music), 'search' (search engine), 'system' (settings/Finder). Use this when the question implies an activity type — e.g. ['read'] for 'what did I read', ['compose','code'] for 'what was I working on'.",
            "items": {
              "enum": [
                "read",
                "browse",
                "compose",
                "chat",
                "code",
                "stream",
                "search",
                "system"
              ],
              "type": "string"
            },
            "type": "array"
          },
          "date": {
            "description": "Restrict by date as a list of intervals. Each interval is either a single date ['YYYY-MM-DD'] (a month 'YYYY-MM' or year 'YYYY' also works) or an inclusive range ['YYYY-MM-DD','YYYY-MM-DD']. Results matching any interval are returned. Use real JSON with quoted strings, e.g. [[\"2024-04-01\"], [\"2025-05-05\",\"2026-01-02\"]]. Omit for no date restriction.",
            "items": {
              "items": {
                "type": "string"
              },
              "type": "array"
            },
            "type": "array"
          },
          "limit": {
            "description": "Number of results to return (default 6).",
            "type": "integer"
          },
          "mode": {
            "description": "How the query is matched. Defaults to 'hybrid', which combines semantic similarity and BM25 keyword ranking via Reciprocal Rank Fusion — this is what you should use for almost every question. Use 'vector' only when the query is a fully abstract concept with no literal tokens you expect to appear verbatim (e.g. 'times I felt frustrated about my work'). Use 'lexical' when you need an exact literal substring — URLs, filenames, error codes, identifiers, specific phrases.",
            "enum": [
              "hybrid",
              "vector",
              "lexical"
            ],
            "type": "string"
          },
          "query": {
            "description": "What to search for. For the default hybrid mode, write a short descriptive phrase that contains both the meaning and any literal tokens you expect to appear (names, URLs, filenames).",
            "type": "string"
          }
        },
        "required": [
          "query"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Search long-term entity memory: persistent facts about specific people, organizations, locations, interests, and occupations the user has encountered. Use this for questions about who someone is or what an organization does. By default this fuses semantic similarity with keyword (BM25) matching, so pass the query as a natural phrase. Use the `mode` parameter to override only when you have a specific reason — see its description.",
      "name": "search_entities",
      "parameters": {
        "properties": {
          "limit": {
            "description": "Number of results to return (default 6).",
            "type": "integer"
          },
          "mode": {
            "description": "How the query is matched. Defaults to 'hybrid' (semantic + BM25 fused via Reciprocal Rank Fusion). Use 'vector' only for purely descriptive queries with no literal identifier (e.g. 'a friend who studies cryptography'). Use 'lexical' when you have an exact name, handle, email, URL, or alias and want to avoid semantic noise.",
            "enum": [
              "hybrid",
              "vector",
              "lexical"
            ],
            "type": "string"
          },
          "query": {
            "description": "What to look up. For the default hybrid mode, include both the name/alias/identifier you expect to appear and any descriptive context you have.",
            "type": "string"
          },
          "type": {
            "description": "Filter to a specific entity type.",
            "enum": [
              "person",
              "organization",
              "location",
              "interest",
              "occupation"
            ],
            "type": "string"
          }
        },
        "required": [
          "query"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Search finalized meeting notes. Use this whenever the user asks about what was decided, discussed, assigned, or left open in any meeting. Optionally narrow by date. This never exposes raw transcript text — only the durable final summary and structured fields. There is no separate fetch-by-id tool; pass a focused query (e.g. the meeting title or topic) and use the date filter when you need a specific day.",
      "name": "search_meeting_notes",
      "parameters": {
        "properties": {
          "date": {
            "description": "Optional date restriction as a list of intervals — each either a single date ['YYYY-MM-DD'] (or 'YYYY-MM'/'YYYY') or an inclusive range ['YYYY-MM-DD','YYYY-MM-DD']. Meetings matching ANY interval are returned. Use quoted JSON, e.g. [[\"2026-05-21\"]]. Omit for no date restriction.",
            "items": {
              "items": {
                "type": "string"
              },
              "type": "array"
            },
            "type": "array"
          },
          "limit": {
            "description": "Number of results to return (default 6, max 12).",
            "type": "integer"
          },
          "query": {
            "description": "Natural language description of the meeting content to find.",
            "type": "string"
          }
        },
        "required": [
          "query"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Search the public web for current information not in the user's personal memory: news, documentation, recent releases, live data. Returns a ranked list of results, each with a title, URL, and short snippet. The snippet alone answers many quick-fact questions; when you need the full contents of a result, call `fetch_page` on its URL.",
      "name": "web_search",
      "parameters": {
        "properties": {
          "limit": {
            "description": "Number of results to return (default 5, max 10).",
            "type": "integer"
          },
          "query": {
            "description": "Search query as you would type into a search engine.",
            "type": "string"
          }
        },
        "required": [
          "query"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Fetch a single web page and return its readable text. Use this after `web_search` when a result's snippet isn't enough — e.g. to summarize an article or read documentation in full. Pass one URL at a time (typically a URL returned by `web_search`). The text is truncated to a bounded length, so for a long page focus on what the user asked rather than expecting the entire document.",
      "name": "fetch_page",
      "parameters": {
        "properties": {
          "url": {
            "description": "The absolute http(s) URL of the page to fetch, usually taken from a web_search result.",
            "type": "string"
          }
        },
        "required": [
          "url"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Search the full text of files the user attached to this chat. Use it on any turn the user references an attached file — including the turn they attach it — for summaries, overviews, or specific sections, figures, clauses, or details. You hold the entire document; this returns the passages most relevant to your query, so if necessary, re-query with different terms (or 'lexical' mode for exact identifiers) to cover more of it. Each result is labeled with the file's name, matching the names in the attached-files manifest. Only searches attachments in the current chat, not the user's broader life memory.",
      "name": "search_attached_documents",
      "parameters": {
        "properties": {
          "limit": {
            "description": "Number of excerpts to return (default 8, max 20).",
            "type": "integer"
          },
          "mode": {
            "description": "How the query is matched. Defaults to 'hybrid' (semantic + BM25 fused via Reciprocal Rank Fusion). Use 'lexical' for exact phrases, section numbers, or identifiers.",
            "enum": [
              "hybrid",
              "vector",
              "lexical"
            ],
            "type": "string"
          },
          "query": {
            "description": "What to find in the attached files. Use a natural phrase with both meaning and any literal tokens you expect (section titles, names, identifiers).",
            "type": "string"
          }
        },
        "required": [
          "query"
        ],
        "type": "object"
      }
    },
    "type": "function"
  },
  {
    "function": {
      "description": "Update the durable profile of the user — the persistent facts injected at the start of every chat so they are always available without searching. Call this only when a conversation reveals durable, significant information about the user that the current profile does not already capture: their name, role, where they study or work, important ongoing projects, lasting preferences, key relationships. Do not call it for transient details, one-off task context, or anything already in the profile. Whatever you pass as `profile` replaces the entire profile, so you must rewrite it in full: include everything from the existing profile that is still true, then add your new facts or corrections. Keep it concise prose or short lines — durable facts only, not a log of the conversation.",
      "name": "update_user_profile",
      "parameters": {
        "properties": {
          "profile": {
            "description": "The complete new profile text. This overwrites the whole profile, so include all still-true facts from the existing profile plus your additions or corrections.",
            "type": "string"
          }
        },
        "required": [
          "profile"
        ],
        "type": "object"
      }
    },
    "type": "function"
  }
]
)json";

} // namespace kelvor::testing
