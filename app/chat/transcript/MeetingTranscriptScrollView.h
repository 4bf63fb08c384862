#pragma once

#include "chat/transcript/TranscriptScrollView.h"

#include <map>
#include <string>
#include <vector>

namespace kelvor::app {

// A meeting's transcript in the `transcript` presentation: the user's own
// lines (role `user`) as bubbles on the right, other participants' lines
// (role `assistant`, named by `speakerLabel` when set) in panels on the
// left; hovering a line shows its side label beside it. With `autoFollow`
// (a live meeting) new lines scroll into view while the user has not
// scrolled away; without it the view never scrolls by itself.
// Main thread only.
class MeetingTranscriptScrollView final : public TranscriptScrollView {
    Q_OBJECT

public:
    explicit MeetingTranscriptScrollView(QWidget* parent = nullptr);

    // `sideLabels`: per message id, the text shown beside the hovered line
    // (its time of day). Changing only the labels renders nothing.
    void updateTranscript(const std::vector<ChatMessage>& messages, std::map<std::string, QString> sideLabels,
                          bool autoFollow);
};

} // namespace kelvor::app
