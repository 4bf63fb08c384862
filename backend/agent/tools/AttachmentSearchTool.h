#pragma once

#include "agent/AgentRunner.h"
#include "store/ChatRecords.h"

#include <string>
#include <vector>

namespace kelvor {

// The search_attached_documents tool: small ready attachments held whole in
// their record are matched by containment, large ones by the hybrid chunk
// search; excerpts are labelled with the attachments' display names.
std::string searchAttachedDocuments(const nlohmann::json& arguments, MemoryRepository& repository,
                                    const AgentToolContext& context, const std::string& userText,
                                    std::stop_token stop);

} // namespace kelvor
