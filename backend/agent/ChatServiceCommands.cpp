#include "agent/ChatService.h"
#include "memory/MemoryService.h"

namespace kelvor {

std::string ChatService::execute(const ChatCommand& command) {
    MemoryService& memory = *parts_.memory;
    if (std::holds_alternative<ChatCommand::Quit>(command.value)) {
        return "Bye.";
    }
    if (const auto* event = std::get_if<ChatCommand::DeleteEvent>(&command.value)) {
        return memory.deleteEvent(event->id) ? "[deleted event " + std::to_string(event->id) + "]"
                                             : "[not found]";
    }
    if (const auto* entity = std::get_if<ChatCommand::DeleteEntity>(&command.value)) {
        return memory.deleteEntity(entity->id) ? "[deleted entity " + entity->id + "]" : "[not found]";
    }
    const auto& clear = std::get<ChatCommand::ClearDatabase>(command.value);
    if (!clear.confirmed) {
        throw ChatError::invalidCommand("Clearing the database requires explicit confirmation.");
    }
    const std::map<std::string, std::int64_t> deleted = memory.deleteAllMemory();
    if (parts_.afterMemoryWipe) {
        parts_.afterMemoryWipe();
    }
    std::string reply = "[cleared database tables: ";
    bool first = true;
    for (const auto& [table, count] : deleted) {
        reply += (first ? "" : ", ") + table + ": " + std::to_string(count);
        first = false;
    }
    return reply + "]";
}

} // namespace kelvor
