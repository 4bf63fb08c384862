#pragma once

#include "attachments/ChatAttachmentError.h"

#include <gtest/gtest.h>

namespace kelvor::testing {

// The ChatAttachmentError the call throws; a test failure when it throws none.
template <class F> ChatAttachmentError attachmentErrorOf(F&& call) {
    try {
        call();
    } catch (const ChatAttachmentError& error) {
        return error;
    }
    ADD_FAILURE() << "no ChatAttachmentError";
    return ChatAttachmentError::extractionFailed("<none>");
}

} // namespace kelvor::testing
