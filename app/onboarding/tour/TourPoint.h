#pragma once

#include <QString>

namespace kelvor::app {

// One bullet of a tour screen: a bold first line and the explanation under it.
struct TourPoint {
    QString title;
    QString text;
    friend bool operator==(const TourPoint&, const TourPoint&) = default;
};

} // namespace kelvor::app
