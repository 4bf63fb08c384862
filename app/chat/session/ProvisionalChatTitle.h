#pragma once

#include <string>
#include <string_view>

namespace kelvor::app {

// The title of a thread stored by its first message: the message's first
// non-empty line, trimmed; longer than 48 characters, its first 48 with the
// spaces and tabs at the ends removed, plus "…". May be empty (a message of
// attachments only). Pure.
std::string provisionalChatTitle(std::string_view text);

} // namespace kelvor::app
