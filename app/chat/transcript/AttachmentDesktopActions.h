#pragma once

#include "chat/ChatMessage.h"

class QWidget;

namespace kelvor::app {

// What the desktop does with a sent attachment's stored copy. None reports
// failure: the desktop shows its own errors, and "Save As…" is silent.
// Main thread only.
namespace AttachmentDesktopActions {

// Opens the file with the desktop's application for it.
void open(const ChatMessageAttachment& attachment);
// Asks the file manager to show the file selected
// (org.freedesktop.FileManager1.ShowItems), else opens its folder.
void showInFolder(const ChatMessageAttachment& attachment);
// Asks where, then saves a copy there.
void saveAs(const ChatMessageAttachment& attachment, QWidget* parent);
// The attachment preview window.
void preview(const ChatMessageAttachment& attachment);

} // namespace AttachmentDesktopActions

} // namespace kelvor::app
